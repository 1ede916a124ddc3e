// Per-atom non-bonded analysis.
//
// The atoms of the range are taken in serial order (serials without an atom
// print nothing), so a wide range costs the atoms in it, not its width.
// Each atom's partners are all atoms of the store in list order but those in
// its exclusion list (entry 0 is the atom itself). The atoms' sums are
// formed on all threads, the lines printed and summed in serial order.
#include "terms/anonbon.h"

#include <algorithm>
#include <cmath>

#include "core/variable.h"
#include "host/host.h"
#include "terms/nonbon_pair.h"
#include "terms/screen.h"

namespace {
struct ranged {
    int serial;
    int index;
};

// An atom's sums with all its partners, and with those outside the range.
struct atom_sums {
    float sq, s6, s12, oq, o6, o12;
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
    float sq = 0.0f, s6 = 0.0f, s12 = 0.0f, oq = 0.0f, o6 = 0.0f, o12 = 0.0f;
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
    float tin = 0.0f, tout = 0.0f, tall = 0.0f;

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
    // serial order. A short range is not worth waking the threads for.
    const long count = failed ? 0 : static_cast<long>(range.size);
#pragma omp parallel if (count >= 8)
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
    for (std::size_t e = 0; e < range.size; e++) {
        const orvaATOM* a = at.atom[range[e].index];
        const float sq = sums[e].sq, s6 = sums[e].s6, s12 = sums[e].s12;
        const float oq = sums[e].oq, o6 = sums[e].o6, o12 = sums[e].o12;
        if (screened) {
            ORVAfprintf(op, "Vnonbon internal %d Eq %f E6 %f E12 %f\n", a->serial, sq - oq, s6 - o6, s12 - o12);
            ORVAfprintf(op, "Vnonbon external %d Eq %f E6 %f E12 %f\n", a->serial, oq, o6, o12);
            ORVAfprintf(op, "Vnonbon total    %d Eq %f E6 %f E12 %f\n", a->serial, sq, s6, s12);
        } else {
            ORVAfprintf(op, "Vnonbon internal %s %d Eq %f E6 %f E12 %f\n", a->name, a->serial, sq - oq, s6 - o6,
                        s12 - o12);
            ORVAfprintf(op, "Vnonbon external %s %d Eq %f E6 %f E12 %f\n", a->name, a->serial, oq, o6, o12);
            ORVAfprintf(op, "Vnonbon total    %s %d Eq %f E6 %f E12 %f\n", a->name, a->serial, sq, s6, s12);
        }
        *V += sq + s6 + s12;
        tin += (sq - oq) + (s6 - o6) + (s12 - o12);
        tout += oq + o6 + o12;
        tall += sq + s6 + s12;
    }
    ORVAfprintf(op, " Vnonbon total internal %f \n", tin);
    ORVAfprintf(op, " Vnonbon total external %f \n", tout);
    ORVAfprintf(op, " Vnonbon total          %f \n", tall);
    return 1;
}

int a_nonbon(float* V, double lambda, int ilow, int ihigh, FILE* op) {
    return nonbon_analysis(V, lambda, ilow, ihigh, op, false);
}
