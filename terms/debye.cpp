// Debye-screened non-bonded term.
//
// The rebuild takes every pair once, i before j in list order: a partner
// within mxcut goes into i's close list while it has room, every other
// non-excluded partner into the far field of both atoms. The far field of
// a pair is the value, the force and minus the second derivatives of
// E(r) = Eq - E6 + E12 at the rebuild positions:
//   dE/dr = -A + 6 E6/r - 12 E12/r,            A = Eq (r + s)/(r s)
//   d2E/dx_a dx_b = (E'' - E'/r) u_a u_b + (E'/r) delta_ab,
//   with the Coulomb part of E'' - E'/r  Kd = Eq (r^2 + 3 r s + 3 s^2)/(r^2 s^2).
// Distances below 1 A are taken as 1 A, as in the other Taylor schemes.
#include "terms/debye.h"

#include <cmath>

#include "core/variable.h"
#include "host/host.h"
#include "terms/nonbon_pair.h"
#include "terms/taylor_read.h"

namespace {
float dielecold = -1.0f;
float rdebyeold = -1.0f;

float screening_length() {
    const float s = get_f_variable("rdebye");
    return s < 1.0f ? 1.0f : s;
}

inline float floored(float r2) { return std::sqrt(r2 < 1.0f ? 1.0f : r2); }

struct debye_pair {
    float eq, e6, e12, A;
};
inline debye_pair debye_parts(float C, float s, float qi, float qj, float ai, float aj, float bi, float bj,
                              float r) {
    const float k = 1.0f / r;
    const float k2 = k * k, k6 = k2 * k2 * k2;
    debye_pair p;
    p.eq = C * qi * qj * std::exp(-r / s) * k;
    p.e6 = ai * aj * k6;
    p.e12 = bi * bj * k6 * k6;
    p.A = p.eq * (r + s) / (r * s);
    return p;
}

struct trial3 {
    work_array<float> buf;
    float *x, *y, *z;
    bool make(const nonbon_atoms& at, float l) {
        const std::size_t m = static_cast<std::size_t>(at.n);
        if (!buf.resize(3 * m + 1)) return false;
        x = buf.data; y = x + m; z = y + m;
        for (int k = 0; k < at.n; k++) {
            x[k] = at.x[k] + l * at.dx[k];
            y[k] = at.y[k] + l * at.dy[k];
            z[k] = at.z[k] + l * at.dz[k];
        }
        return true;
    }
};

int rebuild(const nonbon_atoms& at, const trial3& p, float mxcut, float C, float s) {
    const int n = at.n;
    const std::size_t m = static_cast<std::size_t>(n);
    atom_lookup lookup;
    work_array<float> f;       // 10 fields per atom: VP, dp (3), Q (6: xx xy xz yy yz zz)
    work_array<float> weight;  // 0 for the excluded partners of the atom in hand
    if (!lookup.make(at) || !f.resize(10 * m) || !weight.resize(m)) {
        aaerror(" cannot allocate memory in fv_update\n");
        return 0;
    }
    for (std::size_t k = 0; k < 10 * m; k++) f[k] = 0.0f;
    for (int k = 0; k < n; k++) weight[k] = 1.0f;
    for (int i = 0; i < n; i++) {
        BE_NICE();
        orvaATOM* a = at.atom[i];
        int skip[NEXCLUDE];
        int nskip = 0;
        for (int k = 0; k < a->dontuse && k < NEXCLUDE; k++) {
            const int j = lookup.find(a->excluded[k]);
            if (j >= 0) {
                weight[j] = 0.0f;
                skip[nskip++] = j;
            }
        }
        for (int k = 0; k < NCLOSE; k++) a->close[k] = nullptr;
        int count = 0;
        float* fi = f.data + 10 * static_cast<std::size_t>(i);
        for (int j = i + 1; j < n; j++) {
            if (weight[j] == 0.0f) continue;
            const float vx = p.x[j] - p.x[i], vy = p.y[j] - p.y[i], vz = p.z[j] - p.z[i];
            const float r0 = std::sqrt(vx * vx + vy * vy + vz * vz);
            if (!(r0 > mxcut) && count < NCLOSE) {
                a->close[count++] = at.atom[j];
                if (count == NCLOSE)
                    aaerror(" fv_update_debye> too many atoms increase NCLOSE or decrease mxcut");
                continue;
            }
            const float r = r0 < 1.0f ? 1.0f : r0;
            const debye_pair e = debye_parts(C, s, at.q[i], at.q[j], at.a[i], at.a[j], at.b[i], at.b[j], r);
            const float k = 1.0f / r, k2 = k * k;
            const float P = -(e.A - 6.0f * e.e6 * k + 12.0f * e.e12 * k);
            const float Kd = e.eq * (r * r + 3.0f * r * s + 3.0f * s * s) / (r * r * s * s);
            const float K6 = -48.0f * e.e6 * k2, K12 = 168.0f * e.e12 * k2;
            const float iso = -e.A * k;  // E'/r of the Coulomb part
            const float u[3] = {vx * k, vy * k, vz * k};
            float* fj = f.data + 10 * static_cast<std::size_t>(j);
            fi[0] += e.eq - e.e6 + e.e12;
            for (int c = 0; c < 3; c++) {
                fi[1 + c] += P * u[c];
                fj[1 + c] -= P * u[c];
            }
            static const int diag[3] = {4, 7, 9};
            for (int c = 0; c < 3; c++) {
                const float uu = u[c] * u[c];
                const float dq = K12 * (uu - 1.0f / 14.0f) + K6 * (uu - 1.0f / 8.0f) + Kd * uu + iso;
                fi[diag[c]] -= dq;
                fj[diag[c]] -= dq;
            }
            const float Ks = Kd + K6 + K12;
            const float off[3] = {Ks * u[0] * u[1], Ks * u[0] * u[2], Ks * u[1] * u[2]};
            static const int offi[3] = {5, 6, 8};
            for (int c = 0; c < 3; c++) {
                fi[offi[c]] -= off[c];
                fj[offi[c]] -= off[c];
            }
        }
        for (int k = 0; k < nskip; k++) weight[skip[k]] = 1.0f;
    }
    for (int i = 0; i < n; i++) {
        orvaATOM* a = at.atom[i];
        const float* fi = f.data + 10 * static_cast<std::size_t>(i);
        a->VP = fi[0];
        a->dpx = fi[1]; a->dpy = fi[2]; a->dpz = fi[3];
        a->qxx = fi[4]; a->qxy = fi[5]; a->qxz = fi[6];
        a->qyy = fi[7]; a->qyz = fi[8]; a->qzz = fi[9];
        a->px = p.x[i]; a->py = p.y[i]; a->pz = p.z[i];
    }
    a_inactive_f_zero();
    return 1;
}
}  // namespace

