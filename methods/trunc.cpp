// Truncated Newton. With d the trial direction and f the force at x + e d
// (e = dtoler), each of five passes forms h = (f - d) / e, the coefficient
// atop / alpha with alpha = sum d.h and atop = sum (h - f).d, adds that
// multiple of d to the direction kept in v, and takes the next trial
// direction from f scaled to a largest atom length of at most 1.
#include "methods/trunc.h"

#include <cmath>

#include "core/atoms.h"
#include "host/host.h"
#include "methods/method_common.h"
#include "methods/optimist.h"

namespace {
// sqrt of the largest squared atom force, at least 1.
float force_scale() {
    float s = std::sqrt(a_max_f());
    return s < 1.0f ? 1.0f : s;
}

void force_to_d(float s) {
    for (orvaATOM* a : all_atoms()) {
        a->dx = a->fx / s;
        a->dy = a->fy / s;
        a->dz = a->fz / s;
        a->dw = a->fw / s;
    }
}
}  // namespace

int tncnewt(energy_routine* vfs, force_routine* ffs, int nfs, int nstep, double dtoler, double toler) {
    ORVAprintf(" entering tncnewt \n");
    float e = static_cast<float>(dtoler);
    const float tol = static_cast<float>(toler);
    if (e < 0.001f) e = 0.001f;
    for (int i = 0; i < nstep; i++) {
        const float vb = table_energy(vfs, nfs, 0.0, false);
        table_forces(ffs, nfs, 0.0, false);
        float lam = a_max_f();
        ORVAprintf(" vb, maxf %f %f \n", vb, lam);
        if (!(lam > tol)) return 1;
        if (lam > 1.0f)
            a_ftodx(1.0 / std::sqrt(lam), 0.0);
        else
            a_ftodx(1.0, 0.0);
        a_v_zero();

        for (int pass = 0; pass < 5; pass++) {
            table_forces(ffs, nfs, e, false);
            float alpha = 0.0f, atop = 0.0f;
            for (orvaATOM* a : all_atoms()) {
                const float f[4] = {a->fx, a->fy, a->fz, a->fw};
                const float d[4] = {a->dx, a->dy, a->dz, a->dw};
                for (int c = 0; c < 4; c++) {
                    const float h = (f[c] - d[c]) / e;
                    alpha += d[c] * h;
                    atop += (h - f[c]) * d[c];
                }
            }
            const float s = force_scale();
            // alpha = 0 gives no coefficient: the pass adds nothing to v.
            const float c = alpha != 0.0f ? atop / alpha : 0.0f;
            for (orvaATOM* a : all_atoms()) {
                a->vx += c * a->dx;
                a->vy += c * a->dy;
                a->vz += c * a->dz;
                a->vw += c * a->dw;
            }
            force_to_d(s);
        }
        for (orvaATOM* a : all_atoms()) {
            a->dx = a->vx;
            a->dy = a->vy;
            a->dz = a->vz;
            a->dw = a->vw;
        }

        lam = linmin(vfs, nfs, 0.01);
        if (lam < 1e-6f) {
            // No descent along the built direction: try the scaled force.
            table_forces(ffs, nfs, 0.0, false);
            force_to_d(force_scale());
            lam = linmin(vfs, nfs, 0.01);
            if (lam < 1e-8f) return 1;
            const float vt = table_energy(vfs, nfs, lam, false);
            ORVAprintf(" steep sub-iter  %f %f\n", vt, vb);
            if (vt > vb) return 0;
        }
        a_inc_d(lam);
    }
    return 0;
}
