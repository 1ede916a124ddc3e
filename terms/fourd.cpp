// Four-dimensional non-bonded term, projection restraint and w seeding.
//
// The shadow term is the Taylor skeleton (taylor_skeleton.h) in four
// dimensions: near and far pairs are told by their four-dimensional distance,
// and an atom's far field is read over the four components x, y, z, w of its
// displacement. Near and far pairs take their true distance, however close;
// two atoms at one place are taken 1 A apart with no force (pair_distance).
#include "terms/fourd.h"

#include <cmath>

#include "core/random.h"
#include "core/variable.h"
#include "host/host.h"
#include "terms/nonbon_pair.h"
#include "terms/taylor_skeleton.h"

namespace {
// The dielectric of the last rebuild: a change rebuilds.
struct fourd_state {
    float dielecold = -1.0f;
};

fourd_state& rebuild_state() {
    static fourd_state state;
    return state;
}

// The plain pair energy at the four-dimensional distance, and its far-field
// terms with a 4x4 matrix:
//   q_aa -= K12 (u_a^2 - 1/14) + K6 (u_a^2 - 1/8) + K3 (u_a^2 - 1/3),
//   q_ab -= (K3 + K6 + K12) u_a u_b.
struct shadow_kernel {
    static constexpr int dims = 4;
    static constexpr bool split = false;
    float C;

    void far(const float* v, float r2, float qi, float qj, float ai, float aj, float bi, float bj, float wk,
             far_terms<4>& t) const {
        const float kk = 1.0f / pair_distance(r2);
        const pair_parts e = pair_energy_parts(C, qi, qj, ai, aj, bi, bj, kk);
        const float P = -(e.eq - 6.0f * e.e6 + 12.0f * e.e12) * kk;
        const float k2 = kk * kk;
        const float K3 = 3.0f * e.eq * k2, K6 = -48.0f * e.e6 * k2, K12 = 168.0f * e.e12 * k2;
        const float Ks = K3 + K6 + K12;
        const float u[4] = {v[0] * kk, v[1] * kk, v[2] * kk, v[3] * kk};
        const double d3 = K3, d6 = K6, d12 = K12;
        t.e = (e.eq - e.e6 + e.e12) * wk;
        for (int c = 0; c < 4; c++) {
            t.u[c] = P * u[c] * wk;
            const double uu = u[c] * u[c];
            t.diag[c] = (d12 * (uu - 1.0 / 14) + d6 * (uu - 1.0 / 8) + d3 * (uu - 1.0 / 3)) * wk;
        }
        t.off[0] = Ks * u[0] * u[1] * wk;
        t.off[1] = Ks * u[0] * u[2] * wk;
        t.off[2] = Ks * u[0] * u[3] * wk;
        t.off[3] = Ks * u[1] * u[2] * wk;
        t.off[4] = Ks * u[1] * u[3] * wk;
        t.off[5] = Ks * u[2] * u[3] * wk;
    }
    float close_energy(const float*, float r2, float qi, float qj, float ai, float aj, float bi, float bj) const {
        const float kk = 1.0f / pair_distance(r2);
        return pair_energy(pair_energy_parts(C, qi, qj, ai, aj, bi, bj, kk));
    }
    bool close_force(const float*, float r2, float qi, float qj, float ai, float aj, float bi, float bj, float& g,
                     float& kk) const {
        kk = 1.0f / pair_distance(r2);
        g = pair_radial_derivative(pair_energy_parts(C, qi, qj, ai, aj, bi, bj, kk), kk);
        return true;
    }
};
}  // namespace

int fv_update_shadow(double lambda) {
    const float l = static_cast<float>(lambda);
    auto [threshold, mxcut] = read_taylor_settings();
    const float dielectric = nonbon_dielectric();
    if (dielectric != rebuild_state().dielecold) {
        rebuild_state().dielecold = dielectric;
        threshold = -1.0f;
    }
    taylor_atoms<4> ta;
    if (!ta.fill(l)) {
        aaerror("cannot allocate memory in v_shadow\n");
        return 0;
    }
    BE_NICE();
    if (!taylor_moved(ta, threshold)) return 1;
    return taylor_rebuild(ta, l, mxcut, shadow_kernel{coulomb_factor(dielectric)},
                          " fv_update_shadow> too many atoms increase NCLOSE or decrease mxcut");
}

int v_shadow(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    fv_update_shadow(lambda);
    const shadow_kernel kernel{coulomb_factor(nonbon_dielectric())};
    taylor_atoms<4> ta;
    if (!ta.fill(l)) {
        aaerror("cannot allocate memory in v_shadow");
        return 0;
    }
    return taylor_energy(V, l, ta, kernel, "cannot allocate memory in v_shadow");
}

int f_shadow(double lambda) {
    const float l = static_cast<float>(lambda);
    fv_update_shadow(lambda);
    const shadow_kernel kernel{coulomb_factor(nonbon_dielectric())};
    taylor_atoms<4> ta;
    if (!ta.fill(l)) {
        aaerror("cannot allocate memory in f_shadow");
        return 0;
    }
    return taylor_forces(l, ta, kernel, "cannot allocate memory in f_shadow");
}

int v_fourd(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    const float k = get_f_variable("kfourd");
    if (!(k > 0.0f)) return 1;
    for (orvaATOM* a : all_atoms()) {
        const float w = a->w + l * a->dw;
        *V += 0.5f * k * w * w;
    }
    return 1;
}

int f_fourd(double lambda) {
    const float l = static_cast<float>(lambda);
    const float k = get_f_variable("kfourd");
    if (!(k > 0.0f)) return 1;
    for (orvaATOM* a : all_atoms()) a->fw -= k * (a->w + l * a->dw);
    return 1;
}

int init_fourd(double howmuch) {
    float h = static_cast<float>(howmuch);
    if (h < 0.001f) h = 1.0f;
    for (orvaATOM* a : all_atoms())
        if (a->active) a->w = randf() * 2.0f * h - 1.0f;
    return 1;
}

void fourd_reset() { rebuild_state() = fourd_state{}; }
