/*
 * Turns atom coordinates into client pixels and works on the result: clipping bonds, finding the
 * atom under a point and writing distance and angle texts. atomwalker updates the view first
 * (centre, then rotation) and stores ix, iy and iz in each atom. Clipping and picking use these
 * stored pixels, so they show the state of the last projection, while the texts are computed from
 * the model coordinates. Changed view angles reach the rotation through fold and concatview, which
 * also removes rounding drift.
 */
#include "frontend/draw/draw_view.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Multiplies a small rotation onto the left of orient, so the turn is about the screen's axes, not
// the model's. Going from 0 to HALFPI on axis 1 gives d = -HALFPI, c = 0 and s = -1, hence the
// rows {0,0,-1}, {0,1,0}, {1,0,0}: the matrix of the DOWN_X preset.
void fold(float orient[3][3], float applied, float wanted, int axis) {
    const double d = applied - wanted;
    const float c = static_cast<float>(std::cos(d));
    const float s = static_cast<float>(std::sin(d));
    float r[3][3];
    if (axis == 0) {
        const float m[3][3] = {{1, 0, 0}, {0, c, s}, {0, -s, c}};
        std::memcpy(r, m, sizeof r);
    } else if (axis == 1) {
        const float m[3][3] = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
        std::memcpy(r, m, sizeof r);
    } else {
        const float m[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
        std::memcpy(r, m, sizeof r);
    }
    concatview(r, orient);
}

float column_dot(const float m[3][3], int i, int j) {
    return m[0][i] * m[0][j] + m[1][i] * m[1][j] + m[2][i] * m[2][j];
}

void divide_column(float m[3][3], int j, float by) {
    for (int k = 0; k < 3; k++) m[k][j] /= by;
}

float length(float s) { return static_cast<float>(std::sqrt(static_cast<double>(s))); }
}  // namespace

// Forms the product, then makes the columns orthonormal one after the other in the Gram-Schmidt
// manner. Without this the rounding of many small turns would add up and slowly shear or stretch
// the picture.
void concatview(const float r1[3][3], float rout[3][3]) {
    // The product needs its own array, because rout is read until the last element is done.
    float rs[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            float sum = 0.0f;
            for (int k = 0; k < 3; k++) sum += r1[i][k] * rout[k][j];
            rs[i][j] = sum;
        }
    divide_column(rs, 0, length(column_dot(rs, 0, 0)));
    for (int i = 0; i < 2; i++) {
        const float ni = column_dot(rs, i, i);
        for (int j = i + 1; j < 3; j++) {
            const float d = column_dot(rs, j, i);
            // t is the cosine between columns i and j. It serves as the length of the projection
            // because the columns of a product of rotations are already close to unit length.
            const float t = d / length(column_dot(rs, j, j) * ni);
            for (int k = 0; k < 3; k++) rs[k][j] -= t * rs[k][i];
            divide_column(rs, j, length(column_dot(rs, j, j)));
        }
    }
    std::memcpy(rout, rs, sizeof rs);
}

void atomwalker(draw_view& view, int autoscale, int autocenter, int pageH, int pageV, int force) {
    const int n = a_number();
    // Leaves before the division by n below.
    if (n <= 0) return;
    const int phc = pageH / 2, pvc = pageV / 2;
    if (autocenter) {
        float sx = 0.0f, sy = 0.0f, sz = 0.0f;
        for (orvaATOM* a : all_atoms()) {
            sx += a->x;
            sy += a->y;
            sz += a->z;
        }
        view.xc = sx / static_cast<float>(n);
        view.yc = sy / static_cast<float>(n);
        view.zc = sz / static_cast<float>(n);
    }
    if (autoscale) view.scale = 100.0f;
    // For callers that have written orient themselves, as view_preset does: marking the angles as
    // applied keeps them from being folded in a second time.
    if (force) {
        view.xrk = view.xr;
        view.yrk = view.yr;
        view.zrk = view.zr;
    }
    // Just the angles that changed are folded, in the order x, y, z. As turns about different axes
    // do not commute, orient depends on the history of the changes and not on the three angles
    // alone.
    if (view.xr != view.xrk) {
        fold(view.orient, view.xrk, view.xr, 0);
        view.xrk = view.xr;
    }
    if (view.yr != view.yrk) {
        fold(view.orient, view.yrk, view.yr, 1);
        view.yrk = view.yr;
    }
    if (view.zr != view.zrk) {
        fold(view.orient, view.zrk, view.zr, 2);
        view.zrk = view.zr;
    }
    const float(&orient)[3][3] = view.orient;
    const float s = view.scale;
    for (orvaATOM* a : all_atoms()) {
        const float dx = a->x - view.xc, dy = a->y - view.yc, dz = a->z - view.zc;
        const float u = orient[0][0] * dx + orient[0][1] * dy + orient[0][2] * dz;
        const float v = orient[1][0] * dx + orient[1][1] * dy + orient[1][2] * dz;
        const float w = orient[2][0] * dx + orient[2][1] * dy + orient[2][2] * dz;
        // Client x grows to the right but u to the left, and client y grows downwards but v
        // upwards, hence both minus signs. With phc 200, u 1.5 and scale 100 the atom lands at x =
        // 50.
        a->ix = phc - static_cast<int>(u * s);
        a->iy = pvc - static_cast<int>(v * s);
        a->iz = static_cast<int>(w * s);
    }
    if (!autoscale) return;
    // The limits start reversed so that an atom's pixels replace them.
    int xmax = -32767, xmin = 32767, ymax = -32767, ymin = 32767;
    for (orvaATOM* a : all_atoms()) {
        if (a->ix > xmax) xmax = a->ix;
        if (a->ix < xmin) xmin = a->ix;
        if (a->iy > ymax) ymax = a->iy;
        if (a->iy < ymin) ymin = a->iy;
    }
    const int xspan = xmax - xmin, yspan = ymax - ymin;
    // A single atom, or atoms projected onto one spot, give no extent to divide by; the scale
    // stays at 100.
    if (xspan < 2 && yspan < 2) return;
    // The wider span decides and is fitted to half the client size in its own direction. With phc
    // 200 and xspan 800 the scale goes from 100 to 25, so 800 pixels shrink to 200.
    if (xspan > yspan)
        view.scale = view.scale * static_cast<float>(phc) / static_cast<float>(xspan);
    else
        view.scale = view.scale * static_cast<float>(pvc) / static_cast<float>(yspan);
    // The pixels were made at scale 100, so f corrects them without projecting again: at f = 0.25
    // and phc 200, an ix of 600 becomes 300.
    const float f = view.scale / 100.0f;
    for (orvaATOM* a : all_atoms()) {
        a->ix = static_cast<int>(static_cast<float>(a->ix - phc) * f + static_cast<float>(phc));
        a->iy = static_cast<int>(static_cast<float>(a->iy - pvc) * f + static_cast<float>(pvc));
        a->iz = static_cast<int>(static_cast<float>(a->iz) * f);
    }
}

