// Per-atom non-bonded analysis.
//
// The atoms of the range are taken in serial order (serials without an atom
// print nothing), so a wide range costs the atoms in it, not its width.
// Each atom's partners are all atoms of the store in list order but those in
// its exclusion list (entry 0 is the atom itself). Each pair is evaluated in
// single precision and each atom's sums taken in double over its partners in
// list order (an atom's figures are sums of hundreds of terms of both
// signs, printed to six decimals), the same on whichever thread; the lines
// are printed and the totals summed (in double) in serial order.
#include "terms/anonbon.h"

#include <algorithm>
#include <cmath>

#include "core/variable.h"
#include "host/host.h"
#include "host/threads.h"
#include "terms/nonbon_pair.h"
#include "terms/screen.h"

namespace {
struct ranged {
    int serial;
    int index;
};

// An atom's sums with all its partners, and with those outside the range.
struct atom_sums {
    double sq, s6, s12, oq, o6, o12;
};

// The sums of atom i over every atom of the store in list order but its
// excluded ones; weight is 1 for every atom on entry and on return.
atom_sums atom_pairs(const nonbon_atoms& at, const atom_lookup& lookup, int i, float l, float C, float cutoff,
                     int ilow, int ihigh, bool screened, float* weight) {
    const orvaATOM* a = at.atom[i];
    int skip[NEXCLUDE];
    int nskip = 0;
    for (int k = 0; k < a->dontuse && k < NEXCLUDE; k++) {
        const int j = lookup.find(a_excluded(a, k));
        if (j >= 0) {
            weight[j] = 0.0f;
            skip[nskip++] = j;
        }
    }
    double sq = 0.0, s6 = 0.0, s12 = 0.0, oq = 0.0, o6 = 0.0, o12 = 0.0;
    const float xa = at.x[i], ya = at.y[i], za = at.z[i];
    const float dxa = at.dx[i], dya = at.dy[i], dza = at.dz[i];
    for (int j = 0; j < at.n; j++) {
        if (weight[j] == 0.0f) continue;
        float vx, vy, vz;
        if (l == 0.0f) {
            vx = xa - at.x[j];
            vy = ya - at.y[j];
            vz = za - at.z[j];
        } else {
            vx = (xa - at.x[j]) + l * (dxa - at.dx[j]);
            vy = (ya - at.y[j]) + l * (dya - at.dy[j]);
            vz = (za - at.z[j]) + l * (dza - at.dz[j]);
        }
        if (vx > cutoff || vx < -cutoff || vy > cutoff || vy < -cutoff || vz > cutoff || vz < -cutoff) continue;
        float r2 = vx * vx + vy * vy + vz * vz;
        // Two atoms at one place have no distance to divide by; they are
        // taken 1 A apart, as in the Taylor-style energy routines.
        if (r2 == 0.0f) r2 = 1.0f;
        const float r = std::sqrt(r2);
        const float r6 = r2 * r2 * r2;
        float eq = C * a->q * at.q[j] / r;
        if (screened) eq *= screen_factor(SCREEN_ALPHA * r);
        const float e6 = -a->a * at.a[j] / r6;
        const float e12 = a->b * at.b[j] / (r6 * r6);
        sq += eq;
        s6 += e6;
        s12 += e12;
        const int sj = at.atom[j]->serial;
        if (sj < ilow || sj > ihigh) {
            oq += eq;
            o6 += e6;
            o12 += e12;
        }
    }
    for (int k = 0; k < nskip; k++) weight[skip[k]] = 1.0f;
    return {sq, s6, s12, oq, o6, o12};
}
}  // namespace

