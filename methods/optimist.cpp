// Steepest descent, conjugate gradients and the line search they share.
#include "methods/optimist.h"

#include <cmath>

#include "core/atoms.h"
#include "core/variable.h"
#include "host/host.h"
#include "methods/method_common.h"

int steep(energy_routine* vfs, force_routine* ffs, int nfs, int nstep, double toler) {
    const float tol = static_cast<float>(toler);
    for (int i = 0; i < nstep; i++) {
        const float vb = table_energy(vfs, nfs, 0.0, false);
        table_forces(ffs, nfs, 0.0, false);
        const float lam = a_max_f();
        if (!(lam > tol)) return 1;
        // The largest atom force becomes a unit vector.
        if (lam > 1.0f)
            a_ftodx(1.0 / std::sqrt(lam), 0.0);
        else
            a_ftodx(1.0, 0.0);

        // Growing steps 0, 0.01, 0.03, 0.06, ... until the energy rises;
        // then back to the last step that did not raise it.
        float vto = vb;
        double lambda = 0.0;
        for (int j = 0; j < 200; j++) {
            BE_NICE();
            lambda += j * 0.01;
            const float vt = table_energy(vfs, nfs, lambda, false);
            if (vt > vto) {
                if (j == 0) {
                    a_ftodx(0.0, 0.1);
                } else {
                    lambda -= j * 0.01;
                    break;
                }
            }
            vto = vt;
        }
        a_inc_d(lambda);
    }
    return 0;
}

int cngdel(energy_routine* vfs, force_routine* ffs, int nfs, int nstep, int nreset, double toler, int echo) {
    const float tol = static_cast<float>(toler);
    if (nreset < 1) nreset = nstep;
    a_g_zero();
    a_d_zero();
    for (int i = 0; i < nstep; i++) {
        const float vb = table_energy(vfs, nfs, 0.0, true);
        table_forces(ffs, nfs, 0.0, true);
        const float lam = a_max_f();
        float beta = a_pr_beta();
        if (i % nreset == 0) beta = 0.0f;
        if (echo) ORVAprintf(" vb, maxf %f %f %f \n", vb, lam, beta);
        if (!(lam > tol)) return 1;
        a_ftodx(1.0, beta);
        a_ftogx(1.0, 0.0);
        float lambda = linmin(vfs, nfs, std::sqrt(a_max_d()));
        if (lambda < 1e-6f) {
            // No descent along the conjugate direction: try the normalised force.
            table_forces(ffs, nfs, 0.0, false);
            float s = std::sqrt(a_max_f());
            if (s < 1.0f) s = 1.0f;
            a_ftodx(1.0 / s, 0.0);
            lambda = linmin(vfs, nfs, 1.0);
            if (lambda < 1e-6f) return 0;
        }
        a_inc_d(lambda);
    }
    return 0;
}

namespace {
// Steps already evaluated in one search and their energies. When full, each
// new pair takes the last place.
struct step_cache {
    static constexpr int size = 401;
    float step[size];
    float energy[size];
    int count = 0;

    bool find(float s, float& e) const {
        for (int k = 0; k < count; k++)
            if (step[k] == s) {
                e = energy[k];
                return true;
            }
        return false;
    }
    // Writes the pair at the next place without keeping it (bracket trials).
    void put(float s, float e) {
        const int k = count < size ? count : size - 1;
        step[k] = s;
        energy[k] = e;
    }
    void append(float s, float e) {
        put(s, e);
        if (count < size) count++;
    }
};
}  // namespace

float linmin(energy_routine* vfs, int nfs, double damp) {
    int nostep = get_i_variable("nostep");
    if (nostep < 1) nostep = 8;
    const raised_mxdq raised;

    float dstep = damp >= 1.0 ? static_cast<float>(1.0 / damp) : 0.25f;
    float step = 0.0f, best = 0.0f;
    step_cache cache;
    const float e0 = table_energy(vfs, nfs, 0.0, true);
    cache.append(0.0f, e0);
    float fmin = e0, fold = e0;

    // Bracket: a first step short enough to lower the energy.
    float e = table_energy(vfs, nfs, dstep, true);
    cache.put(dstep, e);
    while (e > e0) {
        dstep *= 0.25f;
        if (!(dstep > 1e-8f)) return 0.0f;
        e = table_energy(vfs, nfs, dstep, true);
        cache.put(dstep, e);
    }

    // Walk on with the step until the energy rises, then turn back with half
    // the step; nostep such passes.
    for (int pass = 0; pass < nostep; pass++) {
        for (int j = 0; j < 99; j++) {
            step += dstep;
            if (!cache.find(step, e)) {
                e = table_energy(vfs, nfs, step, true);
                cache.append(step, e);
            }
            if (e < fmin) {
                fmin = e;
                best = step;
            }
            if (e > fold) {
                dstep = -dstep / 2.0f;
                break;
            }
            fold = e;
        }
    }
    return best;
}
