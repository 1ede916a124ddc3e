// Cutoff pair list and the damped Coulomb-6-12 energy and forces on it.
//
// The list is rebuilt from the current positions when the atom count or the
// cutoff changed, or after it has served `nbstep` calls; atom movement in
// between is not looked at. A build finds the partners through a grid of
// cells half the cutoff wide (O(N)) and writes each block in list order, so
// the list and every sum over it are those of a search over all earlier atoms.
//
// Threads (OpenMP; all hardware threads unless OMP_NUM_THREADS limits them)
// never change a bit of the results: every float sum is formed in the order
// of the one-thread loop. The forces of an atom are its value on entry, then
// its own block's pair forces subtracted in block order, then the pair forces
// of the later blocks that list it added in block order; with several threads
// the first two are one pass over the blocks and the last a second pass over
// the atoms, which recomputes each pair in the same roles from a transposed
// list. The first pass hands out runs of consecutive blocks, one a thread
// with about the same number of pairs each; a run also adds the pair forces
// of its blocks to the partners inside the run, in block order (they are the
// first that those partners receive from later blocks), so the second pass
// recomputes only the pairs between runs, and starts on a run's atoms as soon
// as that run is done. The energy is one chain over the pairs in list order:
// the threads compute the pair energies and the main thread adds them up as
// they come in.
//
// The pair loops are compiled for SSE2, AVX2 and AVX-512 from the same source
// and chosen at run time by what the processor has; the environment variable
// ORVA_SIMD (sse2, avx2 or avx512) asks for a narrower path. This file is
// compiled without contraction into fused multiply-adds, so that every path
// performs the same roundings.
#include "terms/nonbon_pairs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#ifdef _OPENMP
#include <omp.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/variable.h"
#include "host/host.h"
#include "terms/nonbon_pair.h"
#include "terms/nonbon_taylor.h"
#include "terms/vector_path.h"

namespace {
struct list_build_buffers;
struct list_build_buffers_free {
    void operator()(list_build_buffers* b) const;
};

// Everything the term keeps from one call to the next, in one record: the
// stored list and its upkeep, its transpose, the work arrays of the term
// routines and of the build.
// Reached through pair_store(); nonbon_pairs_reset() puts back a fresh one.
struct pair_list_store {
    work_array<int> local;              // the stored list, as atom positions in list order
    work_array<int> block_first;        // per atom: position of its first partner in `local`
    work_array<int> block_count;        // per atom: its number of partners
    work_array<orvaATOM*> local_atoms;  // the same list as atom pointers, made when asked for
    bool local_atoms_made = false;
    // The transposed list: for each atom the later atoms whose blocks list it,
    // ascending; made for the threaded force pass when first needed.
    work_array<int> column_first;  // one entry more than atoms
    work_array<int> column_atoms;
    bool columns_made = false;
    // Work arrays of the term routines, kept from call to call (see pair_work).
    work_array<orvaATOM*> call_atoms;
    work_array<float> call_buf;
    work_array<float> call_energies;  // pair energies in list positions, with threads
    work_array<int> call_done;        // per task of the threaded energy: 1 when its energies are in
    // The upkeep: entries of the list, and the cutoff, atom count and calls
    // served since it was built.
    int lsize = 0;
    float oldcutoff = -1.0f;
    int oldatomnumber = 0;
    int since = 0;

    // The build's buffers, kept from one build to the next (see the list build).
    std::unique_ptr<list_build_buffers, list_build_buffers_free> build;
    // The runs of consecutive blocks of the threaded force pass: the first
    // block of each, then the atom count (`runs` + 1 entries); per run, 1
    // once its first pass is done, and the next atom of its columns to hand
    // out.
    work_array<int> run_start, run_done, run_next;
    int runs = 0;
    int runs_wanted = 0;  // the run count they were made for; 0 after a build
};

pair_list_store& pair_store() {
    static pair_list_store store;
    return store;
}

constexpr int ATOMS_PER_BUILD_THREAD = 1500;

[[noreturn]] void list_memory_failure() {
    aaerror("cannot allocate uselist memory");
    ORVA_exit();
}

int depth_setting() {
    const int depth = get_i_variable("nbdeep");
    return depth < 1 ? 20 : depth;
}

int thread_count() {
#ifdef _OPENMP
    return omp_get_max_threads();
#else
    return 1;
#endif
}

// The threads of the parallel region being run.
int thread_parts() {
#ifdef _OPENMP
    return omp_get_num_threads();
#else
    return 1;
#endif
}

int thread_id() {
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;
#endif
}

// ---------------------------------------------------------------------------
// The pair arithmetic, written once; every vector path compiles it.

struct pair_ctx {
    const float *x, *y, *z, *q, *a, *b;  // trial positions and parameters, list order
    const float* xyzq;                   // the same, four floats an atom: x, y, z, q
    const float* ab00;                   // and a, b, 0, 0
    float C, s, inv_s;
};

// The pairs of one atom are taken in chunks of up to CHUNK, rounded up to a
// whole number of LANES, and computed in three loops: the geometry, then the
// factors derived from the square root and the exponential, then the pair
// terms. Split so, each loop's iterations are short and independent and the
// processor overlaps many of them; every pair still undergoes exactly the
// operations of the formulas below, in their order.
constexpr int CHUNK = 64;
constexpr int LANES = 16;

// A chunk of m pairs computed as whole vectors: the lanes beyond m read the
// entries that follow in the list (the list and its transpose end in LANES
// spare entries) and are dropped.
constexpr int padded(int m) { return (m + LANES - 1) / LANES * LANES; }

// The partners of a chunk, gathered into whole vectors.
struct chunk_data {
    alignas(64) float x[CHUNK];
    alignas(64) float y[CHUNK];
    alignas(64) float z[CHUNK];
    alignas(64) float q[CHUNK];
    alignas(64) float a[CHUNK];
    alignas(64) float b[CHUNK];
};
using gather_fn = void (*)(const pair_ctx&, const int*, int, chunk_data&);

[[gnu::always_inline]] inline void gather_plain(const pair_ctx& c, const int* __restrict idx, int mr,
                                                chunk_data& g) {
    for (int k = 0; k < mr; k++) {
        const int v = idx[k];
        g.x[k] = c.x[v];
        g.y[k] = c.y[v];
        g.z[k] = c.z[v];
        g.q[k] = c.q[v];
        g.a[k] = c.a[v];
        g.b[k] = c.b[v];
    }
}
void gather_sse2(const pair_ctx& c, const int* idx, int mr, chunk_data& g) { gather_plain(c, idx, mr, g); }

#if defined(__x86_64__) || defined(__i386__)
// The four-float records of atoms lo and hi in the two halves of a vector.
__attribute__((target("avx2"), always_inline)) inline __m256 record_pair(const float* base, int lo, int hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + 4 * static_cast<std::ptrdiff_t>(lo))),
                                _mm_loadu_ps(base + 4 * static_cast<std::ptrdiff_t>(hi)), 1);
}

// Eight partners at a time: their four-float records loaded whole and
// transposed into vectors.
__attribute__((target("avx2"))) void gather_avx2(const pair_ctx& c, const int* __restrict idx, int mr,
                                                 chunk_data& g) {
    const float* p = c.xyzq;
    const float* r = c.ab00;
    for (int k = 0; k < mr; k += 8) {
        const int* v = idx + k;
        const __m256 r0 = record_pair(p, v[0], v[4]), r1 = record_pair(p, v[1], v[5]);
        const __m256 r2 = record_pair(p, v[2], v[6]), r3 = record_pair(p, v[3], v[7]);
        const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
        const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
        _mm256_store_ps(g.x + k, _mm256_shuffle_ps(t0, t2, 0x44));
        _mm256_store_ps(g.y + k, _mm256_shuffle_ps(t0, t2, 0xEE));
        _mm256_store_ps(g.z + k, _mm256_shuffle_ps(t1, t3, 0x44));
        _mm256_store_ps(g.q + k, _mm256_shuffle_ps(t1, t3, 0xEE));
        const __m256 s0 = record_pair(r, v[0], v[4]), s1 = record_pair(r, v[1], v[5]);
        const __m256 s2 = record_pair(r, v[2], v[6]), s3 = record_pair(r, v[3], v[7]);
        const __m256 u0 = _mm256_unpacklo_ps(s0, s1), u2 = _mm256_unpacklo_ps(s2, s3);
        _mm256_store_ps(g.a + k, _mm256_shuffle_ps(u0, u2, 0x44));
        _mm256_store_ps(g.b + k, _mm256_shuffle_ps(u0, u2, 0xEE));
    }
}
#endif

