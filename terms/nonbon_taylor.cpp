// The default Taylor-style scheme: close lists and a Taylor-expanded far
// field of the plain Coulomb-6-12 pair energy, built and read by the shared
// skeleton (taylor_skeleton.h), and the zone energy.
//
// Near and far pairs take their true distance, however close (only two
// atoms at one place are taken 1 A apart, with no force: pair_distance), so
// each force is the gradient of its energy at every separation. The zone
// energy alone raises distances below 1 A to 1 A.
#include "terms/nonbon_taylor.h"

#include <algorithm>
#include <cmath>

#include "core/variable.h"
#include "host/host.h"
#include "terms/nonbon_pair.h"
#include "terms/rectmm.h"
#include "terms/taylor_skeleton.h"

namespace {
// The dielectric of the last rebuild: a change rebuilds.
struct taylor_state {
    float dielecold = -1.0f;
};

taylor_state& rebuild_state() {
    static taylor_state state;
    return state;
}

constexpr int FAR_BLOCK = 256;

// The zone energy's distance: r^2 below 1 raised to 1.
inline float zone_r(float r2) { return std::sqrt(r2 < 1.0f ? 1.0f : r2); }

// The plain pair energy E = Eq - E6 + E12 and its far-field terms:
//   P = dE/dr,  K3 = 3 Eq/r^2,  K6 = -48 E6/r^2,  K12 = 168 E12/r^2,
//   q_aa -= K3 (u_a^2 - 1/3) + K6 (u_a^2 - 1/8) + K12 (u_a^2 - 1/14),
//   q_ab -= (K3 + K6 + K12) u_a u_b.
struct plain_kernel {
    static constexpr int dims = 3;
    static constexpr bool split = true;
    float C;

    void far(const float* v, float r2, float qi, float qj, float ai, float aj, float bi, float bj, float wk,
             far_terms<3>& t) const {
        const float r = pair_distance(r2);
        const float kk = 1.0f / r;
        const float sx = v[0] * kk, sy = v[1] * kk, sz = v[2] * kk;  // unit vector i -> j
        const pair_parts p = pair_energy_parts(C, qi, qj, ai, aj, bi, bj, kk);
        const float P = -(p.eq - 6.0f * p.e6 + 12.0f * p.e12) * kk;  // dE/dr
        const float k2 = kk * kk;
        const float K3 = 3.0f * p.eq * k2, K6 = -48.0f * p.e6 * k2, K12 = 168.0f * p.e12 * k2;
        const float Ks = K3 + K6 + K12;
        t.e = (p.eq - p.e6 + p.e12) * wk;
        t.u[0] = P * sx * wk;
        t.u[1] = P * sy * wk;
        t.u[2] = P * sz * wk;
        // The diagonal terms are formed with the double constants 1/3, 1/8
        // and 1/14.
        const double d3 = K3, d6 = K6, d12 = K12;
        const double xx = sx * sx, yy = sy * sy, zz = sz * sz;
        t.diag[0] = (d3 * (xx - 1.0 / 3) + d6 * (xx - 1.0 / 8) + d12 * (xx - 1.0 / 14)) * wk;
        t.diag[1] = (d3 * (yy - 1.0 / 3) + d6 * (yy - 1.0 / 8) + d12 * (yy - 1.0 / 14)) * wk;
        t.diag[2] = (d3 * (zz - 1.0 / 3) + d6 * (zz - 1.0 / 8) + d12 * (zz - 1.0 / 14)) * wk;
        t.off[0] = Ks * sx * sy * wk;
        t.off[1] = Ks * sx * sz * wk;
        t.off[2] = Ks * sy * sz * wk;
    }
    float close_energy(const float*, float r2, float qi, float qj, float ai, float aj, float bi, float bj) const {
        const float r = pair_distance(r2);
        return pair_energy(pair_energy_parts(C, qi, qj, ai, aj, bi, bj, 1.0f / r));
    }
    bool close_force(const float*, float r2, float qi, float qj, float ai, float aj, float bi, float bj, float& g,
                     float& kk) const {
        const float r = pair_distance(r2);
        kk = 1.0f / r;
        g = pair_radial_derivative(pair_energy_parts(C, qi, qj, ai, aj, bi, bj, kk), kk);
        return true;
    }
};
}  // namespace

