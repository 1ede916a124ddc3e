// Four-dimensional non-bonded term, projection restraint and w seeding.
//
// The rebuild takes every pair once, i before j in list order: a partner
// within mxcut (4-d distance) goes into i's close list while it has room,
// every other non-excluded partner into the far field of both atoms.
// Between rebuilds an atom's far field is read as
//   energy VP - dp.e - 1/2 e^T Q e,  force dp + Q e,  e = x + lambda*d - p
// over the four components x, y, z, w. Near and far pairs take their true
// distance, however close; two atoms at one place are taken 1 A apart with
// no force (pair_distance).
#include "terms/fourd.h"

#include <cmath>

#include "core/random.h"
#include "core/variable.h"
#include "host/host.h"
#include "terms/nonbon_pair.h"
#include "terms/taylor_read.h"

namespace {
float dielecold = -1.0f;

// Trial positions in four dimensions, in list order.
struct trial4 {
    work_array<float> buf;
    float *x, *y, *z, *w;
    bool make(const nonbon_atoms& at, float l) {
        const std::size_t m = static_cast<std::size_t>(at.n);
        if (!buf.resize(4 * m + 1)) return false;
        x = buf.data; y = x + m; z = y + m; w = z + m;
        for (int k = 0; k < at.n; k++) {
            const orvaATOM* a = at.atom[k];
            x[k] = a->x + l * a->dx;
            y[k] = a->y + l * a->dy;
            z[k] = a->z + l * a->dz;
            w[k] = a->w + l * a->dw;
        }
        return true;
    }
};

// The 4x4 matrix of an atom as a full array, axes x, y, z, w.
void read_q(const orvaATOM* a, float Q[4][4]) {
    Q[0][0] = a->qxx; Q[1][1] = a->qyy; Q[2][2] = a->qzz; Q[3][3] = a->qww;
    Q[0][1] = Q[1][0] = a->qxy; Q[0][2] = Q[2][0] = a->qxz; Q[0][3] = Q[3][0] = a->qxw;
    Q[1][2] = Q[2][1] = a->qyz; Q[1][3] = Q[3][1] = a->qyw; Q[2][3] = Q[3][2] = a->qzw;
}

int rebuild(const nonbon_atoms& at, const trial4& p, float mxcut, float C) {
    const int n = at.n;
    const std::size_t m = static_cast<std::size_t>(n);
    atom_lookup lookup;
    // Columns: VP, dp (x y z w), Q (xx xy xz xw yy yz yw zz zw ww), and the
    // weight of each partner of the atom in hand (0 when excluded or near).
    constexpr int NF = 15;
    work_array<float> f;
    if (!lookup.make(at) || !f.resize((NF + 1) * m + 1)) {
        aaerror(" cannot allocate memory in fv_update\n");
        return 0;
    }
    float* col[NF + 1];
    for (int c = 0; c <= NF; c++) col[c] = f.data + c * m;
    for (std::size_t k = 0; k < NF * m; k++) f[k] = 0.0f;
    float* weight = col[NF];
    for (int k = 0; k < n; k++) weight[k] = 1.0f;
    constexpr int BLOCK = 128;
    alignas(16) float t[NF][BLOCK];  // the terms of each far pair, per field (t[0]: energy)
    // The diagonal terms of Q (fields 5, 9, 12, 14) are formed with the double
    // constants 1/14, 1/8 and 1/3, and the fields take them in double before
    // rounding back, as in the three-dimensional scheme.
    constexpr int DIAG[4] = {5, 9, 12, 14};
    alignas(16) double td[4][BLOCK];
    int zeroed[NEXCLUDE + NCLOSE];
    for (int i = 0; i < n; i++) {
        BE_NICE();
        orvaATOM* a = at.atom[i];
        int nzero = zero_later_exclusions(a, lookup, i, weight, zeroed);
        BE_NICE();
        for (int k = 0; k < NCLOSE; k++) a->close[k] = nullptr;
        int count = 0;
        const float xi = p.x[i], yi = p.y[i], zi = p.z[i], wi = p.w[i];
        for (int j = i + 1; j < n && count < NCLOSE; j++) {
            if (weight[j] == 0.0f) continue;
            const float vx = p.x[j] - xi, vy = p.y[j] - yi, vz = p.z[j] - zi, vw = p.w[j] - wi;
            if (std::sqrt(vx * vx + vy * vy + vz * vz + vw * vw) > mxcut) continue;
            a->close[count++] = at.atom[j];
            weight[j] = 0.0f;
            zeroed[nzero++] = j;
            if (count == NCLOSE) aaerror(" fv_update_shadow> too many atoms increase NCLOSE or decrease mxcut");
        }
        BE_NICE();
        const float qi = at.q[i], ai = at.a[i], bi = at.b[i];
        float own[NF];
        for (int c = 0; c < NF; c++) own[c] = col[c][i];
        for (int j0 = i + 1; j0 < n; j0 += BLOCK) {
            const int len = n - j0 < BLOCK ? n - j0 : BLOCK;
            const float* __restrict x = p.x + j0;
            const float* __restrict y = p.y + j0;
            const float* __restrict z = p.z + j0;
            const float* __restrict ww = p.w + j0;
            const float* __restrict q = at.q + j0;
            const float* __restrict aa = at.a + j0;
            const float* __restrict bb = at.b + j0;
            const float* __restrict w = weight + j0;
            for (int k = 0; k < len; k++) {
                const float v[4] = {x[k] - xi, y[k] - yi, z[k] - zi, ww[k] - wi};
                const float kk = 1.0f / pair_distance(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
                const pair_parts e = pair_energy_parts(C, qi, q[k], ai, aa[k], bi, bb[k], kk);
                const float P = -(e.eq - 6.0f * e.e6 + 12.0f * e.e12) * kk;
                const float k2 = kk * kk;
                const float K3 = 3.0f * e.eq * k2, K6 = -48.0f * e.e6 * k2, K12 = 168.0f * e.e12 * k2;
                const float Ks = K3 + K6 + K12;
                const float wk = w[k];
                const float ux = v[0] * kk, uy = v[1] * kk, uz = v[2] * kk, uw = v[3] * kk;
                const double d3 = K3, d6 = K6, d12 = K12;
                const double xx = ux * ux, yy = uy * uy, zz = uz * uz, ww2 = uw * uw;
                t[0][k] = (e.eq - e.e6 + e.e12) * wk;
                t[1][k] = P * ux * wk;
                t[2][k] = P * uy * wk;
                t[3][k] = P * uz * wk;
                t[4][k] = P * uw * wk;
                td[0][k] = (d12 * (xx - 1.0 / 14) + d6 * (xx - 1.0 / 8) + d3 * (xx - 1.0 / 3)) * wk;
                t[6][k] = Ks * ux * uy * wk;
                t[7][k] = Ks * ux * uz * wk;
                t[8][k] = Ks * ux * uw * wk;
                td[1][k] = (d12 * (yy - 1.0 / 14) + d6 * (yy - 1.0 / 8) + d3 * (yy - 1.0 / 3)) * wk;
                t[10][k] = Ks * uy * uz * wk;
                t[11][k] = Ks * uy * uw * wk;
                td[2][k] = (d12 * (zz - 1.0 / 14) + d6 * (zz - 1.0 / 8) + d3 * (zz - 1.0 / 3)) * wk;
                t[13][k] = Ks * uz * uw * wk;
                td[3][k] = (d12 * (ww2 - 1.0 / 14) + d6 * (ww2 - 1.0 / 8) + d3 * (ww2 - 1.0 / 3)) * wk;
            }
            for (int c = 1; c < NF; c++) {
                if (c == 5 || c == 9 || c == 12 || c == 14) continue;
                float* __restrict jc = col[c] + j0;
                const float* __restrict tc = t[c];
                for (int k = 0; k < len; k++) jc[k] -= tc[k];
            }
            for (int d = 0; d < 4; d++) {
                float* __restrict jc = col[DIAG[d]] + j0;
                const double* __restrict tc = td[d];
                for (int k = 0; k < len; k++) jc[k] = static_cast<float>(jc[k] - tc[k]);
            }
            for (int k = 0; k < len; k++) {
                own[0] += t[0][k];
                for (int c = 1; c < 5; c++) own[c] += t[c][k];
                for (int c = 5; c < NF; c++) {
                    if (c == 5 || c == 9 || c == 12 || c == 14) continue;
                    own[c] -= t[c][k];
                }
                for (int d = 0; d < 4; d++) own[DIAG[d]] = static_cast<float>(own[DIAG[d]] - td[d][k]);
            }
        }
        for (int c = 0; c < NF; c++) col[c][i] = own[c];
        for (int k = 0; k < nzero; k++) weight[zeroed[k]] = 1.0f;
    }
    for (int i = 0; i < n; i++) {
        orvaATOM* a = at.atom[i];
        a->VP = col[0][i];
        a->dpx = col[1][i]; a->dpy = col[2][i]; a->dpz = col[3][i]; a->dpw = col[4][i];
        a->qxx = col[5][i]; a->qxy = col[6][i]; a->qxz = col[7][i]; a->qxw = col[8][i];
        a->qyy = col[9][i]; a->qyz = col[10][i]; a->qyw = col[11][i];
        a->qzz = col[12][i]; a->qzw = col[13][i]; a->qww = col[14][i];
        a->px = p.x[i]; a->py = p.y[i]; a->pz = p.z[i]; a->pw = p.w[i];
    }
    a_inactive_f_zero();
    return 1;
}

// Pair distance in four dimensions, with the rule of pair_distance for two
// atoms at one place.
inline float distance4(const float v[4]) {
    return pair_distance(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
}
}  // namespace

int fv_update_shadow(double lambda) {
    const float l = static_cast<float>(lambda);
    float threshold = taylor_threshold(get_f_variable("mxdq"));
    float mxcut = get_f_variable("mxcut");
    if (mxcut < 0.0f) mxcut = 5.0f;
    const float dielectric = nonbon_dielectric();
    if (dielectric != dielecold) {
        dielecold = dielectric;
        threshold = -1.0f;
    }
    nonbon_atoms at;
    trial4 p;
    if (!at.fill() || !p.make(at, l)) {
        aaerror("cannot allocate memory in v_shadow\n");
        return 0;
    }
    BE_NICE();
    bool moved = false;
    for (int k = 0; k < at.n && !moved; k++) {
        const orvaATOM* a = at.atom[k];
        const float ex = p.x[k] - a->px, ey = p.y[k] - a->py, ez = p.z[k] - a->pz, ew = p.w[k] - a->pw;
        moved = ex * ex + ey * ey + ez * ez + ew * ew > threshold;
    }
    if (!moved) return 1;
    return rebuild(at, p, mxcut, coulomb_factor(dielectric));
}

int v_shadow(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    fv_update_shadow(lambda);
    const float C = coulomb_factor(nonbon_dielectric());
    nonbon_atoms at;
    trial4 p;
    close_partners cp;
    if (!at.fill() || !p.make(at, l) || !cp.lookup.make(at)) {
        aaerror("cannot allocate memory in v_shadow");
        return 0;
    }
    float sum = *V;
    for (int i = 0; i < at.n; i++) {
        const orvaATOM* a = at.atom[i];
        const float e[4] = {p.x[i] - a->px, p.y[i] - a->py, p.z[i] - a->pz, p.w[i] - a->pw};
        float Q[4][4];
        read_q(a, Q);
        float eqe = 0.0f;
        for (int c = 0; c < 4; c++) {
            eqe += Q[c][c] * e[c] * e[c];
            for (int d = c + 1; d < 4; d++) eqe += 2.0f * Q[c][d] * e[c] * e[d];
        }
        float vt = a->VP - (a->dpx * e[0] + a->dpy * e[1] + a->dpz * e[2] + a->dpw * e[3]) - 0.5f * eqe;
        BE_NICE();
        const int m = cp.read(a);
        for (int k = 0; k < m; k++) {
            const int j = cp.index[k];
            const float v[4] = {p.x[j] - p.x[i], p.y[j] - p.y[i], p.z[j] - p.z[i], p.w[j] - p.w[i]};
            const float kk = 1.0f / distance4(v);
            vt += pair_energy(pair_energy_parts(C, at.q[i], at.q[j], at.a[i], at.a[j], at.b[i], at.b[j], kk));
        }
        sum += vt;
    }
    *V = sum;
    a_inactive_f_zero();
    return 1;
}

int f_shadow(double lambda) {
    const float l = static_cast<float>(lambda);
    fv_update_shadow(lambda);
    const float C = coulomb_factor(nonbon_dielectric());
    nonbon_atoms at;
    trial4 p;
    close_partners cp;
    if (!at.fill() || !p.make(at, l) || !cp.lookup.make(at)) {
        aaerror("cannot allocate memory in f_shadow");
        return 0;
    }
    for (int i = 0; i < at.n; i++) {
        orvaATOM* a = at.atom[i];
        const float e[4] = {p.x[i] - a->px, p.y[i] - a->py, p.z[i] - a->pz, p.w[i] - a->pw};
        float Q[4][4];
        read_q(a, Q);
        float g[4] = {a->dpx, a->dpy, a->dpz, a->dpw};
        for (int c = 0; c < 4; c++)
            for (int d = 0; d < 4; d++) g[c] += Q[c][d] * e[d];
        a->fx += g[0]; a->fy += g[1]; a->fz += g[2]; a->fw += g[3];
        BE_NICE();
        const int m = cp.read(a);
        for (int k = 0; k < m; k++) {
            const int j = cp.index[k];
            const float v[4] = {p.x[j] - p.x[i], p.y[j] - p.y[i], p.z[j] - p.z[i], p.w[j] - p.w[i]};
            const float kk = 1.0f / distance4(v);
            const float dr =
                pair_radial_derivative(pair_energy_parts(C, at.q[i], at.q[j], at.a[i], at.a[j], at.b[i], at.b[j], kk), kk);
            orvaATOM* b = at.atom[j];
            a->fx += dr * v[0] * kk; a->fy += dr * v[1] * kk; a->fz += dr * v[2] * kk; a->fw += dr * v[3] * kk;
            b->fx -= dr * v[0] * kk; b->fy -= dr * v[1] * kk; b->fz -= dr * v[2] * kk; b->fw -= dr * v[3] * kk;
        }
    }
    a_inactive_f_zero();
    return 1;
}

int v_fourd(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    const float k = get_f_variable("kfourd");
    if (!(k > 0.0f)) return 1;
    for (orvaATOM* a = a_next(0); a; a = a_next(1)) {
        const float w = a->w + l * a->dw;
        *V += 0.5f * k * w * w;
    }
    return 1;
}

int f_fourd(double lambda) {
    const float l = static_cast<float>(lambda);
    const float k = get_f_variable("kfourd");
    if (!(k > 0.0f)) return 1;
    for (orvaATOM* a = a_next(0); a; a = a_next(1)) a->fw -= k * (a->w + l * a->dw);
    return 1;
}

int init_fourd(double howmuch) {
    float h = static_cast<float>(howmuch);
    if (h < 0.001f) h = 1.0f;
    for (orvaATOM* a = a_next(0); a; a = a_next(1))
        if (a->active) a->w = randf() * 2.0f * h - 1.0f;
    return 1;
}

void fourd_reset() { dielecold = -1.0f; }