// The pair forces g u of a chunk. The atom of the pair (first role) is
// `fixed` and its partners idx[k], or, with ATOM_VARIES, the atoms idx[k]
// and their partner `fixed`. v = atom - partner, r^2 not above 1 taken as 1,
// u = v/r, g the radial derivative of the damped pair energy:
// d/dr (exp(-r/s) Eq) = -exp(-r/s) Eq (1/s + 1/r).
template <bool ATOM_VARIES>
[[gnu::always_inline]] inline void chunk_forces(const pair_ctx& c, int fixed, const chunk_data& g, int mr,
                                                float* __restrict ox, float* __restrict oy,
                                                float* __restrict oz) {
    alignas(64) float tr[CHUNK], tk[CHUNK], te[CHUNK];
    const float fx = c.x[fixed], fy = c.y[fixed], fz = c.z[fixed];
    for (int k0 = 0; k0 < mr; k0 += LANES)
        for (int l = 0; l < LANES; l++) {
            const int k = k0 + l;
            const float vx = ATOM_VARIES ? g.x[k] - fx : fx - g.x[k];
            const float vy = ATOM_VARIES ? g.y[k] - fy : fy - g.y[k];
            const float vz = ATOM_VARIES ? g.z[k] - fz : fz - g.z[k];
            float r2 = vx * vx + vy * vy + vz * vz;
            r2 = r2 <= 1.0f ? 1.0f : r2;
            tr[k] = std::sqrt(r2);
            ox[k] = vx;
            oy[k] = vy;
            oz[k] = vz;
        }
    for (int k0 = 0; k0 < mr; k0 += LANES)
        for (int l = 0; l < LANES; l++) {
            const int k = k0 + l;
            const float r = tr[k];
            tk[k] = 1.0f / r;
            te[k] = exp_vec(-r / c.s);
        }
    const float fq = c.q[fixed], fa = c.a[fixed], fb = c.b[fixed];
    for (int k0 = 0; k0 < mr; k0 += LANES)
        for (int l = 0; l < LANES; l++) {
            const int k = k0 + l;
            const float k1 = tk[k];
            const pair_parts p = ATOM_VARIES ? pair_energy_parts(c.C, g.q[k], fq, g.a[k], fa, g.b[k], fb, k1)
                                             : pair_energy_parts(c.C, fq, g.q[k], fa, g.a[k], fb, g.b[k], k1);
            const float g = -p.eq * te[k] * (c.inv_s + k1) + 6.0f * p.e6 * k1 - 12.0f * p.e12 * k1;
            ox[k] = g * ox[k] * k1;
            oy[k] = g * oy[k] * k1;
            oz[k] = g * oz[k] * k1;
        }
}

// The damped pair energies of atom i with the partners idx[k], r^2 below 2
// taken as 2.
[[gnu::always_inline]] inline void chunk_energies(const pair_ctx& c, int i, const chunk_data& g, int mr,
                                                  float* __restrict e) {
    alignas(64) float tr[CHUNK], tk[CHUNK], te[CHUNK];
    const float xi = c.x[i], yi = c.y[i], zi = c.z[i], qi = c.q[i], ai = c.a[i], bi = c.b[i];
    for (int k0 = 0; k0 < mr; k0 += LANES)
        for (int l = 0; l < LANES; l++) {
            const int k = k0 + l;
            const float vx = g.x[k] - xi, vy = g.y[k] - yi, vz = g.z[k] - zi;
            float r2 = vx * vx + vy * vy + vz * vz;
            r2 = r2 < 2.0f ? 2.0f : r2;
            tr[k] = std::sqrt(r2);
        }
    for (int k0 = 0; k0 < mr; k0 += LANES)
        for (int l = 0; l < LANES; l++) {
            const int k = k0 + l;
            const float r = tr[k];
            tk[k] = 1.0f / r;
            te[k] = exp_vec(-r / c.s);
        }
    for (int k0 = 0; k0 < mr; k0 += LANES)
        for (int l = 0; l < LANES; l++) {
            const int k = k0 + l;
            const pair_parts p = pair_energy_parts(c.C, qi, g.q[k], ai, g.a[k], bi, g.b[k], tk[k]);
            e[k] = te[k] * p.eq - p.e6 + p.e12;
        }
}

// One thread: the block of atom i, its own sums kept in registers (every
// partner comes before it, so nothing aliases), the partners' sums in f.
[[gnu::always_inline]] inline void block_forces(const pair_ctx& c, int i, const int* __restrict partners,
                                                int count, float* __restrict fx, float* __restrict fy,
                                                float* __restrict fz, gather_fn gather) {
    chunk_data g;
    float sx = fx[i], sy = fy[i], sz = fz[i];
    alignas(64) float ox[CHUNK], oy[CHUNK], oz[CHUNK];
    for (int k0 = 0; k0 < count; k0 += CHUNK) {
        const int m = std::min(CHUNK, count - k0);
        const int* __restrict idx = partners + k0;
        gather(c, idx, padded(m), g);
        chunk_forces<false>(c, i, g, padded(m), ox, oy, oz);
        for (int k = 0; k < m; k++) {
            const int j = idx[k];
            sx -= ox[k];
            sy -= oy[k];
            sz -= oz[k];
            fx[j] += ox[k];
            fy[j] += oy[k];
            fz[j] += oz[k];
        }
    }
    fx[i] = sx;
    fy[i] = sy;
    fz[i] = sz;
}

// Threaded first pass: the own chain of atom i, and the partners from `lo`
// on (those in the same run; partners ascend, so they end the block).
[[gnu::always_inline]] inline void block_own_forces(const pair_ctx& c, int i, const int* __restrict partners,
                                                    int count, int lo, float* __restrict fx, float* __restrict fy,
                                                    float* __restrict fz, gather_fn gather) {
    chunk_data g;
    float sx = fx[i], sy = fy[i], sz = fz[i];
    alignas(64) float ox[CHUNK], oy[CHUNK], oz[CHUNK];
    for (int k0 = 0; k0 < count; k0 += CHUNK) {
        const int m = std::min(CHUNK, count - k0);
        const int* __restrict idx = partners + k0;
        gather(c, idx, padded(m), g);
        chunk_forces<false>(c, i, g, padded(m), ox, oy, oz);
        for (int k = 0; k < m; k++) {
            sx -= ox[k];
            sy -= oy[k];
            sz -= oz[k];
        }
        if (idx[m - 1] < lo) continue;
        int k = m - 1;
        while (k > 0 && idx[k - 1] >= lo) k--;
        for (; k < m; k++) {
            const int j = idx[k];
            fx[j] += ox[k];
            fy[j] += oy[k];
            fz[j] += oz[k];
        }
    }
    fx[i] = sx;
    fy[i] = sy;
    fz[i] = sz;
}

// Threaded second pass: atom j as the partner of each later atom that lists
// it, ascending, each pair computed with that atom in the first role.
[[gnu::always_inline]] inline void column_forces(const pair_ctx& c, int j, const int* __restrict later, int count,
                                                 float* __restrict fx, float* __restrict fy, float* __restrict fz,
                                                 gather_fn gather) {
    chunk_data g;
    float sx = fx[j], sy = fy[j], sz = fz[j];
    alignas(64) float ox[CHUNK], oy[CHUNK], oz[CHUNK];
    for (int k0 = 0; k0 < count; k0 += CHUNK) {
        const int m = std::min(CHUNK, count - k0);
        gather(c, later + k0, padded(m), g);
        chunk_forces<true>(c, j, g, padded(m), ox, oy, oz);
        for (int k = 0; k < m; k++) {
            sx += ox[k];
            sy += oy[k];
            sz += oz[k];
        }
    }
    fx[j] = sx;
    fy[j] = sy;
    fz[j] = sz;
}

