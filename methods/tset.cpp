#include "methods/tset.h"

#include <cmath>
#include <initializer_list>

#include "host/host.h"
#include "terms/bonds.h"

namespace {
constexpr int MAXPARTNERS = 20;  // bonded partners looked at per atom

// Radians to degrees as the echo lines print them.
inline double degrees(float a) { return static_cast<double>(a) * 180.0 / 3.14159; }

// The four atoms of a torsion statement; false after the report when one is missing.
bool find_four(int i1, int i2, int i3, int i4, orvaATOM** ap) {
    const int serial[4] = {i1, i2, i3, i4};
    for (int k = 0; k < 4; k++) {
        ap[k] = a_m_serial(serial[k]);
        if (!ap[k]) {
            aaerror("An atom in tset is not defined");
            return false;
        }
    }
    return true;
}
}  // namespace

float get_torsion_value(orvaATOM* a1, orvaATOM* a2, orvaATOM* a3, orvaATOM* a4) {
    const float ux = a1->x - a2->x, uy = a1->y - a2->y, uz = a1->z - a2->z;
    const float wx = a3->x - a2->x, wy = a3->y - a2->y, wz = a3->z - a2->z;
    const float tx = a4->x - a3->x, ty = a4->y - a3->y, tz = a4->z - a3->z;
    // c1 = u x w and c2 = t x w, the normals of the two planes.
    float c1x = uy * wz - uz * wy, c1y = uz * wx - ux * wz, c1z = ux * wy - uy * wx;
    float r = c1x * c1x + c1y * c1y + c1z * c1z;
    if (r < 0.0001f) return 0.0f;
    r = std::sqrt(r);
    c1x /= r;
    c1y /= r;
    c1z /= r;
    float c2x = ty * wz - tz * wy, c2y = tz * wx - tx * wz, c2z = tx * wy - ty * wx;
    r = c2x * c2x + c2y * c2y + c2z * c2z;
    if (r < 0.0001f) return 0.0f;
    r = std::sqrt(r);
    c2x /= r;
    c2y /= r;
    c2z /= r;
    float d = c1x * c2x + c1y * c2y + c1z * c2z;
    if (d > 1.0f) d = 1.0f;
    if (d < -1.0f) d = -1.0f;
    float angle = std::acos(d);
    if (c1x * tx + c1y * ty + c1z * tz > 0.0f) angle = -angle;
    return angle;
}

void set_torsion(orvaATOM* ap1, orvaATOM* ap2, orvaATOM* ap3, orvaATOM* ap4, double howmuch) {
    float nx = ap3->x - ap2->x, ny = ap3->y - ap2->y, nz = ap3->z - ap2->z;
    const float r = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (r < 1e-6f) {
        aaerror(" bad torsion radius in set_torsion \n");
        return;
    }
    nx /= r;
    ny /= r;
    nz /= r;
    const float c = std::cos(static_cast<float>(howmuch));
    const float s = std::sin(static_cast<float>(howmuch));
    // p' = p c + n (n.p)(1 - c) + (n x p) s, p taken from ap2.
    for (orvaATOM* a : all_atoms()) {
        if (!(a->gx > 0.0f) || a == ap3) continue;
        const float px = a->x - ap2->x, py = a->y - ap2->y, pz = a->z - ap2->z;
        const float np = (nx * px + ny * py + nz * pz) * (1.0f - c);
        a->x = ap2->x + px * c + nx * np + (ny * pz - nz * py) * s;
        a->y = ap2->y + py * c + ny * np + (nz * px - nx * pz) * s;
        a->z = ap2->z + pz * c + nz * np + (nx * py - ny * px) * s;
    }
}

void tset_bond_build(orvaATOM* ap1, orvaATOM* ap2, orvaATOM* ap3, orvaATOM* ap4) {
    for (orvaATOM* a : all_atoms()) a->gx = -1.0f;
    orvaATOM* bonded[MAXPARTNERS];
    int inbond;
    int found = 0;
    for (orvaATOM* end : {ap3, ap4}) {
        get_bond(end, bonded, MAXPARTNERS, &inbond);
        for (int k = 0; k < inbond; k++) {
            if (bonded[k] == ap1 || bonded[k] == ap2) continue;
            bonded[k]->gx = 0.0f;
            found++;
        }
    }
    ap3->gx = 1.0f;
    ap4->gx = 1.0f;
    if (found == 0) return;
    // Expand every reached atom until a pass reaches nothing new; a and b are
    // never expanded, so the walk does not cross to their side.
    for (;;) {
        BE_NICE();
        int count = 0;
        for (orvaATOM* a : all_atoms()) {
            if (a == ap1 || a == ap2 || a->gx != 0.0f) continue;
            a->gx = 1.0f;
            get_bond(a, bonded, MAXPARTNERS, &inbond);
            for (int k = 0; k < inbond; k++) {
                if (bonded[k]->gx < 1.0f) {
                    bonded[k]->gx = 0.0f;
                    count++;
                }
            }
        }
        if (count == 0) break;
    }
}

void tset(FILE* op, int echo, int i1, int i2, int i3, int i4, double alpha) {
    if (all_atoms().empty()) return;
    orvaATOM* ap[4];
    if (!find_four(i1, i2, i3, i4, ap)) return;
    const float target = static_cast<float>(alpha);
    const float start = get_torsion_value(ap[0], ap[1], ap[2], ap[3]);
    if (std::fabs(start - target) < 0.001f) return;
    tset_bond_build(ap[0], ap[1], ap[2], ap[3]);
    const float delta = target - start;
    set_torsion(ap[0], ap[1], ap[2], ap[3], delta);
    if (echo)
        ORVAfprintf(op, "tset> original  %f delta %f final %f\n", degrees(start), degrees(delta),
                    degrees(get_torsion_value(ap[0], ap[1], ap[2], ap[3])));
}

void tmin(FILE* op, int echo, int i1, int i2, int i3, int i4, int nstep, energy_routine* vfs, int nfs) {
    if (all_atoms().empty()) return;
    orvaATOM* ap[4];
    if (!find_four(i1, i2, i3, i4, ap)) return;
    if (nstep <= 0) nstep = 12;
    const float start = get_torsion_value(ap[0], ap[1], ap[2], ap[3]);
    tset_bond_build(ap[0], ap[1], ap[2], ap[3]);
    set_torsion(ap[0], ap[1], ap[2], ap[3], -start);
    int imax = -1;
    float vmax = 1.0e21f;
    const float delta = static_cast<float>(6.283185307179586 / nstep);
    // Step i is scored at the angle i*delta; the first of equal minima wins.
    for (int i = 0; i < nstep; i++) {
        float vtemp = 0.0f;
        for (int k = 0; k < nfs; k++) vfs[k](&vtemp, 0.0);
        if (vtemp < vmax) {
            vmax = vtemp;
            imax = i;
        }
        set_torsion(ap[0], ap[1], ap[2], ap[3], delta);
    }
    // No step scored below 1e21 (or every energy was not a number): the
    // dihedral stays at 0 rather than at a step that was never scored.
    if (imax >= 0) set_torsion(ap[0], ap[1], ap[2], ap[3], imax * delta);
    if (echo)
        ORVAfprintf(op, "tset> original  %f  final %f\n", degrees(start),
                    degrees(get_torsion_value(ap[0], ap[1], ap[2], ap[3])));
}
