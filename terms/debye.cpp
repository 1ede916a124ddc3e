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
// Near and far pairs take their true distance, however close; two atoms at
// one place are taken 1 A apart with no force (pair_distance).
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
    // Columns: VP, dp (x y z), Q (xx xy xz yy yz zz), and the weight of each
    // partner of the atom in hand (0 when excluded or near, else 1).
    work_array<float> f;
    if (!lookup.make(at) || !f.resize(11 * m + 1)) {
        aaerror(" cannot allocate memory in fv_update\n");
        return 0;
    }
    float* col[11];
    for (int c = 0; c < 11; c++) col[c] = f.data + c * m;
    for (std::size_t k = 0; k < 10 * m; k++) f[k] = 0.0f;
    float* weight = col[10];
    for (int k = 0; k < n; k++) weight[k] = 1.0f;
    const float inv_s = 1.0f / s;
    constexpr int BLOCK = 256;
    alignas(16) float e[BLOCK], ux[BLOCK], uy[BLOCK], uz[BLOCK];
    // The diagonal terms of Q are formed with the double constants 1/14 and
    // 1/8, and the fields take them in double before rounding back, as in the
    // plain Taylor scheme.
    alignas(16) double cxx[BLOCK], cyy[BLOCK], czz[BLOCK];
    alignas(16) float cxy[BLOCK], cxz[BLOCK], cyz[BLOCK];
    int zeroed[NEXCLUDE + NCLOSE];
    for (int i = 0; i < n; i++) {
        BE_NICE();
        orvaATOM* a = at.atom[i];
        int nzero = zero_later_exclusions(a, lookup, i, weight, zeroed);
        BE_NICE();
        // Near partners: the first NCLOSE non-excluded ones within mxcut.
        for (int k = 0; k < NCLOSE; k++) a->close[k] = nullptr;
        int count = 0;
        const float xi = p.x[i], yi = p.y[i], zi = p.z[i];
        for (int j = i + 1; j < n && count < NCLOSE; j++) {
            if (weight[j] == 0.0f) continue;
            const float vx = p.x[j] - xi, vy = p.y[j] - yi, vz = p.z[j] - zi;
            if (std::sqrt(vx * vx + vy * vy + vz * vz) > mxcut) continue;
            a->close[count++] = at.atom[j];
            weight[j] = 0.0f;
            zeroed[nzero++] = j;
            if (count == NCLOSE) aaerror(" fv_update_debye> too many atoms increase NCLOSE or decrease mxcut");
        }
        BE_NICE();
        // Far pairs, in blocks: the terms of every pair, then the partners'
        // sides, then atom i's side in order of j.
        const float qi = at.q[i], ai = at.a[i], bi = at.b[i];
        float vp = 0.0f, dp[3] = {col[1][i], col[2][i], col[3][i]};
        float q6[6] = {col[4][i], col[5][i], col[6][i], col[7][i], col[8][i], col[9][i]};
        for (int j0 = i + 1; j0 < n; j0 += BLOCK) {
            const int len = n - j0 < BLOCK ? n - j0 : BLOCK;
            const float* __restrict x = p.x + j0;
            const float* __restrict y = p.y + j0;
            const float* __restrict z = p.z + j0;
            const float* __restrict q = at.q + j0;
            const float* __restrict aa = at.a + j0;
            const float* __restrict bb = at.b + j0;
            const float* __restrict w = weight + j0;
            for (int k = 0; k < len; k++) {
                const float vx = x[k] - xi, vy = y[k] - yi, vz = z[k] - zi;
                const float r = pair_distance(vx * vx + vy * vy + vz * vz);
                const float kk = 1.0f / r, k2 = kk * kk, k6 = k2 * k2 * k2;
                const float eq = C * qi * q[k] * exp_vec(-r * inv_s) * kk;
                const float e6 = ai * aa[k] * k6, e12 = bi * bb[k] * k6 * k6;
                const float A = eq * (r + s) * kk * inv_s;
                const float P = -(A - 6.0f * e6 * kk + 12.0f * e12 * kk);
                // Eq (r^2 + 3 r s + 3 s^2) / (r^2 s^2)
                const float kd = eq * (1.0f + 3.0f * s * kk + 3.0f * s * s * k2) * inv_s * inv_s;
                const float K6 = -48.0f * e6 * k2, K12 = 168.0f * e12 * k2;
                const float iso = -A * kk;
                const float sx = vx * kk, sy = vy * kk, sz = vz * kk;
                const float wk = w[k];
                e[k] = (eq - e6 + e12) * wk;
                ux[k] = P * sx * wk;
                uy[k] = P * sy * wk;
                uz[k] = P * sz * wk;
                const float xx = sx * sx, yy = sy * sy, zz = sz * sz;
                const double d6 = K6, d12 = K12;
                cxx[k] = (d12 * (xx - 1.0 / 14) + d6 * (xx - 1.0 / 8) + kd * xx + iso) * wk;
                cyy[k] = (d12 * (yy - 1.0 / 14) + d6 * (yy - 1.0 / 8) + kd * yy + iso) * wk;
                czz[k] = (d12 * (zz - 1.0 / 14) + d6 * (zz - 1.0 / 8) + kd * zz + iso) * wk;
                const float Ks = (kd + K6 + K12) * wk;
                cxy[k] = Ks * sx * sy;
                cxz[k] = Ks * sx * sz;
                cyz[k] = Ks * sy * sz;
            }
            float* __restrict jdx = col[1] + j0;
            float* __restrict jdy = col[2] + j0;
            float* __restrict jdz = col[3] + j0;
            float* __restrict jxx = col[4] + j0;
            float* __restrict jxy = col[5] + j0;
            float* __restrict jxz = col[6] + j0;
            float* __restrict jyy = col[7] + j0;
            float* __restrict jyz = col[8] + j0;
            float* __restrict jzz = col[9] + j0;
            for (int k = 0; k < len; k++) {
                jdx[k] -= ux[k]; jdy[k] -= uy[k]; jdz[k] -= uz[k];
                jxx[k] = static_cast<float>(jxx[k] - cxx[k]);
                jyy[k] = static_cast<float>(jyy[k] - cyy[k]);
                jzz[k] = static_cast<float>(jzz[k] - czz[k]);
                jxy[k] -= cxy[k]; jxz[k] -= cxz[k]; jyz[k] -= cyz[k];
            }
            for (int k = 0; k < len; k++) {
                vp += e[k];
                dp[0] += ux[k]; dp[1] += uy[k]; dp[2] += uz[k];
                q6[0] = static_cast<float>(q6[0] - cxx[k]);
                q6[3] = static_cast<float>(q6[3] - cyy[k]);
                q6[5] = static_cast<float>(q6[5] - czz[k]);
                q6[1] -= cxy[k]; q6[2] -= cxz[k]; q6[4] -= cyz[k];
            }
        }
        col[0][i] = vp;
        for (int c = 0; c < 3; c++) col[1 + c][i] = dp[c];
        for (int c = 0; c < 6; c++) col[4 + c][i] = q6[c];
        for (int k = 0; k < nzero; k++) weight[zeroed[k]] = 1.0f;
    }
    for (int i = 0; i < n; i++) {
        orvaATOM* a = at.atom[i];
        a->VP = col[0][i];
        a->dpx = col[1][i]; a->dpy = col[2][i]; a->dpz = col[3][i];
        a->qxx = col[4][i]; a->qxy = col[5][i]; a->qxz = col[6][i];
        a->qyy = col[7][i]; a->qyz = col[8][i]; a->qzz = col[9][i];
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
        float vt = far_field_energy(a, ex, ey, ez);
        BE_NICE();
        const int m = cp.read(a);
        for (int k = 0; k < m; k++) {
            const int j = cp.index[k];
            const float vx = p.x[j] - p.x[i], vy = p.y[j] - p.y[i], vz = p.z[j] - p.z[i];
            const float r = pair_distance(vx * vx + vy * vy + vz * vz);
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
        const far_force g = far_field_force(a, ex, ey, ez);
        a->fx += g.x;
        a->fy += g.y;
        a->fz += g.z;
        BE_NICE();
        const int m = cp.read(a);
        for (int k = 0; k < m; k++) {
            const int j = cp.index[k];
            const float vx = p.x[j] - p.x[i], vy = p.y[j] - p.y[i], vz = p.z[j] - p.z[i];
            const float r = pair_distance(vx * vx + vy * vy + vz * vz), kk = 1.0f / r;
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
