// Screened-charge non-bonded term: the expansion and far field of the Taylor
// scheme, with the Coulomb part of each close pair screened.
//
// Close pairs are not floored: S(alpha r)/r stays finite as r goes to 0. Two
// atoms at the same place (r = 0) have no direction and no finite E6, E12;
// such a pair is taken 1 A apart with no force, by the rule of every
// Taylor-style term (pair_distance).
#include "terms/screen.h"

#include "host/host.h"
#include "terms/anonbon.h"
#include "terms/nonbon_pair.h"
#include "terms/nonbon_taylor.h"
#include "terms/taylor_read.h"

int v_screen(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    fv_update_nonbon(lambda);
    const float C = coulomb_factor(nonbon_dielectric());
    nonbon_atoms at;
    close_partners cp;
    if (!at.fill() || !cp.lookup.make(at)) {
        aaerror("cannot allocate memory in v_nonbon");
        return 0;
    }
    float sum = *V;
    for (int i = 0; i < at.n; i++) {
        const orvaATOM* a = at.atom[i];
        const float xi = at.x[i] + l * at.dx[i], yi = at.y[i] + l * at.dy[i], zi = at.z[i] + l * at.dz[i];
        const float ex = xi - a->px, ey = yi - a->py, ez = zi - a->pz;
        float vt = far_field_energy(a, ex, ey, ez);
        BE_NICE();
        const int m = cp.read(a);
        for (int k = 0; k < m; k++) {
            const int j = cp.index[k];
            const float vx = (at.x[j] - at.x[i]) + l * (at.dx[j] - at.dx[i]);
            const float vy = (at.y[j] - at.y[i]) + l * (at.dy[j] - at.dy[i]);
            const float vz = (at.z[j] - at.z[i]) + l * (at.dz[j] - at.dz[i]);
            const float r = pair_distance(vx * vx + vy * vy + vz * vz);
            const pair_parts p = pair_energy_parts(C, at.q[i], at.q[j], at.a[i], at.a[j], at.b[i], at.b[j], 1.0f / r);
            vt += p.eq * screen_factor(SCREEN_ALPHA * r) - p.e6 + p.e12;
        }
        sum += vt;
    }
    *V = sum;
    a_inactive_f_zero();
    return 1;
}

int f_screen(double lambda) {
    const float l = static_cast<float>(lambda);
    fv_update_nonbon(lambda);
    const float C = coulomb_factor(nonbon_dielectric());
    nonbon_atoms at;
    close_partners cp;
    if (!at.fill() || !cp.lookup.make(at)) {
        aaerror("cannot allocate memory in f_nonbon");
        return 0;
    }
    for (int i = 0; i < at.n; i++) {
        orvaATOM* a = at.atom[i];
        const float xi = at.x[i] + l * at.dx[i], yi = at.y[i] + l * at.dy[i], zi = at.z[i] + l * at.dz[i];
        const float ex = xi - a->px, ey = yi - a->py, ez = zi - a->pz;
        const far_force g = far_field_force(a, ex, ey, ez);
        a->fx += g.x;
        a->fy += g.y;
        a->fz += g.z;
        BE_NICE();
        const int m = cp.read(a);
        for (int k = 0; k < m; k++) {
            const int j = cp.index[k];
            const float vx = (at.x[j] - at.x[i]) + l * (at.dx[j] - at.dx[i]);
            const float vy = (at.y[j] - at.y[i]) + l * (at.dy[j] - at.dy[i]);
            const float vz = (at.z[j] - at.z[i]) + l * (at.dz[j] - at.dz[i]);
            const float r2 = vx * vx + vy * vy + vz * vz;
            if (r2 == 0.0f) continue;  // coincident: no direction
            const float r = std::sqrt(r2), kk = 1.0f / r;
            const pair_parts p = pair_energy_parts(C, at.q[i], at.q[j], at.a[i], at.a[j], at.b[i], at.b[j], kk);
            const float g = C * at.q[i] * at.q[j] * screen_radial(r) + 6.0f * p.e6 * kk - 12.0f * p.e12 * kk;
            orvaATOM* b = at.atom[j];
            a->fx += g * vx * kk; a->fy += g * vy * kk; a->fz += g * vz * kk;
            b->fx -= g * vx * kk; b->fy -= g * vy * kk; b->fz -= g * vz * kk;
        }
    }
    a_inactive_f_zero();
    return 1;
}

int a_screen(float* V, double lambda, int ilow, int ihigh, FILE* op) {
    return nonbon_analysis(V, lambda, ilow, ihigh, op, true);
}