int fv_update_nonbon(double lambda) {
    const float l = static_cast<float>(lambda);
    auto [threshold, mxcut] = read_taylor_settings();
    const float dielectric = nonbon_dielectric();
    if (dielectric != rebuild_state().dielecold) {
        rebuild_state().dielecold = dielectric;
        threshold = -1.0f;
    }
    const float C = coulomb_factor(dielectric);
    taylor_atoms<3> ta;
    if (!ta.fill(l)) {
        aaerror("cannot allocate memory in v_nonbon\n");
        return 0;
    }
    BE_NICE();
    if (!taylor_moved(ta, threshold)) return 1;
    // A positive mmbox hands the rebuild to the cell multipole method; its
    // failure leaves the old expansion, to be rebuilt at the next call.
    if (get_f_variable("mmbox") > 0.0f) {
        mm_fv_update_nonbon(lambda);
        return 1;
    }
    return taylor_rebuild(ta, l, mxcut, plain_kernel{C},
                          " fv_update_nonbon> too many atoms increase NCLOSE or decrease mxcut");
}

int v_nonbon(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    fv_update_nonbon(lambda);
    const plain_kernel kernel{coulomb_factor(nonbon_dielectric())};
    taylor_atoms<3> ta;
    if (!ta.fill(l)) {
        aaerror("cannot allocate memory in v_nonbon");
        return 0;
    }
    return taylor_energy(V, l, ta, kernel, "cannot allocate memory in v_nonbon");
}

int f_nonbon(double lambda) {
    const float l = static_cast<float>(lambda);
    fv_update_nonbon(lambda);
    const plain_kernel kernel{coulomb_factor(nonbon_dielectric())};
    taylor_atoms<3> ta;
    if (!ta.fill(l)) {
        aaerror("cannot allocate memory in f_nonbon");
        return 0;
    }
    return taylor_forces(l, ta, kernel, "cannot allocate memory in f_nonbon");
}

int zone_nonbon(float* V, double lambda, orvaATOM** alist, int inalist) {
    if (inalist <= 0) return 1;
    const float l = static_cast<float>(lambda);
    const float C = coulomb_factor(nonbon_dielectric());
    float cutoff = get_f_variable("cutoff");
    if (cutoff < 1.0f) cutoff = 1e10f;
    nonbon_atoms at;
    atom_lookup lookup;
    work_array<float> weight;
    if (!at.fill() || !lookup.make(at) || !weight.resize(static_cast<std::size_t>(at.n))) {
        aaerror("cannot allocate memory in zone_nonbon");
        return 0;
    }
    for (int k = 0; k < at.n; k++) weight[k] = 1.0f;
    alignas(16) float cq[FAR_BLOCK], c6[FAR_BLOCK], c12[FAR_BLOCK];
    for (int e = 0; e < inalist; e++) {
        orvaATOM* a = alist[e];
        if (!a) continue;
        // a itself and its excluded partners are passed over.
        int skip[NEXCLUDE + 1];
        int nskip = 0;
        const int self = lookup.find(a);
        if (self >= 0) skip[nskip++] = self;
        for (int k = 0; k < a->dontuse; k++) {
            const int j = lookup.find(a_excluded(a, k));
            if (j >= 0) skip[nskip++] = j;
        }
        for (int k = 0; k < nskip; k++) weight[skip[k]] = 0.0f;
        const float xa = a->x, ya = a->y, za = a->z, dxa = a->dx, dya = a->dy, dza = a->dz;
        const float qa = a->q, aa = a->a, ba = a->b;
        float sq = 0.0f, s6 = 0.0f, s12 = 0.0f;
        for (int j0 = 0; j0 < at.n; j0 += FAR_BLOCK) {
            const int m = std::min(FAR_BLOCK, at.n - j0);
            for (int k = 0; k < m; k++) {
                const int j = j0 + k;
                const float vx = (xa - at.x[j]) + l * (dxa - at.dx[j]);
                const float vy = (ya - at.y[j]) + l * (dya - at.dy[j]);
                const float vz = (za - at.z[j]) + l * (dza - at.dz[j]);
                const bool out = vx > cutoff || vx < -cutoff || vy > cutoff || vy < -cutoff || vz > cutoff ||
                                 vz < -cutoff;
                const float wk = out ? 0.0f : weight[j];
                const float r = zone_r(vx * vx + vy * vy + vz * vz);
                const pair_parts p = pair_energy_parts(C, qa, at.q[j], aa, at.a[j], ba, at.b[j], 1.0f / r);
                cq[k] = p.eq * wk;
                c6[k] = p.e6 * wk;
                c12[k] = p.e12 * wk;
            }
            for (int k = 0; k < m; k++) {
                sq += cq[k];
                s6 -= c6[k];
                s12 += c12[k];
            }
        }
        for (int k = 0; k < nskip; k++) weight[skip[k]] = 1.0f;
        *V += sq;
        *V += s6;
        *V += s12;
    }
    return 1;
}

void nonbon_taylor_reset() {
    rebuild_state() = taylor_state{};
    taylor_close_reset();
}
