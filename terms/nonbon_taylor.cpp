// The default Taylor-style scheme: close lists and a Taylor-expanded far
// field of the plain Coulomb-6-12 pair energy, built and read by the shared
// skeleton (taylor_skeleton.h), and the zone energy.
//
// Near and far pairs take their true distance, however close (only two
// atoms at one place are taken 1 A apart, with no force), so each force is
// the gradient of its energy at every separation. The zone energy alone
// raises distances below 1 A to 1 A.
#include "terms/nonbon_taylor.h"

#include <algorithm>
#include <cmath>

#include "core/variable.h"
#include "host/host.h"
#include "terms/nonbon_pair.h"
#include "terms/rectmm.h"
#include "terms/taylor_skeleton.h"

namespace {
taylor_state state;

// Pairs computed into stack arrays before they are added up. The arithmetic can then be vectorised
// while the additions still run one by one in list order.
constexpr int FAR_BLOCK = 256;

// The zone energy's distance: r^2 below 1 raised to 1.
inline float zone_r(float r2) { return std::sqrt(r2 < 1.0f ? 1.0f : r2); }
}  // namespace

// The plain pair energy E = Eq - E6 + E12; a rebuild with mmbox above 0 is
// the cell multipole method's.
const taylor_scheme taylor_default_scheme = {
    taylor_kind::plain,
    &taylor_default_scheme,
    true,
    mm_fv_update_nonbon,
    &state,
    "cannot allocate memory in v_nonbon\n",
    " fv_update_nonbon> too many atoms increase NCLOSE or decrease mxcut",
    "cannot allocate memory in v_nonbon",
    "cannot allocate memory in f_nonbon",
};

int fv_update_nonbon(double lambda) { return taylor_update(taylor_default_scheme, lambda); }
int v_nonbon(float* V, double lambda) { return taylor_energy(taylor_default_scheme, V, lambda); }
int f_nonbon(double lambda) { return taylor_forces(taylor_default_scheme, lambda); }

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
    state = taylor_state{};
    taylor_close_reset();
}
