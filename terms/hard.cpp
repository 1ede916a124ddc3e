// Hard-shell repulsion.
//
// Pairs (A, B) with A before B in the list; B in list order, and for each B
// its partners A in list order, so the sums take their terms in the order
// of the plain double loop. A cell grid of 4 A cells finds the candidates.
#include "terms/hard.h"

#include <algorithm>
#include <cmath>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "host/host.h"
#include "terms/nonbon_pair.h"

namespace {
constexpr float BOX = 4.0f;

struct hard_pair {
    float r2, vx, vy, vz, g, e;
};

// One pair that passed: the earlier atom's index and what the pair gives,
// up to three values that the taking side adds in its own order.
struct pair_out {
    int A;
    float v[3];
};

// The scratch of one thread: the exclusion weights of the row in hand (1
// but for the row atom's excluded partners) and its candidate partners.
struct row_scratch {
    work_array<float> weight;
    work_array<int> cand;
};

// What the walk shares with every row.
struct hard_walk {
    nonbon_atoms at;
    atom_lookup lookup;
    work_array<float> tx, ty, tz;
    cell_grid grid;
    cell_grid::result g;
    float C, l;
    bool moved;
};

// The pairs (A, B) of row B, A in list order, that pass the box and are
// repulsive, into out through pair(p, values); false when out of memory.
template <class Pair>
bool row_pairs(const hard_walk& w, int B, row_scratch& s, Pair pair, work_array<pair_out>& out) {
    const nonbon_atoms& at = w.at;
    const float l = w.l;
    const bool moved = w.moved;
    out.size = 0;
    const orvaATOM* ab = at.atom[B];
    int skip[NEXCLUDE];
    int nskip = 0;
    for (int k = 0; k < ab->dontuse && k < NEXCLUDE; k++) {
        const int j = w.lookup.find(a_excluded(ab, k));
        if (j >= 0) {
            s.weight[j] = 0.0f;
            skip[nskip++] = j;
        }
    }
    s.cand.size = 0;
    bool ok = true;
    if (w.g == cell_grid::built) {
        w.grid.for_neighbour_cells(B, [&](int b, int end) {
            for (int c = b; c < end; c++) {
                const int A = w.grid.members[c];
                if (A < B && !s.cand.push(A)) ok = false;
            }
        });
        std::sort(s.cand.data, s.cand.data + s.cand.size);
    } else {
        for (int A = 0; A < B; A++) ok = ok && s.cand.push(A);
    }
    for (std::size_t c = 0; ok && c < s.cand.size; c++) {
        const int A = static_cast<int>(s.cand[c]);
        if (s.weight[A] == 0.0f) continue;
        hard_pair p;
        p.vx = moved ? (at.x[B] - at.x[A]) + l * (at.dx[B] - at.dx[A]) : at.x[B] - at.x[A];
        if (p.vx > BOX || p.vx < -BOX) continue;
        p.vy = moved ? (at.y[B] - at.y[A]) + l * (at.dy[B] - at.dy[A]) : at.y[B] - at.y[A];
        if (p.vy > BOX || p.vy < -BOX) continue;
        p.vz = moved ? (at.z[B] - at.z[A]) + l * (at.dz[B] - at.dz[A]) : at.z[B] - at.z[A];
        if (p.vz > BOX || p.vz < -BOX) continue;
        p.r2 = p.vx * p.vx + p.vy * p.vy + p.vz * p.vz;
        const float r2 = p.r2 < 1.0f ? 1.0f : p.r2;
        const float r = std::sqrt(r2);
        const float r6 = r2 * r2 * r2;
        const float r12 = r6 * r6;
        const float C = w.C;
        const float qq = C * at.q[A] * at.q[B], aa = at.a[A] * at.a[B], bb = at.b[A] * at.b[B];
        p.g = -qq / r2 + 6.0f * aa / (r6 * r) - 12.0f * bb / (r12 * r);
        if (!(p.g < 0.0f)) continue;
        p.e = qq / r - aa / r6 + bb / r12;
        pair_out o;
        o.A = A;
        if (!pair(p, o.v)) continue;
        if (!out.push(o)) ok = false;
    }
    for (int k = 0; k < nskip; k++) s.weight[skip[k]] = 1.0f;
    return ok;
}

// The walk shared by both routines: pair(p, values) forms what a pair gives
// (false: nothing), take(A, B, values) adds it, B in list order and A before
// B in list order, so the sums take their terms in the order of the plain
// double loop. On more than one thread the rows are formed in blocks on the
// others; the calling thread takes each block in row order and serves the
// window messages, one call per row. 0 when the work memory cannot be had (after a report naming
// `who`).
template <class Pair, class Take>
int walk_pairs(float l, const char* who, Pair pair, Take take) {
    hard_walk w;
    w.C = coulomb_factor(nonbon_dielectric());
    w.l = l;
    const std::size_t m = static_cast<std::size_t>(a_number());
    if (m < 2) return 1;
    if (!w.at.fill() || !w.lookup.make(w.at) || !w.tx.resize(m) || !w.ty.resize(m) || !w.tz.resize(m)) {
        aaerror(who);
        return 0;
    }
    const nonbon_atoms& at = w.at;
    w.moved = l > 0.0f;
    float big = 0.0f;
    for (int k = 0; k < at.n; k++) {
        w.tx[k] = w.moved ? at.x[k] + l * at.dx[k] : at.x[k];
        w.ty[k] = w.moved ? at.y[k] + l * at.dy[k] : at.y[k];
        w.tz[k] = w.moved ? at.z[k] + l * at.dz[k] : at.z[k];
        big = std::max({big, std::fabs(w.tx[k]), std::fabs(w.ty[k]), std::fabs(w.tz[k])});
    }
    // The margin covers the rounding between the trial positions and the
    // pair differences formed below.
    w.g = w.grid.build(w.tx.data, w.ty.data, w.tz.data, at.n, BOX + 1e-5f * (1.0f + big));
    int threads = 1;
#ifdef _OPENMP
    threads = omp_get_max_threads();
#endif
    // One thread, or a model too small to be worth waking the threads for,
    // takes each row as it is formed.
    if (threads == 1 || at.n < 128) {
        row_scratch s;
        work_array<pair_out> o;
        if (!s.weight.resize(m)) {
            aaerror(who);
            return 0;
        }
        for (std::size_t k = 0; k < m; k++) s.weight[k] = 1.0f;
        for (int B = 1; B < at.n; B++) {
            BE_NICE();
            if (!row_pairs(w, B, s, pair, o)) {
                aaerror(who);
                return 0;
            }
            for (std::size_t c = 0; c < o.size; c++) take(at.atom[o[c].A], at.atom[B], o[c].v);
        }
        return 1;
    }
    // Rows 1 .. n-1 in blocks; while the other threads form block k, the
    // calling thread takes block k - 1 from the other half of the buffers.
    constexpr int block_rows = 512;
    const int blocks = (at.n - 1 + block_rows - 1) / block_rows;
    work_array<pair_out> rows[2 * block_rows];
    bool failed = false;
#pragma omp parallel
    {
        row_scratch s;
        const bool mine = s.weight.resize(m);
        for (std::size_t k = 0; mine && k < m; k++) s.weight[k] = 1.0f;
        for (int k = 0; k <= blocks; k++) {
#pragma omp barrier
#pragma omp master
            if (k > 0) {
                bool stop;
#pragma omp atomic read
                stop = failed;
                const int first = 1 + (k - 1) * block_rows, last = std::min(at.n, first + block_rows);
                const work_array<pair_out>* buf = rows + ((k - 1) % 2) * block_rows;
                for (int B = first; B < last && !stop; B++) {
                    BE_NICE();
                    const work_array<pair_out>& o = buf[B - first];
                    for (std::size_t c = 0; c < o.size; c++) take(at.atom[o[c].A], at.atom[B], o[c].v);
                }
            }
            if (k < blocks) {
                const int first = 1 + k * block_rows, last = std::min(at.n, first + block_rows);
                work_array<pair_out>* buf = rows + (k % 2) * block_rows;
#pragma omp for schedule(dynamic, 4) nowait
                for (int B = first; B < last; B++)
                    if (!mine || !row_pairs(w, B, s, pair, buf[B - first])) {
#pragma omp atomic write
                        failed = true;
                    }
            }
        }
    }
    if (failed) {
        aaerror(who);
        return 0;
    }
    return 1;
}
}  // namespace

int v_hard(float* V, double lambda) {
    return walk_pairs(
        static_cast<float>(lambda), "cannot allocate memory in v_hard",
        [](const hard_pair& p, float* v) {
            v[0] = p.e;
            return true;
        },
        [&](orvaATOM*, orvaATOM*, const float* v) { *V += v[0]; });
}

int f_hard(double lambda) {
    return walk_pairs(
        static_cast<float>(lambda), "cannot allocate memory in f_hard",
        [](const hard_pair& p, float* v) {
            if (p.r2 < 1e-5f) return false;
            const float s = std::sqrt(p.r2);
            const float ux = p.vx / s, uy = p.vy / s, uz = p.vz / s;
            v[0] = p.g * ux;
            v[1] = p.g * uy;
            v[2] = p.g * uz;
            return true;
        },
        [](orvaATOM* A, orvaATOM* B, const float* v) {
            B->fx -= v[0];
            B->fy -= v[1];
            B->fz -= v[2];
            A->fx += v[0];
            A->fy += v[1];
            A->fz += v[2];
        });
}