// One thread: the energies of block i added to sum in block order.
[[gnu::always_inline]] inline float block_energy_sum(const pair_ctx& c, int i, const int* __restrict partners,
                                                     int count, float sum, gather_fn gather) {
    chunk_data g;
    alignas(64) float e[CHUNK];
    for (int k0 = 0; k0 < count; k0 += CHUNK) {
        const int m = std::min(CHUNK, count - k0);
        gather(c, partners + k0, padded(m), g);
        chunk_energies(c, i, g, padded(m), e);
        for (int k = 0; k < m; k++) sum += e[k];
    }
    return sum;
}

// Threads: the energies of block i stored at e.
[[gnu::always_inline]] inline void block_energies(const pair_ctx& c, int i, const int* __restrict partners,
                                                  int count, float* __restrict e, gather_fn gather) {
    chunk_data g;
    alignas(64) float t[CHUNK];
    for (int k0 = 0; k0 < count; k0 += CHUNK) {
        const int m = std::min(CHUNK, count - k0);
        gather(c, partners + k0, padded(m), g);
        chunk_energies(c, i, g, padded(m), t);
        for (int k = 0; k < m; k++) e[k0 + k] = t[k];
    }
}

// The end of the run of the threaded first pass that holds atom j (atom 0
// has no block; the runs start at atom 1).
inline int run_end(const pair_list_store& ps, int j) {
    return j < 1 ? 1 : *std::upper_bound(ps.run_start.data, ps.run_start.data + ps.runs + 1, j);
}

// The loops over blocks, one instance per vector path.
struct kernels {
    void (*forces)(const pair_list_store&, const pair_ctx&, int, int, float*, float*, float*);
    void (*own_forces)(const pair_list_store&, const pair_ctx&, int, int, float*, float*, float*);
    void (*columns)(const pair_list_store&, const pair_ctx&, int, int, float*, float*, float*);
    float (*energy_sum)(const pair_list_store&, const pair_ctx&, int, int, float);
    void (*energies)(const pair_list_store&, const pair_ctx&, int, int, float*);
};

// Atoms [from, to) of each loop over the list and its transpose in ps.
#define ORVA_NONBON_KERNELS(suffix, attr, gather)                                                                \
    attr void forces_##suffix(const pair_list_store& ps, const pair_ctx& c, int from, int to, float* fx,         \
                              float* fy, float* fz) {                                                            \
        for (int i = from; i < to; i++)                                                                          \
            if (ps.block_count[i] > 0)                                                                           \
                block_forces(c, i, ps.local.data + ps.block_first[i], ps.block_count[i], fx, fy, fz, gather);    \
    }                                                                                                            \
    attr void own_forces_##suffix(const pair_list_store& ps, const pair_ctx& c, int from, int to, float* fx,     \
                                  float* fy, float* fz) {                                                        \
        for (int i = from; i < to; i++)                                                                          \
            if (ps.block_count[i] > 0)                                                                           \
                block_own_forces(c, i, ps.local.data + ps.block_first[i], ps.block_count[i], from, fx, fy, fz,   \
                                 gather);                                                                        \
    }                                                                                                            \
    attr void columns_##suffix(const pair_list_store& ps, const pair_ctx& c, int from, int to, float* fx,        \
                               float* fy, float* fz) {                                                           \
        for (int j = from; j < to; j++) {                                                                        \
            const int* col = ps.column_atoms.data;                                                               \
            const int hi = run_end(ps, j), end = ps.column_first[j + 1];                                         \
            /* the pairs with later atoms of its own run came in the first pass */                               \
            const int first = static_cast<int>(std::lower_bound(col + ps.column_first[j], col + end, hi) - col); \
            if (end > first) column_forces(c, j, col + first, end - first, fx, fy, fz, gather);                  \
        }                                                                                                        \
    }                                                                                                            \
    attr float energy_sum_##suffix(const pair_list_store& ps, const pair_ctx& c, int from, int to, float sum) {  \
        for (int i = from; i < to; i++)                                                                          \
            if (ps.block_count[i] > 0)                                                                           \
                sum = block_energy_sum(c, i, ps.local.data + ps.block_first[i], ps.block_count[i], sum, gather); \
        return sum;                                                                                              \
    }                                                                                                            \
    attr void energies_##suffix(const pair_list_store& ps, const pair_ctx& c, int from, int to, float* e) {      \
        for (int i = from; i < to; i++)                                                                          \
            if (ps.block_count[i] > 0)                                                                           \
                block_energies(c, i, ps.local.data + ps.block_first[i], ps.block_count[i],                       \
                               e + ps.block_first[i], gather);                                                   \
    }

ORVA_NONBON_KERNELS(sse2, , gather_sse2)
#if defined(__x86_64__) || defined(__i386__)
ORVA_NONBON_KERNELS(avx2, __attribute__((target("avx2"))), gather_avx2)
ORVA_NONBON_KERNELS(avx512, __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx2"))), gather_avx2)
#endif
#undef ORVA_NONBON_KERNELS

const kernels& kernels_in_use() {
    static const kernels k_sse2{forces_sse2, own_forces_sse2, columns_sse2, energy_sum_sse2, energies_sse2};
#if defined(__x86_64__) || defined(__i386__)
    static const kernels k_avx2{forces_avx2, own_forces_avx2, columns_avx2, energy_sum_avx2, energies_avx2};
    static const kernels k_avx512{forces_avx512, own_forces_avx512, columns_avx512, energy_sum_avx512,
                                  energies_avx512};
    switch (vector_path_in_use()) {
    case vector_path::avx512: return k_avx512;
    case vector_path::avx2: return k_avx2;
    case vector_path::sse2: break;
    }
#endif
    return k_sse2;
}

// ---------------------------------------------------------------------------
// The list build.
//
// The atoms are grouped in cells at least half the cutoff wide. For each
// pair of home cells (neighbours along z), the members of the cells within
// reach of either that come before their last member are the candidates, put
// in list order once for all their atoms (a mark per atom, then a scan of the
// marks in list order). Each home atom then tests the candidates that come
// before it, in that order, so that its partners come out in list order as
// its block wants them; the atoms it excludes are kept out by moving them to
// infinity for its test.

// The home cells taken together: a run of this many cells along z (two
// share most of their candidates).
constexpr int HOME_CELLS = 2;
// Spare entries after the candidates, for reads of whole vectors.
constexpr int CANDIDATE_PAD = 8;

// Cells at least half the cutoff wide, x slowest. The members of a cell
// ascend.
struct list_grid {
    int nx = 0, ny = 0, nz = 0, reach = 2;  // reach: cells searched each way
    work_array<int> start;                  // first member of each cell; one entry more than cells
    work_array<int> members;                // atom positions grouped by cell
    work_array<int> cell_of;                // the cell of each atom
    work_array<int> fill;                   // the next free member slot of each cell, while sorting

    // false when a coordinate is not finite (the caller then tests every pair).
    bool build(const float* x, const float* y, const float* z, int n, float cutoff, int threads) {
        double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        const float* c[3] = {x, y, z};
        // The box on threads: the smallest and largest float of each axis
        // are those of the one-thread walk, whatever the split.
        float flo[3] = {INFINITY, INFINITY, INFINITY}, fhi[3] = {-INFINITY, -INFINITY, -INFINITY};
        bool finite = true;
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static) reduction(min : flo[:3]) \
    reduction(max : fhi[:3]) reduction(&& : finite)
        for (int k = 0; k < n; k++)
            for (int axis = 0; axis < 3; axis++) {
                const float v = c[axis][k];
                finite = finite && std::isfinite(v);
                flo[axis] = std::min(flo[axis], v);
                fhi[axis] = std::max(fhi[axis], v);
            }
        if (!finite) return false;
        for (int axis = 0; axis < 3; axis++) {
            lo[axis] = flo[axis];
            hi[axis] = fhi[axis];
        }
        // The margin covers the rounding of float differences near the cutoff.
        std::int64_t dims[3];
        const double side = grid_side(static_cast<double>(cutoff) * 0.5 * (1.0 + 1e-5) + 1e-30, lo, hi, n, dims);
        // Cells widened for a sparse store may hold every partner one cell away.
        reach = side >= static_cast<double>(cutoff) * (1.0 + 1e-5) ? 1 : 2;
        nx = static_cast<int>(dims[0]);
        ny = static_cast<int>(dims[1]);
        nz = static_cast<int>(dims[2]);
        const std::size_t cells = static_cast<std::size_t>(nx) * ny * nz;
        const std::size_t m = static_cast<std::size_t>(n);
        if (!start.resize(cells + 1) || !members.resize(m) || !cell_of.resize(m) || !fill.resize(cells))
            list_memory_failure();
        const int ny_ = ny, nz_ = nz;
        int* cell = cell_of.data;
        // The cell of a coordinate by a product with the inverse side: its
        // rounding moves a cell boundary by far less than the margin above.
        const double inv = 1.0 / side;
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
        for (int k = 0; k < n; k++) {
            int ci[3];
            for (int axis = 0; axis < 3; axis++) {
                std::int64_t q = static_cast<std::int64_t>((c[axis][k] - lo[axis]) * inv);
                q = q < dims[axis] ? q : dims[axis] - 1;
                ci[axis] = static_cast<int>(q < 0 ? 0 : q);
            }
            cell[k] = (ci[0] * ny_ + ci[1]) * nz_ + ci[2];
        }
        for (std::size_t k = 0; k <= cells; k++) start[k] = 0;
        for (int k = 0; k < n; k++) start[static_cast<std::size_t>(cell[k]) + 1]++;
        for (std::size_t k = 0; k < cells; k++) start[k + 1] += start[k];
        // Counting sort in atom order keeps every cell's members ascending.
        for (std::size_t k = 0; k < cells; k++) fill[k] = start[k];
        for (int k = 0; k < n; k++) members[fill[cell_of[k]]++] = k;
        return true;
    }
    int cells() const { return nx * ny * nz; }
};

