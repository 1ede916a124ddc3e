// Four-dimensional non-bonded term, projection restraint and w seeding.
//
// The rebuild takes every pair once, i before j in list order: a partner
// within mxcut (4-d distance) goes into i's close list while it has room,
// every other non-excluded partner into the far field of both atoms.
// Between rebuilds an atom's far field is read as
//   energy VP - dp.e - 1/2 e^T Q e,  force dp + Q e,  e = x + lambda*d - p
// over the four components x, y, z, w.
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
    work_array<float> f;      // 15 fields per atom: VP, dp (4), Q (10)
    work_array<float> weight;  // 0 for the excluded partners of the atom in hand
    if (!lookup.make(at) || !f.resize(15 * m) || !weight.resize(m)) {
        aaerror(" cannot allocate memory in fv_update\n");
        return 0;
    }
    for (std::size_t k = 0; k < 15 * m; k++) f[k] = 0.0f;
    for (int k = 0; k < n; k++) weight[k] = 1.0f;
    // Q index of each axis pair.
    static const int qi[4][4] = {{5, 6, 7, 8}, {6, 9, 10, 11}, {7, 10, 12, 13}, {8, 11, 13, 14}};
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
        float* fi = f.data + 15 * static_cast<std::size_t>(i);
        for (int j = i + 1; j < n; j++) {
            if (weight[j] == 0.0f) continue;
            const float v[4] = {p.x[j] - p.x[i], p.y[j] - p.y[i], p.z[j] - p.z[i], p.w[j] - p.w[i]};
            const float r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
            if (!(r > mxcut) && count < NCLOSE) {
                a->close[count++] = at.atom[j];
                if (count == NCLOSE)
                    aaerror(" fv_update_shadow> too many atoms increase NCLOSE or decrease mxcut");
                continue;
            }
            // Far pair. Distances below 1 A are taken as 1 A, as in the
            // three-dimensional scheme.
            const float k = 1.0f / (r < 1.0f ? 1.0f : r);
            const pair_parts e = pair_energy_parts(C, at.q[i], at.q[j], at.a[i], at.a[j], at.b[i], at.b[j], k);
            const float P = -(e.eq - 6.0f * e.e6 + 12.0f * e.e12) * k;
            const float k2 = k * k;
            const float K3 = 3.0f * e.eq * k2, K6 = -48.0f * e.e6 * k2, K12 = 168.0f * e.e12 * k2;
            const float u[4] = {v[0] * k, v[1] * k, v[2] * k, v[3] * k};
            float* fj = f.data + 15 * static_cast<std::size_t>(j);
            fi[0] += e.eq - e.e6 + e.e12;
            for (int c = 0; c < 4; c++) {
                fi[1 + c] += P * u[c];
                fj[1 + c] -= P * u[c];
            }
            for (int c = 0; c < 4; c++) {
                const float uu = u[c] * u[c];
                const float dq = K12 * (uu - 1.0f / 14.0f) + K6 * (uu - 1.0f / 8.0f) + K3 * (uu - 1.0f / 3.0f);
                fi[qi[c][c]] -= dq;
                fj[qi[c][c]] -= dq;
                for (int e2 = c + 1; e2 < 4; e2++) {
                    const float dq2 = (K3 + K6 + K12) * u[c] * u[e2];
                    fi[qi[c][e2]] -= dq2;
                    fj[qi[c][e2]] -= dq2;
                }
            }
        }
        for (int k = 0; k < nskip; k++) weight[skip[k]] = 1.0f;
    }
    for (int i = 0; i < n; i++) {
        orvaATOM* a = at.atom[i];
        const float* fi = f.data + 15 * static_cast<std::size_t>(i);
        a->VP = fi[0];
        a->dpx = fi[1]; a->dpy = fi[2]; a->dpz = fi[3]; a->dpw = fi[4];
        a->qxx = fi[5]; a->qxy = fi[6]; a->qxz = fi[7]; a->qxw = fi[8];
        a->qyy = fi[9]; a->qyz = fi[10]; a->qyw = fi[11];
        a->qzz = fi[12]; a->qzw = fi[13]; a->qww = fi[14];
        a->px = p.x[i]; a->py = p.y[i]; a->pz = p.z[i]; a->pw = p.w[i];
    }
    a_inactive_f_zero();
    return 1;
}

// Close-pair distance in four dimensions; below 1 A taken as 1 A.
inline float close_r(const float v[4]) {
    const float r2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3];
    return std::sqrt(r2 < 1.0f ? 1.0f : r2);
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
            const float kk = 1.0f / close_r(v);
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
            const float r2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3];
            if (r2 < 1.0f) continue;  // inside the floor the pair energy is constant
            const float kk = 1.0f / std::sqrt(r2);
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