int fv_update_debye(double lambda) {
    const float l = static_cast<float>(lambda);
    float threshold = taylor_threshold(get_f_variable("mxdq"));
    float mxcut = get_f_variable("mxcut");
    if (mxcut < 0.0f) mxcut = 5.0f;
    const float dielectric = nonbon_dielectric();
    if (dielectric != dielecold) {
        dielecold = dielectric;
        threshold = -1.0f;
    }
    const float s = screening_length();
    if (s != rdebyeold) {
        rdebyeold = s;
        threshold = -1.0f;
    }
    nonbon_atoms at;
    trial3 p;
    if (!at.fill() || !p.make(at, l)) {
        aaerror("cannot allocate memory in v_debye\n");
        return 0;
    }
    BE_NICE();
    bool moved = false;
    for (int k = 0; k < at.n && !moved; k++) {
        const orvaATOM* a = at.atom[k];
        const float ex = p.x[k] - a->px, ey = p.y[k] - a->py, ez = p.z[k] - a->pz;
        moved = ex * ex + ey * ey + ez * ez > threshold;
    }
    if (!moved) return 1;
    return rebuild(at, p, mxcut, coulomb_factor(dielectric), s);
}

int v_debye(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    fv_update_debye(lambda);
    const float C = coulomb_factor(nonbon_dielectric());
    const float s = screening_length();
    nonbon_atoms at;
    trial3 p;
    close_partners cp;
    if (!at.fill() || !p.make(at, l) || !cp.lookup.make(at)) {
        aaerror("cannot allocate memory in v_debye");
        return 0;
    }
    float sum = *V;
    for (int i = 0; i < at.n; i++) {
        const orvaATOM* a = at.atom[i];
        const float ex = p.x[i] - a->px, ey = p.y[i] - a->py, ez = p.z[i] - a->pz;
        const float eqe = a->qxx * ex * ex + a->qyy * ey * ey + a->qzz * ez * ez +
                          2.0f * (a->qxy * ex * ey + a->qxz * ex * ez + a->qyz * ey * ez);
        float vt = a->VP - (a->dpx * ex + a->dpy * ey + a->dpz * ez) - 0.5f * eqe;
        BE_NICE();
        const int m = cp.read(a);
        for (int k = 0; k < m; k++) {
            const int j = cp.index[k];
            const float vx = p.x[j] - p.x[i], vy = p.y[j] - p.y[i], vz = p.z[j] - p.z[i];
            const float r = floored(vx * vx + vy * vy + vz * vz);
            const debye_pair e = debye_parts(C, s, at.q[i], at.q[j], at.a[i], at.a[j], at.b[i], at.b[j], r);
            vt += e.eq - e.e6 + e.e12;
        }
        sum += vt;
    }
    *V = sum;
    a_inactive_f_zero();
    return 1;
}

