// The genetic search. Member s holds atom i (list order) at s N + i. The
// fitness of a member is vmax - value; cumvalue holds its running sum over
// the members, normalised to end at 1, and a uniform draw r picks the first
// member s with cumvalue[s-1] < r < cumvalue[s] (roulette).
#include "methods/gene.h"

#include <cmath>

#include "core/atoms.h"
#include "core/random.h"
#include "host/host.h"
#include "methods/method_common.h"
#include "methods/optimist.h"

namespace {
// The roulette pick for r among members 1..ndeep-1, or -1 when no interval
// holds r.
int roulette(const float* cumvalue, int ndeep, float r) {
    for (int s = 1; s < ndeep; s++)
        if (cumvalue[s - 1] < r && r < cumvalue[s]) return s;
    return -1;
}
}  // namespace

void gene(FILE* op, energy_routine* vfs, force_routine* ffs, int nfs, int nstep, int ndeep, double sigma,
          double target, int nos) {
    const int N = a_number();
    if (N < 1) {
        aaerror(" no atoms defined ?\n");
        return;
    }
    if (ndeep < 1) return;  // no member, nothing to place
    const size_t size = static_cast<size_t>(ndeep) * static_cast<size_t>(N);
    work_array<float> xvs, yvs, zvs, value, cumvalue;
    if (!(xvs.resize(size) && yvs.resize(size) && zvs.resize(size) && value.resize(static_cast<size_t>(ndeep)) &&
          cumvalue.resize(static_cast<size_t>(ndeep)))) {
        aaerror(" cannot allocate memory in gene\n");
        ORVA_exit();
    }
    const float sig = static_cast<float>(sigma);
    const float tgt = static_cast<float>(target);

    // Runs of consecutive atoms share one shift; a new run starts after an
    // atom with probability 0.1, and a run may go on into the next member.
    float xt = sig * randg(), yt = sig * randg(), zt = sig * randg();
    for (size_t e = 0; e < size; e++) {
        xvs[e] = xt;
        yvs[e] = yt;
        zvs[e] = zt;
        if (randf() < 0.1f) {
            xt = sig * randg();
            yt = sig * randg();
            zt = sig * randg();
        }
    }
    int i = 0;
    for (orvaATOM* a : all_atoms()) {
        for (int s = 0; s < ndeep; s++) {
            const size_t e = static_cast<size_t>(s) * N + i;
            if (a->active) {
                xvs[e] += a->x;
                yvs[e] += a->y;
                zvs[e] += a->z;
            } else {
                xvs[e] = a->x;
                yvs[e] = a->y;
                zvs[e] = a->z;
            }
        }
        i++;
    }
    auto place = [&](int s) {
        size_t e = static_cast<size_t>(s) * N;
        for (orvaATOM* a : all_atoms()) {
            a->x = xvs[e];
            a->y = yvs[e];
            a->z = zvs[e];
            e++;
        }
    };
    auto keep = [&](int s) {
        size_t e = static_cast<size_t>(s) * N;
        for (orvaATOM* a : all_atoms()) {
            xvs[e] = a->x;
            yvs[e] = a->y;
            zvs[e] = a->z;
            e++;
        }
    };
    for (int s = 0; s < ndeep; s++) {
        place(s);
        value[s] = table_energy(vfs, nfs, 0.0, false);
        ORVAfprintf(op, " Genetic initialization %d to %f\n", s, value[s]);
    }

    const bool in_turn_possible = nos > 0;
    for (int l = 0; l < nstep; l++) {
        int thebest = 0, theworst = 0;
        float vmin = value[0], vmax = value[0], mean = 0.0f, sq = 0.0f;
        for (int s = 0; s < ndeep; s++) {
            if (value[s] < vmin) {
                vmin = value[s];
                thebest = s;
            }
            if (value[s] > vmax) {
                vmax = value[s];
                theworst = s;
            }
            mean += value[s];
            sq += value[s] * value[s];
        }
        mean /= ndeep;
        const float sigo = std::sqrt(sq / ndeep - mean * mean);
        if (sigo < tgt) break;

        float X = 0.0f;
        for (int s = 0; s < ndeep; s++) {
            X += vmax - value[s];
            cumvalue[s] = X;
        }
        if (X <= 0.0001f) break;
        for (int s = 0; s < ndeep; s++) cumvalue[s] /= X;

        // The first ndeep generations with relaxation breed from each member in turn.
        const bool in_turn = in_turn_possible && l < ndeep;
        int parent = roulette(cumvalue.data, ndeep, randf());
        if (parent < 0) parent = 0;
        if (in_turn) parent = l;
        int e = 0;
        for (orvaATOM* a : all_atoms()) {
            if (randf() < 2.0 / N) {
                const float r2 = randf();
                if (r2 < cumvalue[0]) {
                    parent = 0;
                } else {
                    const int s = roulette(cumvalue.data, ndeep, r2);
                    if (s >= 0) parent = s;
                }
                if (in_turn) parent = l;
            }
            const size_t at = static_cast<size_t>(parent) * N + e;
            a->x = xvs[at];
            a->y = yvs[at];
            a->z = zvs[at];
            e++;
        }

        cngdel(vfs, ffs, nfs, nos, nos, 0.0, 0);
        const float x = table_energy(vfs, nfs, 0.0, false);
        ORVAfprintf(op, " genetic> %f %f %f\n", value[theworst], x, value[thebest]);
        if (x < vmax) {
            value[theworst] = x;
            keep(theworst);
        }
    }

    int best = 0;
    for (int s = 1; s < ndeep; s++)
        if (value[s] < value[best]) best = s;
    place(best);
}