// What each thread of a build works in.
struct build_scratch {
    work_array<int> found;           // the blocks this thread found, one after another
    work_array<unsigned char> mark;  // per atom: 1 while a candidate of the home cells, else 0
    work_array<int> cand;            // the home cells' candidates, ascending, then spare entries
    work_array<float> cx, cy, cz;    // their positions
    work_array<int> excluded;        // while reading the atoms: the earlier excluded atoms of a range
};

// The build's buffers, kept from one build to the next.
struct list_build_buffers {
    int threads = 0;
    std::unique_ptr<build_scratch[]> work;  // one per thread
    work_array<float> xyz;                  // x, y, z columns in list order
    work_array<int> position;               // the list position of each atom index, -1 for none
    work_array<int> ex_first, ex_list;      // per atom: the earlier atoms it excludes, one after another
    work_array<std::size_t> ex_base;        // per thread: where its range's exclusions go
    work_array<int> source, offset;         // per atom: the thread buffer holding its partners, and where
    list_grid grid;
    // For the transposed list, per thread: the atoms its counts span, where
    // its columns start, and its counts.
    work_array<int> column_span;
    work_array<std::size_t> column_base;
    int column_threads = 0;
    std::unique_ptr<work_array<int>[]> column_counts;
};
void list_build_buffers_free::operator()(list_build_buffers* b) const { delete b; }

struct list_builder {
    const orvaATOM* const* atom;
    const float *x, *y, *z;
    const int *ex_first, *ex_list;
    const list_grid& grid;
    float c, c2;

    bool excluded(int i, int j) const {
        const orvaATOM* ai = atom[i];
        const orvaATOM* aj = atom[j];
        for (int k = 0; k < ai->dontuse; k++)
            if (ai->excluded[k] == aj->index) return true;
        return false;
    }

    // The candidates of the `cells` home cells from h on along z, whose last
    // member is `last`, into s: ascending, with their positions and spare
    // entries after them. Returns their number, or -1 without memory.
    int candidates(int h, int cells, int last, build_scratch& s) const {
        const int r = grid.reach;
        const int kx = h / (grid.ny * grid.nz), ky = h / grid.nz % grid.ny, kz = h % grid.nz;
        const int z0 = std::max(kz - r, 0), z1 = std::min(kz + cells - 1 + r, grid.nz - 1);
        // The rows of cells within reach: same x and y cell, a run of z cells.
        int from[25], to[25];
        int nrows = 0;
        std::size_t total = 0;
        for (int ax = std::max(kx - r, 0); ax <= std::min(kx + r, grid.nx - 1); ax++)
            for (int ay = std::max(ky - r, 0); ay <= std::min(ky + r, grid.ny - 1); ay++) {
                const int row = (ax * grid.ny + ay) * grid.nz;
                // Cells at the ends of the row with nothing before `last` left out.
                int lo = row + z0, hi = row + z1;
                while (lo <= hi && (grid.start[lo] == grid.start[lo + 1] || grid.members[grid.start[lo]] >= last))
                    lo++;
                while (hi >= lo && (grid.start[hi] == grid.start[hi + 1] || grid.members[grid.start[hi]] >= last))
                    hi--;
                if (lo > hi) continue;
                const int a = grid.start[lo], e = grid.start[hi + 1];
                from[nrows] = a;
                to[nrows++] = e;
                total += static_cast<std::size_t>(e - a);
            }
        if (!s.cand.reserve(total + CANDIDATE_PAD) || !s.cx.reserve(total + CANDIDATE_PAD) ||
            !s.cy.reserve(total + CANDIDATE_PAD) || !s.cz.reserve(total + CANDIDATE_PAD))
            return -1;
        unsigned char* __restrict mark = s.mark.data;
        const int* __restrict members = grid.members.data;
        int lo = last, count = 0;
        for (int w = 0; w < nrows; w++)
            for (int q = from[w]; q < to[w]; q++) {
                const int j = members[q];
                const bool before = j < last;
                mark[j] = before;
                lo = std::min(lo, j);
                count += before;
            }
        int* __restrict cand = s.cand.data;
        if (static_cast<std::int64_t>(last - lo) > 64 * static_cast<std::int64_t>(count) + 4096) {
            // Candidates spread thinly over a long stretch of the list: sorted.
            int k = 0;
            for (int w = 0; w < nrows; w++)
                for (int q = from[w]; q < to[w]; q++) {
                    const int j = members[q];
                    if (j >= last) continue;
                    cand[k++] = j;
                    mark[j] = 0;
                }
            std::sort(cand, cand + k);
        } else {
            collect_marks(mark, lo, last, cand);
        }
        float* __restrict px = s.cx.data;
        float* __restrict py = s.cy.data;
        float* __restrict pz = s.cz.data;
        for (int k = 0; k < count; k++) {
            const int j = cand[k];
            px[k] = x[j];
            py[k] = y[j];
            pz[k] = z[j];
        }
        for (int k = count; k < count + CANDIDATE_PAD; k++) {
            cand[k] = INT32_MAX;
            px[k] = py[k] = pz[k] = 0.0f;
        }
        return count;
    }

    // The marked atoms of [lo, last), in order, to cand; their marks cleared.
    // The marks are read whole 16 at a time (the mark array ends in 16 spare
    // zeros).
    static void collect_marks(unsigned char* __restrict mark, int lo, int last, int* __restrict cand) {
        int k = 0;
#if defined(__x86_64__) || defined(__i386__)
        const __m128i zero = _mm_setzero_si128();
        for (int j0 = lo & ~15; j0 < last; j0 += 16) {
            __m128i* p = reinterpret_cast<__m128i*>(mark + j0);
            unsigned m = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(p), zero))) &
                         0xFFFFu;
            if (!m) continue;
            _mm_storeu_si128(p, zero);
            while (m) {
                cand[k++] = j0 + __builtin_ctz(m);
                m &= m - 1;
            }
        }
#else
        for (int j = lo; j < last; j++) {
            cand[k] = j;
            k += mark[j];
            mark[j] = 0;
        }