void view_preset(view_down which, float orient[3][3], float* xr, float* yr, float* zr) {
    static const float down[3][3][3] = {
        {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    };
    // Each row holds the angles that belong to the matrix of the same index; the two tables must
    // be changed together. The caller has to project with force next.
    static const float angles[3][3] = {{0, HALFPI, 0}, {HALFPI, 0, 0}, {0, 0, 0}};
    std::memcpy(orient, down[which], sizeof down[which]);
    *xr = angles[which][0];
    *yr = angles[which][1];
    *zr = angles[which][2];
}

bool clip_bond(int x1, int y1, int z1, int x2, int y2, int z2, int slab, bond_line& out) {
    // A bond that merely touches the face with its second end is dropped too. Past this test an
    // end outside the slab has its partner at a different depth, so neither division below is by
    // zero.
    if ((z1 < -slab && z2 <= -slab) || (z1 > slab && z2 >= slab)) return false;
    out = {x1, y1, x2, y2};
    if (z1 < -slab || z1 > slab) {
        const float face = static_cast<float>(z1 < 0 ? -slab : slab);
        // f is the fraction of the way from end 2 to end 1 at which the face is met. With z1
        // -1500, z2 500 and slab 1000, f is 0.75, and x1 0, x2 200 give out.x1 = 50.
        const float f = (face - static_cast<float>(z2)) / static_cast<float>(z1 - z2);
        out.x1 = static_cast<int>(static_cast<float>(x1 - x2) * f + static_cast<float>(x2));
        out.y1 = static_cast<int>(static_cast<float>(y1 - y2) * f + static_cast<float>(y2));
    }
    // Computed from the original ends, not from the moved first one, so a bond through both faces
    // is cut correctly at each.
    if (z2 < -slab || z2 > slab) {
        const float face = static_cast<float>(z2 < 0 ? -slab : slab);
        const float f = (face - static_cast<float>(z1)) / static_cast<float>(z2 - z1);
        out.x2 = static_cast<int>(static_cast<float>(x2 - x1) * f + static_cast<float>(x1));
        out.y2 = static_cast<int>(static_cast<float>(y2 - y1) * f + static_cast<float>(y1));
    }
    return true;
}

orvaATOM* pick_nearest(int x, int y, int slab) {
    orvaATOM* best = nullptr;
    int dbest = 0;
    for (orvaATOM* a : all_atoms()) {
        // The first atom is the starting guess, inside the slab or not.
        if (!best) {
            best = a;
            dbest = std::abs(a->iy - y) + std::abs(a->ix - x);
            continue;
        }
        if (!in_slab(*a, slab)) continue;
        const int d = std::abs(a->iy - y) + std::abs(a->ix - x);
        if (d < dbest) {
            best = a;
            dbest = d;
        }
    }
    return best && dbest < 10 ? best : nullptr;
}

int distance_text(const orvaATOM& a1, const orvaATOM& a2, char text[32]) {
    const float dx = a1.x - a2.x, dy = a1.y - a2.y, dz = a1.z - a2.z;
    const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
    std::snprintf(text, 32, "%f", r);
    const int n = static_cast<int>(std::strlen(text));
    // The text is cut, not rounded: 1.539900 shows as "1.539". The buffer still holds the full
    // number, so callers must use the returned count.
    return n < 5 ? n : 5;
}

int angle_text(const orvaATOM& a1, const orvaATOM& vertex, const orvaATOM& a3, char text[32]) {
    const float ax = a1.x - vertex.x, ay = a1.y - vertex.y, az = a1.z - vertex.z;
    const float bx = a3.x - vertex.x, by = a3.y - vertex.y, bz = a3.z - vertex.z;
    const float r = std::sqrt((ax * ax + ay * ay + az * az) * (bx * bx + by * by + bz * bz));
    // r is the product of the two arm lengths; atoms at the same place would make it 0 and the
    // cosine undefined.
    if (r <= 0.001f) return 0;
    // Rounding can carry the cosine of a straight or zero angle just past 1.
    float c = (ax * bx + ay * by + az * bz) / r;
    if (c > 1.0f) c = 1.0f;
    if (c < -1.0f) c = -1.0f;
    const double degrees = std::acos(static_cast<double>(c)) * 180.0 / 3.14159265;
    std::snprintf(text, 32, "%f", degrees);
    const int n = static_cast<int>(std::strlen(text));
    // Seven characters leave three decimals for an angle of 100 degrees or more, such as
    // "109.471".
    return n < 7 ? n : 7;
}
