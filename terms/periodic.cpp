// Periodic-box non-bonded term. Every call walks all pairs: atom i in list
// order with every atom before it and with itself. The pairs are formed on
// all threads and summed on the calling one in that order.
#include "terms/periodic.h"

#include <algorithm>
#include <cmath>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "core/variable.h"
#include "host/host.h"
#include "terms/angles.h"
#include "terms/bonds.h"
#include "terms/nonbon_pair.h"
#include "terms/work_array.h"

namespace {
constexpr int MPARTNER = 10;

struct box {
    float L[3];
    float cutoff;
};

// The box of the settings; false after the four boxes of an undefined cell.
bool read_box(box& b) {
    float cutoff = get_f_variable("cutoff");
    b.L[0] = get_f_variable("acell");
    b.L[1] = get_f_variable("bcell");
    b.L[2] = get_f_variable("ccell");
    if (b.L[0] < 1.0f || b.L[1] < 1.0f || b.L[2] < 1.0f) {
        aaerror("periodic - unit cell must be defined ");
        aaerror("use setf acell <value(>1.)> ");
        aaerror("use setf bcell <value(>1.)> ");
        aaerror("use setf ccell <value(>1.)> ");
        return false;
    }
    b.cutoff = cutoff < 1.0f ? 1e10f : cutoff;
    return true;
}

// The minimum image of d on an axis of length L, in (-L/2, L/2]. Stepping by
// whole cells as long as that changes d; a difference that stepping cannot
// bring into the cell (not finite, or too large for single precision) gives
// false and the pair is passed over.
bool minimum_image(float& d, float L) {
    if (!std::isfinite(d)) return false;
    for (int step = 0; d < 0.0f; step++) {
        if (step == 64) {
            d -= L * std::floor(d / L);
            if (d < 0.0f) return false;
            break;
        }
        const float before = d;
        d += L;
        if (d == before) return false;
    }
    for (int step = 0; d > L; step++) {
        if (step == 64) {
            d -= L * std::floor(d / L);
            if (d > L || d < 0.0f) return false;
            break;
        }
        const float before = d;
        d -= L;
        if (d == before) return false;
    }
    if (d > 0.5f * L) d -= L;
    return true;
}

// The image of a special pair: one cell along the axis, the side whose
// whole part is not the larger.
float displaced_image(float d, float L) {
    const float up = d + L, down = d - L;
    return std::fabs(std::trunc(up)) > std::fabs(std::trunc(down)) ? down : up;
}

// One pair inside the box: the partner's index and what the pair gives,
// three values that the taking side adds in its own order.
struct pair_out {
    int j;
    float v[3];
};

// The pairs of row i (ai with every atom before it and with itself) inside
// the box, in partner order, each handed to emit(j, values).
template <class Pair, class Emit>
void row_pairs(orvaATOM* const* atoms, int i, float l, const box& b, Pair pair, Emit emit) {
    orvaATOM* bonded[MPARTNER];
    orvaATOM* angled[MPARTNER];
    orvaATOM* ai = atoms[i];
    int nb = 0, na = 0;
    get_bond(ai, bonded, MPARTNER, &nb);
    get_angle(ai, angled, MPARTNER, &na);
    const float pix = ai->x + l * ai->dx, piy = ai->y + l * ai->dy, piz = ai->z + l * ai->dz;
    for (int j = 0; j <= i; j++) {
        const orvaATOM* aj = atoms[j];
        bool special = aj == ai;
        for (int k = 0; k < nb && !special; k++) special = bonded[k] == aj;
        for (int k = 0; k < na && !special; k++) special = angled[k] == aj;
        float d[3] = {pix - (aj->x + l * aj->dx), piy - (aj->y + l * aj->dy), piz - (aj->z + l * aj->dz)};
        bool inside = true;
        for (int axis = 0; axis < 3 && inside; axis++) {
            if (special)
                d[axis] = displaced_image(d[axis], b.L[axis]);
            else if (!minimum_image(d[axis], b.L[axis]))
                inside = false;
            inside = inside && !(d[axis] > b.cutoff || d[axis] < -b.cutoff);
        }
        if (!inside) continue;
        float r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        if (r2 < 1.0f) r2 = 1.0f;
        const float r = std::sqrt(r2);
        const float r6 = r2 * r2 * r2;
        float v[3];
        pair(ai, aj, d, r2, r, r6, v);
        emit(j, v);
    }
}

// Every pair once: atom i in list order, each with the atoms up to itself,
// take(ai, aj, values) in that order. On more than one thread the rows are
// formed in blocks on the others into a buffer, and the calling thread takes
// each block row by row and pair by pair, so every sum takes its terms in
// the order of the plain double loop. 0 when the box is undefined or the memory cannot be had
// (reported as `who`).
template <class Pair, class Take>
int walk(double lambda, const char* who, Pair pair, Take take) {
    const float l = static_cast<float>(lambda);
    box b;
    if (!read_box(b)) return 0;
    work_array<orvaATOM*> atoms;
    for (orvaATOM* a : all_atoms())
        if (!atoms.push(a)) {
            aaerror(who);
            return 0;
        }
    const int n = static_cast<int>(atoms.size);
    int threads = 1;
#ifdef _OPENMP
    threads = omp_get_max_threads();
#endif
    // One thread, or a model too small to be worth waking the threads for,
    // takes each pair as it is formed.
    if (threads == 1 || static_cast<double>(n) * (n + 1) < 2.0 * 8192) {
        for (int i = 0; i < n; i++) {
            orvaATOM* ai = atoms[static_cast<std::size_t>(i)];
            row_pairs(atoms.data, i, l, b, pair,
                      [&](int j, const float* v) { take(ai, atoms[static_cast<std::size_t>(j)], v); });
        }
        return 1;
    }
    // A block holds rows up to about this many candidate pairs.
    // Blocks of whole rows, each of about this many candidate pairs at most
    // (row i has i + 1); bound holds the first row of each block, then n.
    constexpr std::size_t block_pairs = std::size_t{1} << 17;
    auto before = [](int i) { return static_cast<std::size_t>(i) * (static_cast<std::size_t>(i) + 1) / 2; };
    work_array<int> bound;
    work_array<pair_out> out[2];
    work_array<int> count;
    std::size_t widest = 0;
    bool ok = bound.push(0) && count.resize(static_cast<std::size_t>(n));
    for (int first = 0; ok && first < n;) {
        int last = first + 1;
        while (last < n && before(last + 1) - before(first) <= block_pairs) last++;
        widest = std::max(widest, before(last) - before(first));
        ok = bound.push(last);
        first = last;
    }
    if (!ok || !out[0].resize(widest) || !out[1].resize(widest)) {
        aaerror(who);
        return 0;
    }
    const int blocks = static_cast<int>(bound.size) - 1;
    // While the other threads form block k, the calling thread takes block
    // k - 1 from the other buffer.
#pragma omp parallel
    for (int k = 0; k <= blocks; k++) {
#pragma omp barrier
#pragma omp master
        if (k > 0) {
            const int first = bound[static_cast<std::size_t>(k - 1)], last = bound[static_cast<std::size_t>(k)];
            const pair_out* buf = out[(k - 1) % 2].data;
            for (int i = first; i < last; i++) {
                orvaATOM* ai = atoms[static_cast<std::size_t>(i)];
                const pair_out* o = buf + (before(i) - before(first));
                for (int c = 0; c < count[i]; c++) take(ai, atoms[static_cast<std::size_t>(o[c].j)], o[c].v);
            }
        }
        if (k < blocks) {
            const int first = bound[static_cast<std::size_t>(k)], last = bound[static_cast<std::size_t>(k + 1)];
            pair_out* buf = out[k % 2].data;
#pragma omp for schedule(dynamic, 2) nowait
            for (int i = first; i < last; i++) {
                pair_out* o = buf + (before(i) - before(first));
                int m = 0;
                row_pairs(atoms.data, i, l, b, pair, [&](int j, const float* v) {
                    o[m].j = j;
                    o[m].v[0] = v[0];
                    o[m].v[1] = v[1];
                    o[m].v[2] = v[2];
                    m++;
                });
                count[i] = m;
            }
        }
    }
    return 1;
}
}  // namespace