#endif
    }

    // The partners of atom i among the first p candidates (those before i),
    // in their order, to out (which has room for p). Returns their number.
    // Each difference is within [-c, c] when the largest magnitude is not
    // above c: the differences are finite, or infinite for a candidate moved
    // out of reach, never NaN.
    int partners(int i, int p, const build_scratch& s, int* __restrict out) const {
        const float xi = x[i], yi = y[i], zi = z[i];
        const int* __restrict cand = s.cand.data;
        const float* __restrict px = s.cx.data;
        const float* __restrict py = s.cy.data;
        const float* __restrict pz = s.cz.data;
        int found = 0;
        for (int k = 0; k < p; k++) {
            const float dx = px[k] - xi, dy = py[k] - yi, dz = pz[k] - zi;
            const float big = std::max(std::max(std::fabs(dx), std::fabs(dy)), std::fabs(dz));
            const bool pass = !(big > c) & !(dx * dx + dy * dy + dz * dz > c2);
            out[found] = cand[k];
            found += pass;
        }
        return found;
    }

#if defined(__x86_64__) || defined(__i386__)
    // The same test on eight candidates at a time; out has room for p + 8.
    int partners_avx2(int i, int p, const build_scratch& s, int* __restrict out) const;
#endif

    // Every earlier atom, for coordinates that are not finite.
    int partners_all(int i, int* out, int room) const {
        const float xi = x[i], yi = y[i], zi = z[i];
        int found = 0;
        for (int j = 0; j < i; j++) {
            const float dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
            if (dx > c || dx < -c || dy > c || dy < -c || dz > c || dz < -c) continue;
            if (dx * dx + dy * dy + dz * dz > c2) continue;
            if (excluded(i, j)) continue;
            if (found == room) return -1;
            out[found++] = j;
        }
        return found;
    }
};

#if defined(__x86_64__) || defined(__i386__)
// For each 8-bit mask, the lanes that pass, packed to the front.
struct compress_table {
    alignas(32) int lanes[256][8] = {};
    constexpr compress_table() {
        for (int m = 0; m < 256; m++) {
            int n = 0;
            for (int l = 0; l < 8; l++)
                if (m & (1 << l)) lanes[m][n++] = l;
            while (n < 8) lanes[m][n++] = 0;
        }
    }
};
constexpr compress_table compress_lanes;

// The passing candidates are packed with a table of lane orders; the lanes
// from p on hold candidates after i (or the spare entries) and fail on their
// index.
__attribute__((target("avx2"))) int list_builder::partners_avx2(int i, int p, const build_scratch& s,
                                                                int* __restrict out) const {
    const __m256 xi = _mm256_set1_ps(x[i]), yi = _mm256_set1_ps(y[i]), zi = _mm256_set1_ps(z[i]);
    const __m256 pc = _mm256_set1_ps(c), cc = _mm256_set1_ps(c2);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256i iv = _mm256_set1_epi32(i);
    const int* __restrict cand = s.cand.data;
    const float* __restrict px = s.cx.data;
    const float* __restrict py = s.cy.data;
    const float* __restrict pz = s.cz.data;
    int found = 0;
    for (int k = 0; k < p; k += 8) {
        const __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(px + k), xi);
        const __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(py + k), yi);
        const __m256 dz = _mm256_sub_ps(_mm256_loadu_ps(pz + k), zi);
        const __m256i mem = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cand + k));
        // The largest of |dx|, |dy|, |dz| above c fails the box test.
        const __m256 big = _mm256_max_ps(
            _mm256_max_ps(_mm256_and_ps(dx, magnitude), _mm256_and_ps(dy, magnitude)),
            _mm256_and_ps(dz, magnitude));
        const __m256 d2 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)),
                                        _mm256_mul_ps(dz, dz));
        const __m256 fail = _mm256_or_ps(_mm256_cmp_ps(big, pc, _CMP_GT_OQ), _mm256_cmp_ps(d2, cc, _CMP_GT_OQ));
        const __m256i live = _mm256_cmpgt_epi32(iv, mem);
        const int mask = _mm256_movemask_ps(_mm256_andnot_ps(fail, _mm256_castsi256_ps(live)));
        const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(compress_lanes.lanes[mask]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + found), _mm256_permutevar8x32_epi32(mem, order));
        found += __builtin_popcount(static_cast<unsigned>(mask));
    }
    return found;
}
#endif

// The atoms for a build, into ps.call_atoms and the build's buffers: the
// atoms in list order, their positions, and the earlier atoms that each
// excludes. The list is in creation order, as the record table is: the table
// is read on threads, and read again by a walk of the list if its links do
// not confirm that order.
void read_atoms(pair_list_store& ps, list_build_buffers& lb, int threads, bool table = true) {
    const int n = a_number();
    if (!ps.call_atoms.resize(static_cast<std::size_t>(n))) list_memory_failure();
    orvaATOM** atom = ps.call_atoms.data;
    const int records = static_cast<int>(atom_records.size());
    orvaATOM* const* r = atom_records.data();
    table = table && records == n && n > 0 && all_atoms().head == r[0];
    int k = n;
    if (!table) {
        k = 0;
        for (orvaATOM* p : all_atoms()) {
            if (k == n) break;
            atom[k++] = p;
        }
        ps.call_atoms.size = static_cast<std::size_t>(k);
    }
    const std::size_t m = static_cast<std::size_t>(k);
    if (!lb.xyz.resize(3 * m) || !lb.position.resize(static_cast<std::size_t>(records)) ||
        !lb.ex_first.resize(m + 1) || !lb.ex_base.resize(static_cast<std::size_t>(threads) + 1))
        list_memory_failure();
    float* x = lb.xyz.data;
    float* y = x + m;
    float* z = y + m;
    int* position = lb.position.data;
    int* ex_first = lb.ex_first.data;
    std::size_t* base = lb.ex_base.data;
    bool failed = false, linked = true;
#pragma omp parallel num_threads(threads) if (threads > 1) reduction(&& : linked)
    {
        // The positions of the atom indices: in table order each is its own.
#pragma omp for schedule(static)
        for (int e = 0; e < records; e++) position[e] = table ? e : -1;
        if (!table) {
#pragma omp for schedule(static)
            for (int q = 0; q < k; q++)
                if (atom[q]->index >= 0 && atom[q]->index < records) position[atom[q]->index] = q;
        }
        // Each thread a range of atoms: their positions and the earlier
        // atoms they exclude, into its own buffer; then the buffers one
        // after another.
        const int t = thread_id(), parts = thread_parts();
        const int from = static_cast<int>(static_cast<std::int64_t>(k) * t / parts);
        const int to = static_cast<int>(static_cast<std::int64_t>(k) * (t + 1) / parts);
        work_array<int>& mine = lb.work[t].excluded;
        mine.size = 0;
        for (int q = from; q < to; q++) {
            orvaATOM* a = atom[q];
            if (table) {
                a = atom[q] = r[q];
                linked = linked && a->next == r[q + 1 < k ? q + 1 : q];
            }
            x[q] = a->x;
            y[q] = a->y;
            z[q] = a->z;
            ex_first[q] = static_cast<int>(mine.size);
            for (int e = 0; e < a->dontuse && e < NEXCLUDE; e++) {
                const int idx = a->excluded[e];
                const int j = idx >= 0 && idx < records ? position[idx] : -1;
                if (j >= 0 && j < q && !mine.push(j)) failed = true;
            }
        }
        base[t + 1] = mine.size;
#pragma omp barrier
#pragma omp single
        {
            base[0] = 0;
            for (int p = 0; p < parts; p++) base[p + 1] += base[p];
            ex_first[k] = static_cast<int>(std::min<std::size_t>(base[parts], INT32_MAX));
            if (base[parts] > INT32_MAX || !lb.ex_list.resize(base[parts])) failed = true;
        }
        if (!failed) {
            for (int q = from; q < to; q++) ex_first[q] += static_cast<int>(base[t]);
            if (mine.size) std::memcpy(lb.ex_list.data + base[t], mine.data, sizeof(int) * mine.size);
        }
    }
    if (failed) list_memory_failure();
    if (!linked) read_atoms(ps, lb, threads, false);
}

