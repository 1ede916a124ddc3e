// Screened-charge non-bonded term: the expansion and far field of the default
// Taylor scheme (fv_update_nonbon), read by the shared walks
// (taylor_skeleton.h), with the Coulomb part of each close pair screened.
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
#include "terms/taylor_skeleton.h"

namespace {
// The close pairs of the screened term: Eq S(alpha r) - E6 + E12. The term
// never rebuilds, so the kernel has no far-field part.
struct screen_kernel {
    static constexpr int dims = 3;
    static constexpr bool split = true;
    float C;

    float close_energy(const float*, float r2, float qi, float qj, float ai, float aj, float bi, float bj) const {
        const float r = pair_distance(r2);
        const pair_parts p = pair_energy_parts(C, qi, qj, ai, aj, bi, bj, 1.0f / r);
        return p.eq * screen_factor(SCREEN_ALPHA * r) - p.e6 + p.e12;
    }
    bool close_force(const float*, float r2, float qi, float qj, float ai, float aj, float bi, float bj, float& g,
                     float& kk) const {
        if (r2 == 0.0f) return false;  // coincident: no direction
        const float r = std::sqrt(r2);
        kk = 1.0f / r;
        const pair_parts p = pair_energy_parts(C, qi, qj, ai, aj, bi, bj, kk);
        g = C * qi * qj * screen_radial(r) + 6.0f * p.e6 * kk - 12.0f * p.e12 * kk;
        return true;
    }
};
}  // namespace

int v_screen(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    fv_update_nonbon(lambda);
    const screen_kernel kernel{coulomb_factor(nonbon_dielectric())};
    taylor_atoms<3> ta;
    if (!ta.fill(l)) {
        aaerror("cannot allocate memory in v_nonbon");
        return 0;
    }
    return taylor_energy(V, l, ta, kernel, "cannot allocate memory in v_nonbon");
}

int f_screen(double lambda) {
    const float l = static_cast<float>(lambda);
    fv_update_nonbon(lambda);
    const screen_kernel kernel{coulomb_factor(nonbon_dielectric())};
    taylor_atoms<3> ta;
    if (!ta.fill(l)) {
        aaerror("cannot allocate memory in f_nonbon");
        return 0;
    }
    return taylor_forces(l, ta, kernel, "cannot allocate memory in f_nonbon");
}

int a_screen(float* V, double lambda, int ilow, int ihigh, FILE* op) {
    return nonbon_analysis(V, lambda, ilow, ihigh, op, true);
}