int f_debye(double lambda) {
    const float l = static_cast<float>(lambda);
    fv_update_debye(lambda);
    const float C = coulomb_factor(nonbon_dielectric());
    const float s = screening_length();
    nonbon_atoms at;
    trial3 p;
    close_partners cp;
    if (!at.fill() || !p.make(at, l) || !cp.lookup.make(at)) {
        aaerror("cannot allocate memory in f_debye");
        return 0;
    }
    for (int i = 0; i < at.n; i++) {
        orvaATOM* a = at.atom[i];
        const float ex = p.x[i] - a->px, ey = p.y[i] - a->py, ez = p.z[i] - a->pz;
        a->fx += a->dpx + a->qxx * ex + a->qxy * ey + a->qxz * ez;
        a->fy += a->dpy + a->qxy * ex + a->qyy * ey + a->qyz * ez;
        a->fz += a->dpz + a->qxz * ex + a->qyz * ey + a->qzz * ez;
        BE_NICE();
        const int m = cp.read(a);
        for (int k = 0; k < m; k++) {
            const int j = cp.index[k];
            const float vx = p.x[j] - p.x[i], vy = p.y[j] - p.y[i], vz = p.z[j] - p.z[i];
            const float r2 = vx * vx + vy * vy + vz * vz;
            if (r2 < 1.0f) continue;  // inside the floor the pair energy is constant
            const float r = std::sqrt(r2), kk = 1.0f / r;
            const debye_pair e = debye_parts(C, s, at.q[i], at.q[j], at.a[i], at.a[j], at.b[i], at.b[j], r);
            const float g = -e.A + 6.0f * e.e6 * kk - 12.0f * e.e12 * kk;
            orvaATOM* b = at.atom[j];
            a->fx += g * vx * kk; a->fy += g * vy * kk; a->fz += g * vz * kk;
            b->fx -= g * vx * kk; b->fy -= g * vy * kk; b->fz -= g * vz * kk;
        }
    }
    a_inactive_f_zero();
    return 1;
}

void debye_reset() {
    dielecold = -1.0f;
    rdebyeold = -1.0f;
}