void build_list(pair_list_store& ps, float cutoff) {
    if (!ps.build) ps.build.reset(new (std::nothrow) list_build_buffers);
    if (!ps.build) list_memory_failure();
    list_build_buffers& lb = *ps.build;
    // A thread for every ATOMS_PER_BUILD_THREAD atoms at most.
    const int threads = std::max(1, std::min(thread_count(), a_number() / ATOMS_PER_BUILD_THREAD));
    if (lb.threads < threads) {
        lb.work.reset(new (std::nothrow) build_scratch[threads]);
        lb.threads = lb.work ? threads : 0;
        if (!lb.threads) list_memory_failure();
    }
    read_atoms(ps, lb, threads);
    const int n = static_cast<int>(ps.call_atoms.size);
    const std::size_t m = static_cast<std::size_t>(n);
    ps.local.size = 0;
    if (!ps.block_first.resize(m) || !ps.block_count.resize(m)) list_memory_failure();
    for (std::size_t k = 0; k < m; k++) ps.block_first[k] = ps.block_count[k] = 0;
    if (n >= 2) {
        const float* x = lb.xyz.data;
        const float* y = x + m;
        const float* z = y + m;
        list_grid& grid = lb.grid;
        const bool gridded = grid.build(x, y, z, n, cutoff, threads);
        const list_builder b{ps.call_atoms.data, x, y, z, lb.ex_first.data, lb.ex_list.data, grid, cutoff,
                             cutoff * cutoff};
        [[maybe_unused]] const bool vector_test = vector_path_in_use() != vector_path::sse2;
        // Each thread collects the blocks it finds in a buffer of its own;
        // the blocks are then copied into list order.
        work_array<int>& source = lb.source;  // per atom: the buffer holding its partners
        work_array<int>& offset = lb.offset;  // and where
        if (!source.resize(m) || !offset.resize(m)) list_memory_failure();
        bool failed = false;
#pragma omp parallel num_threads(threads) if (threads > 1)
        {
            const int t = thread_id();
            build_scratch& s = lb.work[t];
            work_array<int>& mine = s.found;
            mine.size = 0;
            const std::size_t marks = s.mark.size;
            if (!mine.reserve(4096) || !s.mark.resize(m + 16))
                failed = true;
            else
                for (std::size_t k = marks; k < m + 16; k++) s.mark[k] = 0;
            // Room for `need` more entries in this thread's buffer.
            auto room = [&](std::size_t need) {
                return mine.capacity - mine.size >= need || mine.reserve(2 * mine.capacity + need);
            };
            if (gridded) {
                const int groups_z = (grid.nz + HOME_CELLS - 1) / HOME_CELLS;
#pragma omp for schedule(dynamic, 4)
                for (int g = 0; g < grid.nx * grid.ny * groups_z; g++) {
                    const int column = g / groups_z, kz = g % groups_z * HOME_CELLS;
                    const int cells = std::min(HOME_CELLS, grid.nz - kz);
                    const int h = column * grid.nz + kz;
                    const int first = grid.start[h], end = grid.start[h + cells];
                    if (failed || first == end) continue;
                    int last = 0;
                    for (int k = h; k < h + cells; k++)
                        if (grid.start[k] < grid.start[k + 1])
                            last = std::max(last, grid.members[grid.start[k + 1] - 1]);
                    if (last == 0) continue;  // atom 0 alone: no block
                    const int count = b.candidates(h, cells, last, s);
                    if (count < 0) {
                        failed = true;
                        continue;
                    }
                    const int* cand = s.cand.data;
                    for (int q = first; q < end; q++) {
                        const int i = grid.members[q];
                        if (i == 0) continue;
                        const int p = static_cast<int>(std::lower_bound(cand, cand + count, i) - cand);
                        if (!room(static_cast<std::size_t>(p) + 8)) {
                            failed = true;
                            break;
                        }
                        // Excluded candidates moved out of reach for this test.
                        const int* ex = b.ex_list + b.ex_first[i];
                        const int nex = std::min(b.ex_first[i + 1] - b.ex_first[i], NEXCLUDE);
                        int moved[NEXCLUDE];
                        for (int e = 0; e < nex; e++) {
                            const int at = static_cast<int>(std::lower_bound(cand, cand + p, ex[e]) - cand);
                            moved[e] = at < p && cand[at] == ex[e] ? at : -1;
                            if (moved[e] >= 0) s.cx[at] = INFINITY;
                        }
                        int* out = mine.data + mine.size;
#if defined(__x86_64__) || defined(__i386__)
                        const int got = vector_test ? b.partners_avx2(i, p, s, out) : b.partners(i, p, s, out);
#else
                        const int got = b.partners(i, p, s, out);  // the one test there is off x86
#endif
                        // And put back.
                        for (int e = 0; e < nex; e++)
                            if (moved[e] >= 0) s.cx[moved[e]] = x[ex[e]];
                        source[i] = t;
                        offset[i] = static_cast<int>(mine.size);
                        ps.block_count[i] = got;
                        mine.size += static_cast<std::size_t>(got);
                    }
                }
            } else {
#pragma omp for schedule(dynamic, 32)
                for (int i = 1; i < n; i++) {
                    if (failed) continue;
                    for (;;) {
                        const int space = static_cast<int>(
                            std::min<std::size_t>(mine.capacity - mine.size, 1u << 30));
                        const int got = b.partners_all(i, mine.data + mine.size, space);
                        if (got >= 0) {
                            source[i] = t;
                            offset[i] = static_cast<int>(mine.size);
                            ps.block_count[i] = got;
                            mine.size += static_cast<std::size_t>(got);
                            break;
                        }
                        if (!mine.reserve(2 * mine.capacity + 1024)) {
                            failed = true;
                            break;
                        }
                    }
                }
            }
        }
        if (failed) list_memory_failure();
        std::size_t total = 0;
        for (int i = 1; i < n; i++) {
            ps.block_first[i] = static_cast<int>(std::min<std::size_t>(total + 1, INT32_MAX));
            total += static_cast<std::size_t>(ps.block_count[i]) + 2;
        }
        if (total > static_cast<std::size_t>(INT32_MAX - LANES) || !ps.local.reserve(total + LANES))
            list_memory_failure();
        ps.local.size = total;
        for (int k = 0; k < LANES; k++) ps.local.data[total + k] = 0;
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
        for (int i = 1; i < n; i++) {
            int* dst = ps.local.data + ps.block_first[i];
            dst[-1] = i;
            if (ps.block_count[i] > 0)
                std::memcpy(dst, lb.work[source[i]].found.data + offset[i],
                            sizeof(int) * static_cast<std::size_t>(ps.block_count[i]));
            dst[ps.block_count[i]] = i;
        }
    }

    // The capacity is atoms x nbdeep entries; a list that does not fit asks
    // for more depth, doubling it (at most atoms + 2) until it fits.
    std::int64_t depth = depth_setting();
    std::int64_t capacity = static_cast<std::int64_t>(n) * depth;
    while (static_cast<std::int64_t>(ps.local.size) > capacity) {
        aaerror("please increase nbdeep (seti nbdeep (>20);)");
        const std::int64_t atoms = a_number();
        depth = depth_setting();
        if (depth == atoms + 2) {
            aaerror("Terrible error in uselist, too many interactions");
            ORVA_exit();
        }
        depth = std::min<std::int64_t>(2 * depth, atoms + 2);
        set_i_variable("nbdeep", static_cast<int>(depth));
        capacity = atoms * depth;
    }
    ps.lsize = static_cast<int>(ps.local.size);
}
}  // namespace

