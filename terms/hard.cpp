// Hard-shell repulsion.
//
// Pairs (A, B) with A before B in the list, found by a cell grid of 4 A
// cells; each pair's box test, derivative and energy in single precision as
// the term defines them, so that the pairs that count are the definition's.
// Each atom B with its partners A is a stretch of fixed order: its energy a
// float sum over the row, one double per row, the rows added in list order;
// its forces summed in 64-bit fixed point (terms/force_sum.h), so that any
// split of the rows over threads gives the same bits. A call the fixed point
// cannot hold is computed again on one thread with float sums in the plain
// loop's order. The rows go in blocks; between blocks the calling thread
// serves the window messages, one call per row.
#include "terms/hard.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "host/host.h"
#include "host/threads.h"
#include "terms/force_sum.h"
#include "terms/nonbon_pair.h"

namespace {
constexpr float BOX = 4.0f;

struct hard_pair {
    float r2, vx, vy, vz, g, e;
};

// The scratch of one thread: the exclusion weights of the row in hand (1
// but for the row atom's excluded partners) and its candidate partners.
struct row_scratch {
    work_array<float> weight;
    work_array<int> cand;
    work_array<int> named;  // per atom: the rows that added to it as a partner
    bool ready(std::size_t m) {
        if (weight.size == m && named.size == m) return true;
        if (!weight.resize(m) || !named.resize(m)) return false;
        for (std::size_t k = 0; k < m; k++) weight[k] = 1.0f;
        return true;
    }
};

// What the walk shares with every row, and what it keeps from call to call
// (only memory: everything is rebuilt at every call).
struct hard_walk {
    nonbon_atoms at;
    atom_lookup lookup;
    work_array<float> tx, ty, tz;
    cell_grid grid;
    cell_grid::result g = cell_grid::not_finite;
    float C = 0.0f, l = 0.0f;
    bool moved = false;
    work_array<double> row_energy;
    fixed_buffers sums;
    work_array<float> float_sums;
    std::unique_ptr<row_scratch[]> scratch;
    int nscratch = 0;
};

hard_walk& walk_state() {
    static hard_walk w;
    return w;
}

// The pairs (A, B) of row B, A in list order, that pass the box and are
// repulsive, each handed to visit(A, pair); false when out of memory.
template <class Visit>
bool row_pairs(const hard_walk& w, int B, row_scratch& s, Visit visit) {
    const nonbon_atoms& at = w.at;
    const float l = w.l;
    const bool moved = w.moved;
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
        visit(A, p);
    }
    for (int k = 0; k < nskip; k++) s.weight[skip[k]] = 1.0f;
    return ok;
}

// The pair force on B (A takes its negative): g along the true
// separation; false for coincident atoms, which add no force.
inline bool pair_force(const hard_pair& p, float f[3]) {
    if (p.r2 < 1e-5f) return false;
    const float s = std::sqrt(p.r2);
    f[0] = -(p.g * (p.vx / s));
    f[1] = -(p.g * (p.vy / s));
    f[2] = -(p.g * (p.vz / s));
    return true;
}

// Reads the atoms and builds the grid; the threads of the call, or 0 when
// the memory cannot be had.
int start(hard_walk& w, float l) {
    w.C = coulomb_factor(nonbon_dielectric());
    w.l = l;
    if (!w.at.fill() || !w.lookup.make(w.at)) return 0;
    const std::size_t m = static_cast<std::size_t>(w.at.n);
    if (!w.tx.resize(m) || !w.ty.resize(m) || !w.tz.resize(m)) return 0;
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
    if (w.g == cell_grid::no_memory) return 0;
    const int threads = threads_for(thread_job::hard_rows, at.n);
    if (w.nscratch < threads) {
        w.scratch.reset(new (std::nothrow) row_scratch[threads]);
        w.nscratch = w.scratch ? threads : 0;
        if (!w.scratch) return 0;
    }
    for (int t = 0; t < threads; t++)
        if (!w.scratch[t].ready(m)) return 0;
    return threads;
}

// Rows 1 .. n-1 in blocks: each block's rows on `threads` threads, row(B,
// scratch) for each (false: out of memory), then the window messages of the
// block's rows on the calling thread. false when out of memory.
template <class Row>
bool in_blocks(const hard_walk& w, int threads, Row row) {
    constexpr int block_rows = 2048;
    bool failed = false;
    for (int first = 1; first < w.at.n && !failed; first += block_rows) {
        const int last = std::min(w.at.n, first + block_rows);
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(dynamic, 16)
        for (int B = first; B < last; B++)
            if (!row(B, w.scratch[thread_index()])) {
#pragma omp atomic write
                failed = true;
            }
        for (int B = first; B < last; B++) BE_NICE();
    }
    return !failed;
}
}  // namespace

