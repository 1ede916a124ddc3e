// Cell multipole far field.
//
// Moments of a cell, about its centre c, X = p - c for each of its atoms:
//   m_abc = s / (a! b! c!) * sum q X^a Y^b Z^c,   s = C / 2,
// so that a charge q_A at distance vector R = c - p_A from the centre has
//   U/2 = q_A sum_abc m_abc d^(a+b+c) (1/R) / dR_x^a dR_y^b dR_z^c,
// half the Coulomb energy of A with the cell: every atom meets every far cell,
// so the far pairs are counted once over all atoms. Dispersion and repulsion
// are not carried by the moments.
//
// The far-cell force and second derivatives written to the atom are those of
// the whole energy of A in the field of the cell (twice the half above), as
// the direct pairs write the whole pair force into both atoms: the
// expansion's first and second order then follow the total energy.
#include "terms/rectmm.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "core/variable.h"
#include "host/host.h"
#include "terms/nonbon_pair.h"

namespace {
struct mm_atom {
    orvaATOM* who;
    int next;
    int which;
};

struct mm_node {
    float xc, yc, zc;
    float sqp, sa, xa, ya, za;
    float q100, q010, q001, q200, q020, q002, q110, q101, q011;
    float q300, q030, q003, q210, q201, q120, q021, q102, q012, q111;
    int first, last, innode;
};

struct grid_shape {
    int nx, ny, nz, n;
};

// A grid holds at most this many cells per atom (one atom at least). A finer
// grid is mostly empty cells: it buys no accuracy, and its memory and its
// atoms-times-cells evaluation grow with the cube of extent over side, so a
// tiny side over a wide model would take the machine. Such a grid is treated
// as one that cannot be allocated, which doubles the side and tries again.
constexpr double cells_per_atom = 128.0;

// The cell counts for side `box`; false when they cannot be represented or
// pass `max_cells`.
bool shape_for(float box, const float* lo, const float* hi, double max_cells, grid_shape& g) {
    double count[3];
    for (int k = 0; k < 3; k++) {
        // The extent over the side in single precision, the 1 added in
        // double, so that an atom at the largest coordinate is in the last
        // cell (in single precision an extent a hair below the side would
        // round up to two cells, the second one empty).
        const double c = std::trunc(static_cast<double>((hi[k] - lo[k]) / box) + 1.0);
        if (!(c >= 1.0) || c > 2147483647.0) return false;
        count[k] = c;
    }
    const double n = count[0] * count[1] * count[2];
    if (n > max_cells || n > 2147483647.0 || n * sizeof(mm_node) > static_cast<double>(SIZE_MAX)) return false;
    g = {static_cast<int>(count[0]), static_cast<int>(count[1]), static_cast<int>(count[2]), static_cast<int>(n)};
    return true;
}

inline int cell_coordinate(float p, float lo, float box, int count) {
    int c = static_cast<int>(std::trunc((p - lo) / box));
    if (c < 0) c = 0;
    if (c >= count) c = count - 1;  // rounding at the largest coordinate
    return c;
}

bool is_excluded(const orvaATOM* a, const orvaATOM* b) {
    for (int k = 0; k < a->dontuse && k < NEXCLUDE; k++)
        if (a->excluded[k] == b) return true;
    return false;
}
}  // namespace