int v_periodic(float* V, double lambda) {
    return walk(
        lambda, "cannot allocate memory in v_periodic",
        [](const orvaATOM* ai, const orvaATOM* aj, const float*, float, float r, float r6, float* v) {
            v[0] = static_cast<float>(COULOMB_KCAL) * ai->q * aj->q / r;
            v[1] = ai->a * aj->a / r6;
            v[2] = (ai->b * aj->b / r6) / r6;
        },
        [&](const orvaATOM*, const orvaATOM*, const float* v) {
            *V += v[0];
            *V -= v[1];
            *V += v[2];
        });
}

int f_periodic(double lambda) {
    return walk(
        lambda, "cannot allocate memory in f_periodic",
        [](const orvaATOM* ai, const orvaATOM* aj, const float* d, float r2, float r, float r6, float* v) {
            const float G = -static_cast<float>(COULOMB_KCAL) * ai->q * aj->q / r2 +
                            (6.0f * ai->a * aj->a - 12.0f * ai->b * aj->b / r6) / (r6 * r);
            const float ux = d[0] / r, uy = d[1] / r, uz = d[2] / r;
            v[0] = G * ux;
            v[1] = G * uy;
            v[2] = G * uz;
        },
        [](orvaATOM* ai, orvaATOM* aj, const float* v) {
            ai->fx -= v[0];
            ai->fy -= v[1];
            ai->fz -= v[2];
            aj->fx += v[0];
            aj->fy += v[1];
            aj->fz += v[2];
        });
}