int v_hard(float* V, double lambda) {
    hard_walk& w = walk_state();
    if (a_number() < 2) return 1;
    const int threads = start(w, static_cast<float>(lambda));
    if (!threads || !w.row_energy.resize(static_cast<std::size_t>(w.at.n))) {
        aaerror("cannot allocate memory in v_hard");
        return 0;
    }
    w.row_energy[0] = 0.0;
    const bool ok = in_blocks(w, threads, [&](int B, row_scratch& s) {
        float e = 0.0f;
        const bool fine = row_pairs(w, B, s, [&](int, const hard_pair& p) { e += p.e; });
        w.row_energy[B] = static_cast<double>(e);
        return fine;
    });
    if (!ok) {
        aaerror("cannot allocate memory in v_hard");
        return 0;
    }
    double sum = 0.0;
    for (int B = 1; B < w.at.n; B++) sum += w.row_energy[B];
    *V = static_cast<float>(static_cast<double>(*V) + sum);
    return 1;
}

int f_hard(double lambda) {
    hard_walk& w = walk_state();
    if (a_number() < 2) return 1;
    const char* who = "cannot allocate memory in f_hard";
    const int threads = start(w, static_cast<float>(lambda));
    const std::size_t m = static_cast<std::size_t>(w.at.n);
    if (!threads || !w.sums.prepare(3 * m, threads)) {
        aaerror(who);
        return 0;
    }
    const float scale = static_cast<float>(FIXED_ONE);
    work_array<fixed_guard> guards;
    if (!guards.resize(static_cast<std::size_t>(threads))) {
        aaerror(who);
        return 0;
    }
    for (int t = 0; t < threads; t++) {
        w.sums.claim(t, 0, 3 * m);
        guards[t] = fixed_guard{};
        row_scratch& s = w.scratch[t];
        for (std::size_t k = 0; k < m; k++) s.named[k] = 0;
    }
    // Row B: B's own sums in float, one fixed-point value an axis; each
    // partner's share a value of its own.
    const bool ok = in_blocks(w, threads, [&](int B, row_scratch& s) {
        const int t = thread_index();
        std::int64_t* mine = w.sums.buffer[t].data;
        fixed_guard& g = guards[t];
        float own[3] = {0.0f, 0.0f, 0.0f};
        const bool fine = row_pairs(w, B, s, [&](int A, const hard_pair& p) {
            float f[3];
            if (!pair_force(p, f)) return;
            s.named[A]++;
            for (int a = 0; a < 3; a++) {
                own[a] += f[a];
                const float v = -f[a] * scale;
                g.see(v);
                mine[3 * static_cast<std::size_t>(A) + a] += fixed_round(v);
            }
        });
        for (int a = 0; a < 3; a++) {
            const float v = own[a] * scale;
            g.see(v);
            mine[3 * static_cast<std::size_t>(B) + a] += fixed_round(v);
        }
        return fine;
    });
    if (!ok) {
        aaerror(who);
        return 0;
    }
    // Each sum takes one value from its own row and one from each row that
    // names its atom as a partner.
    long most = 0;
    for (std::size_t k = 0; k < m; k++) {
        long named = 1;
        for (int t = 0; t < threads; t++) named += w.scratch[t].named[k];
        most = std::max(most, named);
    }
    for (int t = 0; t < threads; t++) w.sums.report(t, guards[t]);
    if (w.sums.fits(fixed_limit(most) * scale)) {
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
        for (int k = 0; k < w.at.n; k++) {
            orvaATOM* a = w.at.atom[k];
            a->fx += fixed_to_float(w.sums.total(3 * static_cast<std::size_t>(k)));
            a->fy += fixed_to_float(w.sums.total(3 * static_cast<std::size_t>(k) + 1));
            a->fz += fixed_to_float(w.sums.total(3 * static_cast<std::size_t>(k) + 2));
        }
        return 1;
    }
    // A force too large for the fixed point, or not finite: the call again
    // on one thread, each pair's force added to both atoms in the plain
    // loop's order.
    row_scratch& s = w.scratch[0];
    for (int B = 1; B < w.at.n; B++) {
        orvaATOM* b = w.at.atom[B];
        const bool fine = row_pairs(w, B, s, [&](int A, const hard_pair& p) {
            float f[3];
            if (!pair_force(p, f)) return;
            orvaATOM* a = w.at.atom[A];
            b->fx += f[0];
            b->fy += f[1];
            b->fz += f[2];
            a->fx -= f[0];
            a->fy -= f[1];
            a->fz -= f[2];
        });
        if (!fine) {
            aaerror(who);
            return 0;
        }
    }
    return 1;
}
