// Charge equilibration: for the listed atoms, charges q that make every
// atom's electronegativity chi_i + sum_j Z(i,j) q_j the same level, with
// that level shifted each iteration until the charges add up to the target.
// Z(i,i) = jaa_i / 2 and Z(i,j) = mom_jab(r_ij, jaa_i, jaa_j).
#include "methods/mom.h"

#include <cmath>

#include "host/host.h"
#include "methods/method_common.h"

namespace {
mom_queue queue;
}  // namespace

mom_queue& mom_atoms() { return queue; }
orvaATOM* (&mom_list)[MOM_LIST_SIZE] = queue.list;
int& in_mom_list = queue.count;

int mom_param(int serial, double chi, double jaa) {
    orvaATOM* a = a_m_serial(serial);
    if (!a) {
        aaerror(" MOM> cannot modify non-extant atom ");
        return 0;
    }
    a->chi = static_cast<float>(chi);
    a->jaa = static_cast<float>(jaa);
    return 1;
}

namespace {
void mom_take(orvaATOM* a) {
    if (!(a->chi > 0.0f && a->jaa > 0.0f)) return;
    bool listed = false;
    for (int i = 0; i < queue.count; i++)
        if (queue.list[i] == a) listed = true;
    if (!listed) queue.list[queue.count++] = a;
    // The hundredth slot takes appends but is never counted.
    if (queue.count == MOM_LIST_SIZE) queue.count = MOM_LIST_SIZE - 1;
}
}  // namespace

void mom_add(int s1, int s2) {
    if (a_number() < 1) return;
    if (s2 > s1) {
        for (orvaATOM* a : all_atoms())
            if (a->serial >= s1 && a->serial <= s2) mom_take(a);
    } else if (orvaATOM* a = a_m_serial(s1)) {
        mom_take(a);
    }
}

float mom_jab(double r, double j1, double j2) {
    if (r >= 30.0) return static_cast<float>(14.4 / r / 2.0);
    const double a = std::sqrt(j1 * j2) / 2.0;
    const double b = 1.1 * r;
    return static_cast<float>(std::exp(-b) * ((15.0 * b - 9.0 * b * b - b * b * b) / 48.0 + 1.0) * a / b);
}

int mom_solve(float* matrix, float* vector, int irow, int ilead) {
    auto m = [matrix, ilead](int r, int c) -> float& { return matrix[r * ilead + c]; };
    for (int i = 0; i < irow - 1; i++) {
        // A zero pivot takes in the rows below it, one at a time.
        for (int add = i + 1; m(i, i) == 0.0f; add++) {
            if (add >= irow) return -1;
            for (int k = i; k < irow; k++) m(i, k) += m(add, k);
            vector[i] += vector[add];
        }
        for (int r = i + 1; r < irow; r++) {
            if (m(r, i) == 0.0f) continue;
            const float q = m(r, i) / m(i, i);
            vector[r] -= q * vector[i];
            for (int k = i; k < irow; k++) m(r, k) -= m(i, k) * q;
        }
    }
    // A zero last pivot would leave the last unknown without a value.
    if (irow > 0 && m(irow - 1, irow - 1) == 0.0f) return -1;
    for (int k = irow - 1; k >= 1; k--)
        for (int j = 0; j < k; j++) vector[j] -= m(j, k) / m(k, k) * vector[k];
    for (int i = 0; i < irow; i++) vector[i] /= m(i, i);
    return 0;
}

void mom(FILE* op, double tq, int niter) {
    const int n = queue.count;
    if (n == 0) return;
    if (niter < 1) niter = 20;
    const float target = static_cast<float>(tq);
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    work_array<float> v, Z, Zk;
    if (!(v.resize(static_cast<size_t>(n)) && Z.resize(nn) && Zk.resize(nn))) {
        aaerror(" cannot allocate memory in mom\n");
        return;
    }

    for (int i = 0; i < n; i++) {
        const orvaATOM* ai = queue.list[i];
        Zk[i * n + i] = ai->jaa / 2.0f;
        for (int j = i + 1; j < n; j++) {
            const orvaATOM* aj = queue.list[j];
            const float dx = ai->x - aj->x, dy = ai->y - aj->y, dz = ai->z - aj->z;
            const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
            Zk[i * n + j] = Zk[j * n + i] = mom_jab(r, ai->jaa, aj->jaa);
        }
    }

    float dv = 0.0f;  // shift of the electronegativity level that steers the total charge
    for (int k = 0; k < niter; k++) {
        BE_NICE();
        for (size_t e = 0; e < nn; e++) Z[e] = Zk[e];
        float tv = 0.0f;
        for (int i = 0; i < n; i++) {
            v[i] = -queue.list[i]->chi;
            tv += v[i];
        }
        tv = tv / n + dv;
        for (int i = 0; i < n; i++) v[i] -= tv;
        if (mom_solve(Z.data, v.data, n, n) != 0) {
            // A singular system has no charges to write: keep the old ones.
            aaerror(" MOM> singular system, charges not changed ");
            queue.count = 0;
            return;
        }
        float Q = 0.0f;
        for (int i = 0; i < n; i++) Q += v[i];
        dv = static_cast<float>(dv + (Q - target) * 14.4 / n * 0.25);
        if (k == 0 || k == niter - 1) ORVAfprintf(op, "MoM iter %d error %e\n", k, Q - target);
    }
    for (int i = 0; i < n; i++) queue.list[i]->q = v[i];
    queue.count = 0;
}

void mom_reset() { queue = mom_queue{}; }