int nonbon_analysis(float* V, double lambda, int ilow, int ihigh, FILE* op, bool screened) {
    const float l = static_cast<float>(lambda);
    const float C = coulomb_factor(nonbon_dielectric());
    float cutoff = get_f_variable("cutoff");
    if (cutoff < 1.0f) cutoff = 1e10f;
    double tin = 0.0, tout = 0.0, tall = 0.0;

    nonbon_atoms at;
    atom_lookup lookup;
    work_array<ranged> range;
    work_array<atom_sums> sums;
    const bool have = at.fill() && lookup.make(at) && range.reserve(static_cast<std::size_t>(at.n));
    if (have) {
        for (int k = 0; k < at.n; k++) {
            const int s = at.atom[k]->serial;
            if (s >= ilow && s <= ihigh) range.push({s, k});
        }
        std::sort(range.data, range.data + range.size,
                  [](const ranged& p, const ranged& q) { return p.serial < q.serial; });
    }
    bool failed = !have || !sums.resize(range.size);
    // Each atom's sums on whichever thread; the lines and totals below in
    // serial order.
    const long count = failed ? 0 : static_cast<long>(range.size);
    const int threads = threads_for(thread_job::analysis_pairs, count * at.n);
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        work_array<float> weight;
        const bool mine = weight.resize(static_cast<std::size_t>(at.n));
        for (int k = 0; mine && k < at.n; k++) weight[k] = 1.0f;
#pragma omp for schedule(dynamic, 4)
        for (long e = 0; e < count; e++) {
            if (!mine) {
#pragma omp atomic write
                failed = true;
                continue;
            }
            sums[static_cast<std::size_t>(e)] = atom_pairs(at, lookup, range[static_cast<std::size_t>(e)].index,
                                                           l, C, cutoff, ilow, ihigh, screened, weight.data);
        }
    }
    if (failed) {
        aaerror("cannot allocate memory in a_nonbon");
        return 0;
    }
    double all = 0.0;
    for (std::size_t e = 0; e < range.size; e++) {
        const orvaATOM* a = at.atom[range[e].index];
        // The figures as printed: each sum, and each internal difference,
        // rounded once to single precision.
        const double dq = sums[e].sq, d6 = sums[e].s6, d12 = sums[e].s12;
        const double eq = sums[e].oq, e6 = sums[e].o6, e12 = sums[e].o12;
        const float sq = static_cast<float>(dq), s6 = static_cast<float>(d6), s12 = static_cast<float>(d12);
        const float oq = static_cast<float>(eq), o6 = static_cast<float>(e6), o12 = static_cast<float>(e12);
        const float iq = static_cast<float>(dq - eq), i6 = static_cast<float>(d6 - e6),
                    i12 = static_cast<float>(d12 - e12);
        if (screened) {
            ORVAfprintf(op, "Vnonbon internal %d Eq %f E6 %f E12 %f\n", a->serial, iq, i6, i12);
            ORVAfprintf(op, "Vnonbon external %d Eq %f E6 %f E12 %f\n", a->serial, oq, o6, o12);
            ORVAfprintf(op, "Vnonbon total    %d Eq %f E6 %f E12 %f\n", a->serial, sq, s6, s12);
        } else {
            ORVAfprintf(op, "Vnonbon internal %s %d Eq %f E6 %f E12 %f\n", a->name, a->serial, iq, i6, i12);
            ORVAfprintf(op, "Vnonbon external %s %d Eq %f E6 %f E12 %f\n", a->name, a->serial, oq, o6, o12);
            ORVAfprintf(op, "Vnonbon total    %s %d Eq %f E6 %f E12 %f\n", a->name, a->serial, sq, s6, s12);
        }
        all += dq + d6 + d12;
        tin += (dq - eq) + (d6 - e6) + (d12 - e12);
        tout += eq + e6 + e12;
        tall += dq + d6 + d12;
    }
    *V = static_cast<float>(static_cast<double>(*V) + all);
    ORVAfprintf(op, " Vnonbon total internal %f \n", static_cast<double>(static_cast<float>(tin)));
    ORVAfprintf(op, " Vnonbon total external %f \n", static_cast<double>(static_cast<float>(tout)));
    ORVAfprintf(op, " Vnonbon total          %f \n", static_cast<double>(static_cast<float>(tall)));
    return 1;
}

int a_nonbon(float* V, double lambda, int ilow, int ihigh, FILE* op) {
    return nonbon_analysis(V, lambda, ilow, ihigh, op, false);
}