namespace {
// The stored list for `cutoff`, rebuilt when the rules ask for it.
void pair_list(pair_list_store& ps, float cutoff) {
    const int n = a_number();
    int nbstep = get_i_variable("nbstep");
    if (nbstep < 1) nbstep = 10;
    if (n == ps.oldatomnumber && ps.since < nbstep && cutoff == ps.oldcutoff) {
        ps.since++;
        return;
    }
    // The arrays keep their memory for the next build.
    ps.local.size = 0;
    ps.local_atoms.release();
    ps.local_atoms_made = false;
    ps.column_first.size = 0;
    ps.column_atoms.size = 0;
    ps.columns_made = false;
    ps.runs_wanted = 0;
    ps.lsize = 0;
    ps.oldcutoff = cutoff;
    ps.since = 0;
    ps.oldatomnumber = n;
    build_list(ps, cutoff);
}

// The transposed list for `threads` threads. Each thread counts the
// partners of a range of blocks into counts over the span of atoms its
// blocks list (from their smallest first partner to the range's end); the
// columns are then laid out range of atoms by range of atoms, each column's
// entries thread by thread, and each thread places its blocks' partners,
// so that every column ascends. false without memory.
bool make_columns(pair_list_store& ps, int n, int threads) {
    if (ps.columns_made) return true;
    if (!ps.build) return false;
    list_build_buffers& lb = *ps.build;
    const std::size_t m = static_cast<std::size_t>(n);
    const int parts = std::max(1, std::min(threads, n));
    if (lb.column_threads < parts) {
        lb.column_counts.reset(new (std::nothrow) work_array<int>[parts]);
        lb.column_threads = lb.column_counts ? parts : 0;
        if (!lb.column_threads) return false;
    }
    work_array<int>& span_ = lb.column_span;
    work_array<std::size_t>& base_ = lb.column_base;
    if (!ps.column_first.resize(m + 1) || !ps.column_atoms.resize(static_cast<std::size_t>(ps.lsize) + LANES) ||
        !span_.resize(2 * static_cast<std::size_t>(parts)) || !base_.resize(static_cast<std::size_t>(parts) + 1))
        return false;
    bool failed = false;
#pragma omp parallel num_threads(parts) if (parts > 1)
    {
        const int* __restrict local = ps.local.data;
        const int* __restrict first = ps.block_first.data;
        const int* __restrict count = ps.block_count.data;
        int* __restrict column_first = ps.column_first.data;
        int* __restrict column_atoms = ps.column_atoms.data;
        int* __restrict span = span_.data;  // per thread: first atom of its counts, end of its blocks
        std::size_t* __restrict base = base_.data;
        const int t = thread_id(), p = thread_parts();
        const int from = 1 + static_cast<int>(static_cast<std::int64_t>(n - 1) * t / p);
        const int to = 1 + static_cast<int>(static_cast<std::int64_t>(n - 1) * (t + 1) / p);
        int lo = to;
        for (int i = from; i < to; i++)
            if (count[i] > 0) lo = std::min(lo, local[first[i]]);
        span[2 * t] = lo;
        span[2 * t + 1] = to;
        work_array<int>& counts = lb.column_counts[t];  // entry j - lo for atom j
        if (!counts.resize(static_cast<std::size_t>(to - lo) + 1)) failed = true;
        int* __restrict cnt = counts.data;
        if (!failed) {
            for (int j = 0; j < to - lo; j++) cnt[j] = 0;
            for (int i = from; i < to; i++) {
                const int* b = local + first[i];
                for (int k = 0; k < count[i]; k++) cnt[b[k] - lo]++;
            }
        }
#pragma omp barrier
        // Columns [cfrom, cto): their sizes, then where each thread's entries go.
        const int cfrom = static_cast<int>(static_cast<std::int64_t>(n) * t / p);
        const int cto = static_cast<int>(static_cast<std::int64_t>(n) * (t + 1) / p);
        std::size_t sum = 0;
        if (!failed)
            for (int j = cfrom; j < cto; j++)
                for (int q = 0; q < p; q++)
                    if (span[2 * q] <= j && j < span[2 * q + 1])
                        sum += static_cast<std::size_t>(lb.column_counts[q][j - span[2 * q]]);
        base[t + 1] = sum;
#pragma omp barrier
#pragma omp single
        {
            base[0] = 0;
            for (int q = 0; q < p; q++) base[q + 1] += base[q];
            column_first[n] = static_cast<int>(base[p]);
            for (int k = 0; k < LANES; k++) column_atoms[base[p] + static_cast<std::size_t>(k)] = 0;
        }
        if (!failed) {
            int at = static_cast<int>(base[t]);
            for (int j = cfrom; j < cto; j++) {
                column_first[j] = at;
                for (int q = 0; q < p; q++)
                    if (span[2 * q] <= j && j < span[2 * q + 1]) {
                        int& c = lb.column_counts[q][j - span[2 * q]];
                        const int here = c;
                        c = at;
                        at += here;
                    }
            }
        }
#pragma omp barrier
        if (!failed)
            for (int i = from; i < to; i++) {
                const int* b = local + first[i];
                for (int k = 0; k < count[i]; k++) column_atoms[cnt[b[k] - lo]++] = i;
            }
    }
    if (failed) return false;
    ps.columns_made = true;
    return true;
}

// Work arrays of the term routines, kept from call to call: the atoms in
// list order (taken at the list build: while the atom count stays, the
// store and its order do), their positions at x + lambda*d, charges, van der
// Waals factors and the forces being summed.
struct pair_work {
    int n = 0;
    orvaATOM* const* atom = nullptr;
    float *px, *py, *pz, *q, *a, *b, *fx, *fy, *fz, *xyzq, *ab00;
    // Makes room for every atom. false when the memory cannot be had.
    bool make(pair_list_store& ps) {
        n = static_cast<int>(ps.call_atoms.size);
        const std::size_t m = static_cast<std::size_t>(n);
        if (!ps.call_buf.resize(17 * m + 9)) return false;
        atom = ps.call_atoms.data;
        float* f = ps.call_buf.data;
        px = f;
        py = f + m;
        pz = f + 2 * m;
        q = f + 3 * m;
        a = f + 4 * m;
        b = f + 5 * m;
        fx = f + 6 * m;
        fy = f + 7 * m;
        fz = f + 8 * m;
        xyzq = f + 9 * m;
        ab00 = f + 13 * m;
        return true;
    }
    // Reads atom k (and with `forces` its force fields).
    void read(int k, float lambda, bool forces) {
        const orvaATOM* p = atom[k];
        if (lambda == 0.0f) {
            px[k] = p->x;
            py[k] = p->y;
            pz[k] = p->z;
        } else {
            px[k] = p->x + lambda * p->dx;
            py[k] = p->y + lambda * p->dy;
            pz[k] = p->z + lambda * p->dz;
        }
        q[k] = p->q;
        a[k] = p->a;
        b[k] = p->b;
        float* r = xyzq + 4 * static_cast<std::size_t>(k);
        r[0] = px[k];
        r[1] = py[k];
        r[2] = pz[k];
        r[3] = q[k];
        r = ab00 + 4 * static_cast<std::size_t>(k);
        r[0] = a[k];
        r[1] = b[k];
        r[2] = 0.0f;
        r[3] = 0.0f;
        if (forces) {
            fx[k] = p->fx;
            fy[k] = p->fy;
            fz[k] = p->fz;
        }
    }
    void store_forces(int k) const {
        orvaATOM* p = atom[k];
        p->fx = fx[k];
        p->fy = fy[k];
        p->fz = fz[k];
    }
    pair_ctx context(float C, float s) const { return {px, py, pz, q, a, b, xyzq, ab00, C, s, 1.0f / s}; }
};

// Threads worth using for a call over `pairs` pairs (the results do not
// depend on it): one for each PAIRS_PER_THREAD, so that small models do not
// wait on threads that have little to do.
constexpr long PAIRS_PER_THREAD = 40000;
int threads_for(long pairs) {
    const long t = std::min<long>(thread_count(), pairs / PAIRS_PER_THREAD);
    return t < 2 ? 1 : static_cast<int>(t);
}

// Atoms per task handed out to the threads.
constexpr int ATOMS_PER_TASK = 16;
// Runs of the threaded force pass per thread.
constexpr int RUNS_PER_THREAD = 1;

// Splits the blocks into at most `want` runs of consecutive blocks with
// about the same number of pairs each (at least ATOMS_PER_TASK blocks a run).
// The longer a run, the more pairs have both atoms in it, and those the
// first pass completes; the others the second pass computes again.
// The runs stay while the list does.
bool make_runs(pair_list_store& ps, int n, int want) {
    if (ps.runs_wanted == want) return true;
    const std::size_t room = static_cast<std::size_t>(want) + 1;
    if (!ps.run_start.resize(room) || !ps.run_done.resize(room) || !ps.run_next.resize(room)) return false;
    std::int64_t total = 0;
    for (int i = 1; i < n; i++) total += ps.block_count[i];
    const std::int64_t share = total / want + 1;
    int runs = 0;
    std::int64_t acc = 0;
    ps.run_start[0] = 1;
    for (int i = 1; i + 1 < n; i++) {
        acc += ps.block_count[i];
        if (runs + 1 < want && acc >= share * (runs + 1) && i + 1 - ps.run_start[runs] >= ATOMS_PER_TASK)
            ps.run_start[++runs] = i + 1;
    }
    ps.run_start[++runs] = n;
    ps.runs = runs;
    ps.runs_wanted = want;
    return true;
}

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}
}  // namespace

