// Debye-screened non-bonded term, on the shared Taylor skeleton
// (taylor_skeleton.h) with its own update and settings.
//
// The far field of a pair is the value, the force and minus the second
// derivatives of E(r) = Eq - E6 + E12 at the rebuild positions:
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
#include "terms/taylor_skeleton.h"

namespace {
// The dielectric and screening length of the last rebuild: a change of either rebuilds.
struct debye_state {
    float dielecold = -1.0f;
    float rdebyeold = -1.0f;
};

debye_state& rebuild_state() {
    static debye_state state;
    return state;
}

float screening_length() {
    const float s = get_f_variable("rdebye");
    return s < 1.0f ? 1.0f : s;
}

// The pair energy with the Coulomb part damped by exp(-r/s). The far field
// takes the vector exponential; the close pairs the library's.
struct debye_kernel {
    static constexpr int dims = 3;
    static constexpr bool split = false;
    float C, s, inv_s;

    void far(const float* v, float r2, float qi, float qj, float ai, float aj, float bi, float bj, float wk,
             far_terms<3>& t) const {
        const float r = pair_distance(r2);
        const float kk = 1.0f / r, k2 = kk * kk, k6 = k2 * k2 * k2;
        const float eq = C * qi * qj * exp_vec(-r * inv_s) * kk;
        const float e6 = ai * aj * k6, e12 = bi * bj * k6 * k6;
        const float A = eq * (r + s) * kk * inv_s;
        const float P = -(A - 6.0f * e6 * kk + 12.0f * e12 * kk);
        // Eq (r^2 + 3 r s + 3 s^2) / (r^2 s^2)
        const float kd = eq * (1.0f + 3.0f * s * kk + 3.0f * s * s * k2) * inv_s * inv_s;
        const float K6 = -48.0f * e6 * k2, K12 = 168.0f * e12 * k2;
        const float iso = -A * kk;
        const float sx = v[0] * kk, sy = v[1] * kk, sz = v[2] * kk;
        t.e = (eq - e6 + e12) * wk;
        t.u[0] = P * sx * wk;
        t.u[1] = P * sy * wk;
        t.u[2] = P * sz * wk;
        // The dispersion and repulsion parts of the diagonal are formed with
        // the double constants 1/14 and 1/8, as in the plain scheme.
        const float xx = sx * sx, yy = sy * sy, zz = sz * sz;
        const double d6 = K6, d12 = K12;
        t.diag[0] = (d12 * (xx - 1.0 / 14) + d6 * (xx - 1.0 / 8) + kd * xx + iso) * wk;
        t.diag[1] = (d12 * (yy - 1.0 / 14) + d6 * (yy - 1.0 / 8) + kd * yy + iso) * wk;
        t.diag[2] = (d12 * (zz - 1.0 / 14) + d6 * (zz - 1.0 / 8) + kd * zz + iso) * wk;
        const float Ks = (kd + K6 + K12) * wk;
        t.off[0] = Ks * sx * sy;
        t.off[1] = Ks * sx * sz;
        t.off[2] = Ks * sy * sz;
    }

    struct parts {
        float eq, e6, e12, A;
    };
    parts close_parts(float qi, float qj, float ai, float aj, float bi, float bj, float r) const {
        const float k = 1.0f / r;
        const float k2 = k * k, k6 = k2 * k2 * k2;
        parts p;
        p.eq = C * qi * qj * std::exp(-r / s) * k;
        p.e6 = ai * aj * k6;
        p.e12 = bi * bj * k6 * k6;
        p.A = p.eq * (r + s) / (r * s);
        return p;
    }
    float close_energy(const float*, float r2, float qi, float qj, float ai, float aj, float bi, float bj) const {
        const parts e = close_parts(qi, qj, ai, aj, bi, bj, pair_distance(r2));
        return e.eq - e.e6 + e.e12;
    }
    bool close_force(const float*, float r2, float qi, float qj, float ai, float aj, float bi, float bj, float& g,
                     float& kk) const {
        const float r = pair_distance(r2);
        kk = 1.0f / r;
        const parts e = close_parts(qi, qj, ai, aj, bi, bj, r);
        g = -e.A + 6.0f * e.e6 * kk - 12.0f * e.e12 * kk;
        return true;
    }
};

debye_kernel make_kernel(float dielectric, float s) { return {coulomb_factor(dielectric), s, 1.0f / s}; }
}  // namespace

int fv_update_debye(double lambda) {
    const float l = static_cast<float>(lambda);
    auto [threshold, mxcut] = read_taylor_settings();
    const float dielectric = nonbon_dielectric();
    if (dielectric != rebuild_state().dielecold) {
        rebuild_state().dielecold = dielectric;
        threshold = -1.0f;
    }
    const float s = screening_length();
    if (s != rebuild_state().rdebyeold) {
        rebuild_state().rdebyeold = s;
        threshold = -1.0f;
    }
    taylor_atoms<3> ta;
    if (!ta.fill(l)) {
        aaerror("cannot allocate memory in v_debye\n");
        return 0;
    }
    BE_NICE();
    if (!taylor_moved(ta, threshold)) return 1;
    return taylor_rebuild(ta, l, mxcut, make_kernel(dielectric, s),
                          " fv_update_debye> too many atoms increase NCLOSE or decrease mxcut");
}

int v_debye(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    fv_update_debye(lambda);
    const debye_kernel kernel = make_kernel(nonbon_dielectric(), screening_length());
    taylor_atoms<3> ta;
    if (!ta.fill(l)) {
        aaerror("cannot allocate memory in v_debye");
        return 0;
    }
    return taylor_energy(V, l, ta, kernel, "cannot allocate memory in v_debye");
}

int f_debye(double lambda) {
    const float l = static_cast<float>(lambda);
    fv_update_debye(lambda);
    const debye_kernel kernel = make_kernel(nonbon_dielectric(), screening_length());
    taylor_atoms<3> ta;
    if (!ta.fill(l)) {
        aaerror("cannot allocate memory in f_debye");
        return 0;
    }
    return taylor_forces(l, ta, kernel, "cannot allocate memory in f_debye");
}

void debye_reset() { rebuild_state() = debye_state{}; }