int mm_fv_update_nonbon(double lambda) {
    const float l = static_cast<float>(lambda);
    float mmbox = get_f_variable("mmbox");
    float mxcut = get_f_variable("mxcut");
    if (mxcut < 0.0f) mxcut = 5.0f;
    float dielectric = get_f_variable("dielec");
    if (dielectric <= 0.0f) dielectric = 1.0f;
    const float C = coulomb_factor(dielectric);

    const int n = a_number();
    const std::size_t m = static_cast<std::size_t>(n);
    work_array<float> scratch;
    work_array<orvaATOM*> ptr;
    work_array<mm_atom> mat;
    if (!scratch.resize(4 * m + 1) || !ptr.resize(m + 1) || !mat.resize(m + 1)) {
        aaerror("cannot allocate memory in mm_fv_update\n");
        return 0;
    }
    {
        int k = 0;
        for (orvaATOM* a = n > 0 ? a_next(0) : nullptr; a && k < n; a = a_next(1), k++) {
            ptr[k] = a;
            mat[k].who = a;
        }
    }
    BE_NICE();
    float* px = scratch.data;
    float* py = px + m;
    float* pz = py + m;
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (int k = 0; k < n; k++) {
        const orvaATOM* a = ptr[k];
        px[k] = a->x + l * a->dx;
        py[k] = a->y + l * a->dy;
        pz[k] = a->z + l * a->dz;
        const float p[3] = {px[k], py[k], pz[k]};
        for (int c = 0; c < 3; c++) {
            if (k == 0 || p[c] < lo[c]) lo[c] = p[c];
            if (k == 0 || p[c] > hi[c]) hi[c] = p[c];
        }
    }
    grid_shape g{};
    work_array<mm_node> node;
    const double max_cells = cells_per_atom * (n > 1 ? n : 1);
    if (!shape_for(mmbox, lo, hi, max_cells, g) || !node.resize(static_cast<std::size_t>(g.n))) {
        aaerror("cannot allocate node memory in mm_fv_update (doubling grid )\n");
        mmbox *= 2.0f;
        set_f_variable("mmbox", mmbox);
        if (!shape_for(mmbox, lo, hi, max_cells, g) || !node.resize(static_cast<std::size_t>(g.n))) {
            aaerror("cannot allocate node memory in mm_fv_update (cannot do it)\n");
            return 0;
        }
    }
    BE_NICE();
    const int nx = g.nx, ny = g.ny, N = g.n;
    BE_NICE();
    for (int iz = 0; iz < g.nz; iz++)
        for (int iy = 0; iy < ny; iy++)
            for (int ix = 0; ix < nx; ix++) {
                mm_node& c = node[static_cast<std::size_t>((iz * ny + iy) * nx + ix)];
                c = mm_node{};
                c.xc = lo[0] + (ix + 0.5f) * mmbox;
                c.yc = lo[1] + (iy + 0.5f) * mmbox;
                c.zc = lo[2] + (iz + 0.5f) * mmbox;
                c.first = c.last = -1;
                c.innode = 0;
            }
    BE_NICE();
    for (int k = 0; k < n; k++) {
        const int ix = cell_coordinate(px[k], lo[0], mmbox, nx);
        const int iy = cell_coordinate(py[k], lo[1], mmbox, ny);
        const int iz = cell_coordinate(pz[k], lo[2], mmbox, g.nz);
        mat[k].which = (iz * ny + iy) * nx + ix;
        mat[k].next = -1;
    }
    // Chains in atom-list order: appending each atom to its cell in one pass
    // gives the same chains as collecting the cells one by one.
    for (int k = 0; k < n; k++) {
        mm_node& c = node[static_cast<std::size_t>(mat[k].which)];
        if (c.first < 0)
            c.first = k;
        else
            mat[c.last].next = k;
        c.last = k;
        c.innode++;
    }
    // Moment pass.
    for (int cell = 0; cell < N; cell++) {
        BE_NICE();
        mm_node& c = node[static_cast<std::size_t>(cell)];
        for (int k = c.first, left = c.innode; left > 0; k = mat[k].next, left--) {
            const orvaATOM* a = mat[k].who;
            const float X = px[k] - c.xc, Y = py[k] - c.yc, Z = pz[k] - c.zc;
            const float q = a->q;
            c.sqp += q;
            c.sa += a->a;
            c.xa += a->a * X; c.ya += a->a * Y; c.za += a->a * Z;
            c.q100 += q * X; c.q010 += q * Y; c.q001 += q * Z;
            c.q200 += q * X * X; c.q020 += q * Y * Y; c.q002 += q * Z * Z;
            c.q110 += q * X * Y; c.q101 += q * X * Z; c.q011 += q * Y * Z;
            c.q300 += q * X * X * X; c.q030 += q * Y * Y * Y; c.q003 += q * Z * Z * Z;
            c.q210 += q * X * X * Y; c.q201 += q * X * X * Z; c.q120 += q * X * Y * Y;
            c.q021 += q * Y * Y * Z; c.q102 += q * X * Z * Z; c.q012 += q * Y * Z * Z;
            c.q111 += q * X * Y * Z;
        }
    }
    BE_NICE();
    // Scaling pass: each moment times its Taylor coefficient and s.
    const float s = 0.5f * C, s2 = s / 2.0f, s6 = s / 6.0f;
    for (int cell = 0; cell < N; cell++) {
        mm_node& c = node[static_cast<std::size_t>(cell)];
        c.sqp *= s;
        c.q100 *= s; c.q010 *= s; c.q001 *= s;
        c.q200 *= s2; c.q020 *= s2; c.q002 *= s2;
        c.q110 *= s; c.q101 *= s; c.q011 *= s;
        c.q300 *= s6; c.q030 *= s6; c.q003 *= s6;
        c.q210 *= s2; c.q201 *= s2; c.q120 *= s2; c.q021 *= s2; c.q102 *= s2; c.q012 *= s2;
        c.q111 *= s;
        if (c.sa != 0.0f) {
            c.xa /= c.sa; c.ya /= c.sa; c.za /= c.sa;
        }
        c.xa += c.xc; c.ya += c.yc; c.za += c.zc;
        c.sa *= 0.5f;
    }
    // Reset of the fields.
    for (int k = 0; k < n; k++) {
        orvaATOM* a = ptr[k];
        a->px = px[k]; a->py = py[k]; a->pz = pz[k];
        a->VP = 0.0f;
        a->dpx = a->dpy = a->dpz = 0.0f;
        a->qxx = a->qxy = a->qxz = a->qyy = a->qyz = a->qzz = 0.0f;
        for (int c = 0; c < NCLOSE; c++) a->close[c] = nullptr;
    }
    // Evaluation.
    const int offsets = nx * ny;
    for (int A = 0; A < n; A++) {
        BE_NICE();
        orvaATOM* a = ptr[A];
        int count = 0;
        const int ix = cell_coordinate(a->px, lo[0], mmbox, nx);
        const int iy = cell_coordinate(a->py, lo[1], mmbox, ny);
        const int iz = cell_coordinate(a->pz, lo[2], mmbox, g.nz);
        const int k0 = (iz * ny + iy) * nx + ix;
        const float qa = a->q;
        for (int cell = 0; cell < N; cell++) {
            const mm_node& c = node[static_cast<std::size_t>(cell)];
            if (c.innode == 0) continue;
            // Near when cell - k0 is one of the 27 plain-integer offsets.
            bool near = false;
            for (int l3 = -1; l3 <= 1 && !near; l3++)
                for (int j3 = -1; j3 <= 1 && !near; j3++) {
                    const long long d = static_cast<long long>(cell) - k0 - static_cast<long long>(j3) * nx -
                                        static_cast<long long>(l3) * offsets;
                    near = d >= -1 && d <= 1;
                }
            if (!near) {
                const float X = c.xc - a->px, Y = c.yc - a->py, Z = c.zc - a->pz;
                const float t = 1.0f / (X * X + Y * Y + Z * Z);
                const float T = std::sqrt(t);
                const float A1 = -t * T, B = -3.0f * t * A1, D = -5.0f * t * B;
                const float fx = A1 * X, fy = A1 * Y, fz = A1 * Z;
                const float fxx = B * X * X + A1, fyy = B * Y * Y + A1, fzz = B * Z * Z + A1;
                const float fxy = B * X * Y, fxz = B * X * Z, fyz = B * Y * Z;
                const float fxxx = D * X * X * X + 3.0f * B * X, fyyy = D * Y * Y * Y + 3.0f * B * Y,
                            fzzz = D * Z * Z * Z + 3.0f * B * Z;
                const float fxxy = D * X * X * Y + B * Y, fxyy = D * X * Y * Y + B * X;
                const float fxxz = D * X * X * Z + B * Z, fxzz = D * X * Z * Z + B * X;
                const float fyyz = D * Y * Y * Z + B * Z, fyzz = D * Y * Z * Z + B * Y;
                const float fxyz = D * X * Y * Z;
                a->VP += qa * (c.sqp * T + c.q100 * fx + c.q010 * fy + c.q001 * fz + c.q200 * fxx +
                               c.q020 * fyy + c.q002 * fzz + c.q110 * fxy + c.q101 * fxz + c.q011 * fyz +
                               c.q300 * fxxx + c.q030 * fyyy + c.q003 * fzzz + c.q210 * fxxy + c.q120 * fxyy +
                               c.q201 * fxxz + c.q102 * fxzz + c.q021 * fyyz + c.q012 * fyzz + c.q111 * fxyz);
                // Whole force and second derivatives of A's energy in the
                // field: twice the half carried by the moments.
                const float w = 2.0f * qa;
                a->dpx += w * (c.sqp * fx + c.q100 * fxx + c.q010 * fxy + c.q001 * fxz + c.q200 * fxxx +
                               c.q110 * fxxy + c.q020 * fxyy + c.q101 * fxxz + c.q002 * fxzz + c.q011 * fxyz);
                a->dpy += w * (c.sqp * fy + c.q010 * fyy + c.q100 * fxy + c.q001 * fyz + c.q020 * fyyy +
                               c.q200 * fxxy + c.q110 * fxyy + c.q011 * fyyz + c.q002 * fyzz + c.q101 * fxyz);
                a->dpz += w * (c.sqp * fz + c.q001 * fzz + c.q100 * fxz + c.q010 * fyz + c.q002 * fzzz +
                               c.q200 * fxxz + c.q101 * fxzz + c.q020 * fyyz + c.q011 * fyzz + c.q110 * fxyz);
                a->qxx -= w * (c.sqp * fxx + c.q100 * fxxx + c.q010 * fxxy + c.q001 * fxxz);
                a->qyy -= w * (c.sqp * fyy + c.q010 * fyyy + c.q100 * fxyy + c.q001 * fyyz);
                a->qzz -= w * (c.sqp * fzz + c.q001 * fzzz + c.q100 * fxzz + c.q010 * fyzz);
                a->qxy -= w * (c.sqp * fxy + c.q100 * fxxy + c.q010 * fxyy + c.q001 * fxyz);
                a->qxz -= w * (c.sqp * fxz + c.q100 * fxxz + c.q001 * fxzz + c.q010 * fxyz);
                a->qyz -= w * (c.sqp * fyz + c.q010 * fyyz + c.q001 * fyzz + c.q100 * fxyz);
                continue;
            }
            BE_NICE();
            BE_NICE();
            BE_NICE();
            for (int k = c.first, left = c.innode; left > 0; k = mat[k].next, left--) {
                orvaATOM* b = mat[k].who;
                if (b->serial <= a->serial) continue;
                const float vx = b->px - a->px, vy = b->py - a->py, vz = b->pz - a->pz;
                const float r = std::sqrt(vx * vx + vy * vy + vz * vz);
                if (is_excluded(a, b)) continue;
                if (!(r > mxcut) && count < NCLOSE) {
                    a->close[count++] = b;
                    if (count == NCLOSE)
                        aaerror(" fv_update_nonbon> too many atoms increase NCLOSE or decrease mxcut");
                    continue;
                }
                // Direct far pair at its true distance; two atoms at one
                // place are taken 1 A apart with no force, as in the pair
                // rebuild.
                const float kk = 1.0f / (r == 0.0f ? 1.0f : r);
                const pair_parts e = pair_energy_parts(C, a->q, b->q, a->a, b->a, a->b, b->b, kk);
                a->VP += e.eq - e.e6 + e.e12;
                const float P = -(e.eq - 6.0f * e.e6 + 12.0f * e.e12) * kk;
                const float ux = vx * kk, uy = vy * kk, uz = vz * kk;
                a->dpx += P * ux; a->dpy += P * uy; a->dpz += P * uz;
                b->dpx -= P * ux; b->dpy -= P * uy; b->dpz -= P * uz;
                const float k2 = kk * kk;
                const float K3 = 3.0f * e.eq * k2, K6 = -48.0f * e.e6 * k2, K12 = 168.0f * e.e12 * k2;
                const float Ks = K3 + K6 + K12;
                const float u[3] = {ux, uy, uz};
                // The diagonal terms with the double constants 1/3, 1/8 and
                // 1/14, taken into the float fields in double.
                double dq[3];
                for (int c3 = 0; c3 < 3; c3++) {
                    const double uu = u[c3] * u[c3];
                    dq[c3] = K3 * (uu - 1.0 / 3) + K6 * (uu - 1.0 / 8) + K12 * (uu - 1.0 / 14);
                }
                for (orvaATOM* t : {a, b}) {
                    t->qxx = static_cast<float>(t->qxx - dq[0]);
                    t->qyy = static_cast<float>(t->qyy - dq[1]);
                    t->qzz = static_cast<float>(t->qzz - dq[2]);
                    t->qxy -= Ks * ux * uy; t->qxz -= Ks * ux * uz; t->qyz -= Ks * uy * uz;
                }
            }
        }
        a->px = px[A]; a->py = py[A]; a->pz = pz[A];
    }
    a_inactive_f_zero();
    return 1;
}