int uselist(orvaATOM*** thelist, int* thesize, double cutoff) {
    pair_list_store& ps = pair_store();
    pair_list(ps, static_cast<float>(cutoff));
    if (!ps.local_atoms_made) {
        nonbon_atoms at;
        if (!at.fill() || !ps.local_atoms.resize(ps.local.size)) list_memory_failure();
        for (std::size_t k = 0; k < ps.local.size; k++) ps.local_atoms[k] = at.atom[ps.local[k]];
        ps.local_atoms_made = true;
    }
    *thelist = ps.local_atoms.data;
    *thesize = ps.lsize;
    return 1;
}

int u_v_nonbon(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    const float cutoff = get_f_variable("cutoff");
    if (cutoff < 1.0f) {
        v_nonbon(V, lambda);
        return 1;
    }
    const float s = cutoff / 2.0f;
    const float C = coulomb_factor(nonbon_dielectric());
    pair_list_store& ps = pair_store();
    pair_list(ps, cutoff);
    const int threads = threads_for(ps.lsize);
    pair_work w;
    if (!w.make(ps)) {
        aaerror("cannot allocate memory in u_v_nonbon\n");
        return 0;
    }
    const int n = std::min(w.n, static_cast<int>(ps.block_count.size));
    const pair_ctx c = w.context(C, s);
    const kernels& k = kernels_in_use();
    work_array<float>& e = ps.call_energies;
    const int tasks = n > 1 ? (n - 1 + ATOMS_PER_TASK - 1) / ATOMS_PER_TASK : 0;
    if (threads > 1 && e.resize(static_cast<std::size_t>(ps.lsize)) &&
        ps.call_done.resize(static_cast<std::size_t>(tasks))) {
        // The pair energies by many threads, their sum by one, in list order.
        // Tasks of ATOMS_PER_TASK blocks are taken in ascending order; the
        // main thread adds up each task's energies as soon as it is done,
        // and takes tasks itself while the next one to add is not, so the
        // one chain of additions overlaps the computing.
        int* done = ps.call_done.data;
        for (int t = 0; t < tasks; t++) done[t] = 0;
        std::atomic<int> next{0};
        auto compute = [&](int t) {
            const int from = 1 + t * ATOMS_PER_TASK;
            k.energies(ps, c, from, std::min(n, from + ATOMS_PER_TASK), e.data);
            std::atomic_ref<int>(done[t]).store(1, std::memory_order_release);
        };
        float sum = *V;
#pragma omp parallel num_threads(threads)
        {
#pragma omp for schedule(static)
            for (int q = 0; q < w.n; q++) w.read(q, l, false);
            if (thread_id() == 0) {
                for (int t = 0; t < tasks; t++) {
                    while (!std::atomic_ref<int>(done[t]).load(std::memory_order_acquire)) {
                        const int u = next.fetch_add(1, std::memory_order_relaxed);
                        if (u < tasks) compute(u);
                    }
                    const int from = 1 + t * ATOMS_PER_TASK, to = std::min(n, from + ATOMS_PER_TASK);
                    for (int i = from; i < to; i++) {
                        const float* p = e.data + ps.block_first[i];
                        for (int q = 0; q < ps.block_count[i]; q++) sum += p[q];
                    }
                }
            } else {
                for (int u = next.fetch_add(1, std::memory_order_relaxed); u < tasks;
                     u = next.fetch_add(1, std::memory_order_relaxed))
                    compute(u);
            }
        }
        *V = sum;
    } else {
        for (int q = 0; q < w.n; q++) w.read(q, l, false);
        *V = k.energy_sum(ps, c, 1, n, *V);
    }
    return 1;
}

int u_f_nonbon(double lambda) {
    const float l = static_cast<float>(lambda);
    const float cutoff = get_f_variable("cutoff");
    if (cutoff < 1.0f) {
        f_nonbon(lambda);
        return 1;
    }
    const float s = cutoff / 2.0f;
    const float C = coulomb_factor(nonbon_dielectric());
    pair_list_store& ps = pair_store();
    pair_list(ps, cutoff);
    const int threads = threads_for(ps.lsize);
    pair_work w;
    if (!w.make(ps)) {
        aaerror("cannot allocate memory in u_v_nonbon\n");
        return 0;
    }
    const int n = std::min(w.n, static_cast<int>(ps.block_count.size));
    // The forces are summed in a flat copy, in the order the atoms' own
    // fields would receive them, and written back at the end.
    float* fx = w.fx;
    float* fy = w.fy;
    float* fz = w.fz;
    const pair_ctx c = w.context(C, s);
    const kernels& k = kernels_in_use();
    if (threads > 1 && n > 1 && make_columns(ps, n, threads) && make_runs(ps, n, threads * RUNS_PER_THREAD)) {
        // The runs are handed out first, so that every run is in hand before
        // any thread waits for one. The columns of a run's atoms (run 0 with
        // atom 0) can start as soon as its first pass is done: a thread that
        // finishes early takes them, beginning with its own last run, and
        // does not wait for the slowest run.
        const int runs = ps.runs;
        int* done = ps.run_done.data;
        int* next = ps.run_next.data;
        for (int r = 0; r < runs; r++) {
            done[r] = 0;
            next[r] = r == 0 ? 0 : ps.run_start[r];
        }
        std::atomic<int> next_run{0};
#pragma omp parallel num_threads(threads)
        {
#pragma omp for schedule(static)
            for (int q = 0; q < w.n; q++) w.read(q, l, true);
            int last = 0;
            for (int r = next_run.fetch_add(1); r < runs; r = next_run.fetch_add(1)) {
                k.own_forces(ps, c, ps.run_start[r], ps.run_start[r + 1], fx, fy, fz);
                std::atomic_ref<int>(done[r]).store(1, std::memory_order_release);
                last = r;
            }
            // An atom's forces are complete after its column: written at once.
            for (bool pending = true; pending;) {
                pending = false;
                bool worked = false;
                for (int s = 0; s < runs; s++) {
                    const int r = (last + s) % runs, end = ps.run_start[r + 1];
                    std::atomic_ref<int> cursor(next[r]);
                    if (cursor.load(std::memory_order_relaxed) >= end) continue;
                    if (!std::atomic_ref<int>(done[r]).load(std::memory_order_acquire)) {
                        pending = true;
                        continue;
                    }
                    for (int from = cursor.fetch_add(ATOMS_PER_TASK, std::memory_order_relaxed); from < end;
                         from = cursor.fetch_add(ATOMS_PER_TASK, std::memory_order_relaxed)) {
                        const int to = std::min(end, from + ATOMS_PER_TASK);
                        k.columns(ps, c, from, to, fx, fy, fz);
                        for (int q = from; q < to; q++) w.store_forces(q);
                        worked = true;
                    }
                }
                if (pending && !worked) pause_briefly();
            }
        }
    } else {
        for (int q = 0; q < w.n; q++) w.read(q, l, true);
        k.forces(ps, c, 1, n, fx, fy, fz);
        for (int q = 0; q < w.n; q++) w.store_forces(q);
    }
    return 1;
}

void nonbon_pairs_reset() {
    pair_list_store& ps = pair_store();
    std::destroy_at(&ps);
    std::construct_at(&ps);
}

const char* nonbon_simd_path() { return vector_path_name(vector_path_in_use()); }
