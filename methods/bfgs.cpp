// BFGS minimisation. H approximates the inverse Hessian (A^2 mol/kcal),
// starting as the identity over ddtconst = (mean squared force component)/2
// + 1, and after each step s with gradient change y it becomes
//   H + (1 + y'Hy/s'y) ss'/s'y - (s y'H + Hy s')/s'y.
// Coordinate 3k + c is component c (x, y, z) of atom k in list order. The
// gradient g is kept in fx, fy, fz (the negated forces).
#include "methods/bfgs.h"

#include "core/atoms.h"
#include "host/host.h"
#include "methods/method_common.h"
#include "methods/optimist.h"

namespace {
// The forces of the table at the current positions, negated into the gradient.
void gradient(force_routine* ffs, int nfs) {
    table_forces(ffs, nfs, 0.0, false);
    for (orvaATOM* a : all_atoms()) {
        a->fx *= -1.0f;
        a->fy *= -1.0f;
        a->fz *= -1.0f;
    }
}
}  // namespace

int bfgs(energy_routine* vfs, force_routine* ffs, int nfs, int nstep, double toler) {
    const int N = a_number();
    if (N < 1) return 1;  // nothing to move
    const size_t n = 3 * static_cast<size_t>(N);
    work_array<orvaATOM*> atms;
    if (!atms.resize(static_cast<size_t>(N))) {
        aaerror(" cannot allocate memory in bfgs\n");
        return 0;
    }
    work_array<float> gamma, delta, H, Hup;
    work_array<float> Hy, yH;  // H y and y'H of one update
    if (!(gamma.resize(n) && delta.resize(n) && H.resize(n * n) && Hup.resize(n * n) && Hy.resize(n) &&
          yH.resize(n))) {
        aaerror(" cannont allocate memory in bfgs\n");
        aaerror(" using CNGDEL instead - sorry \n");
        gamma.release();
        delta.release();
        H.release();
        Hup.release();
        Hy.release();
        yH.release();
        atms.release();
        cngdel(vfs, ffs, nfs, nstep, nstep, toler, 1);
        return 1;
    }
    const float tol = static_cast<float>(toler);

    int k = 0;
    for (orvaATOM* a : all_atoms()) atms[k++] = a;
    gradient(ffs, nfs);
    const float ddtconst = static_cast<float>(a_l2_f() / n / 2.0 + 1.0);
    for (size_t e = 0; e < n * n; e++) H[e] = 0.0f;
    for (size_t i = 0; i < n; i++) H[i * n + i] = 1.0f / ddtconst;

    auto g_of = [&atms](size_t i) -> float& {
        orvaATOM* a = atms[i / 3];
        return i % 3 == 0 ? a->fx : i % 3 == 1 ? a->fy : a->fz;
    };
    auto d_of = [&atms](size_t i) -> float& {
        orvaATOM* a = atms[i / 3];
        return i % 3 == 0 ? a->dx : i % 3 == 1 ? a->dy : a->dz;
    };

    for (int istep = 0; istep < nstep; istep++) {
        // d = -H g; gamma keeps -g until the new gradient is added.
        a_d_zero();
        for (size_t i = 0; i < n; i++) gamma[i] = -g_of(i);
        for (size_t i = 0; i < n; i++) {
            float s = 0.0f;
            const float* row = &H[i * n];
            for (size_t j = 0; j < n; j++) s += row[j] * gamma[j];
            d_of(i) += s;
        }
        const float m = a_l2_f() / N;
        const float alpha = linmin(vfs, nfs, 4.0);
        ORVAprintf(" bfgs %d %f %f\n", istep, m, alpha);
        if (m < tol * tol || m < 1e-7f || alpha < 1e-10f) break;
        a_inc_d(alpha);
        gradient(ffs, nfs);
        for (size_t i = 0; i < n; i++) {
            gamma[i] += g_of(i);
            delta[i] = alpha * d_of(i);
        }

        float dg = 0.0f, ghg = 0.0f;
        for (size_t i = 0; i < n; i++) {
            dg += delta[i] * gamma[i];
            float s = 0.0f;
            const float* row = &H[i * n];
            for (size_t j = 0; j < n; j++) s += row[j] * gamma[j];
            Hy[i] = s;
        }
        for (size_t i = 0; i < n; i++) ghg += gamma[i] * Hy[i];
        if (ghg * 1e-6f > dg) break;  // the curvature condition failed

        for (size_t j = 0; j < n; j++) yH[j] = 0.0f;
        for (size_t i = 0; i < n; i++) {
            const float yi = gamma[i];
            const float* row = &H[i * n];
            for (size_t j = 0; j < n; j++) yH[j] += yi * row[j];
        }
        const float c = (1.0f + ghg / dg) / dg;
        for (size_t e = 0; e < n * n; e++) Hup[e] = 0.0f;
        for (size_t i = 0; i < n; i++)
            for (size_t j = 0; j < n; j++)
                Hup[i * n + j] = c * delta[i] * delta[j] - delta[i] * yH[j] / dg - Hy[i] * delta[j] / dg;
        for (size_t e = 0; e < n * n; e++) H[e] += Hup[e];
    }
    return 1;
}
