// Trust-step descent. Each step scans lambda = 0, 0.001, 0.003, 0.006, ...
// (lambda_j = 0.0005 j (j + 1)) along d, the force scaled to a largest atom
// length of 0.1 A, and stops before the trial whose energy exceeds the
// linear prediction by more than vtoler = trunc(|vb * dtoler|) (at least
// 0.1 kcal/mol) or rises above the previous trial.
#include "methods/trust.h"

#include <cmath>

#include "core/atoms.h"
#include "host/host.h"
#include "methods/method_common.h"

float v_predict(double lambda, float vinit) {
    float fd = 0.0f;
    for (orvaATOM* a : all_atoms()) fd += a->fx * a->dx + a->fy * a->dy + a->fz * a->dz;
    return static_cast<float>(vinit - lambda * fd);
}

int trust(energy_routine* vfs, force_routine* ffs, int nfs, int nstep, double dtoler, double toler) {
    ORVAprintf(" entering trust \n");
    a_v_zero();
    float dtol = static_cast<float>(dtoler);
    const float tol = static_cast<float>(toler);
    if (dtol < 0.001f) dtol = 0.1f;
    for (int i = 0; i < nstep; i++) {
        const float vb = table_energy(vfs, nfs, 0.0, false);
        table_forces(ffs, nfs, 0.0, false);
        float lam = a_max_f();
        ORVAprintf(" vb, maxf %f %f \n", vb, lam);
        if (!(lam > tol)) return 1;
        if (lam > 1.0f)
            a_ftodx(0.1 / std::sqrt(lam), 0.0);
        else
            a_ftodx(1.0, 0.0);

        float vtk = vb;
        lam = 0.0f;
        float vtoler = std::trunc(std::fabs(vb * dtol));
        if (vtoler < 0.1f) vtoler = 0.1f;
        for (int j = 0; j < 200; j++) {
            lam = static_cast<float>(lam + j * 0.001);
            const float vt = table_energy(vfs, nfs, lam, false);
            const float vto = v_predict(lam, vb);
            if (vt - vto > vtoler || (vt > vtk && j != 0)) {
                lam = static_cast<float>(lam - j * 0.001);  // back to the previous trial
                break;
            }
            vtk = vt;
        }
        a_inc_d(lam);
    }
    const float vb = table_energy(vfs, nfs, 0.0, false);
    ORVAprintf(" vb %f \n", vb);
    return 0;
}
