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
// list. The first pass hands out runs of consecutive blocks; a run also
// adds the pair forces of its blocks to the partners inside the run, in block
// order (they are the first that those partners receive from later blocks),
// so the second pass recomputes only the pairs between runs. The energy is
// one chain over the pairs in list order: the threads compute the pair
// energies and one thread adds them up.
//
// The pair loops are compiled for SSE2, AVX2 and AVX-512 from the same source
// and chosen at run time by what the processor has; the environment variable
// ORVA_SIMD (sse2, avx2 or avx512) asks for a narrower path. This file is
// compiled without contraction into fused multiply-adds, so that every path
// performs the same roundings.
#include "terms/nonbon_pairs.h"

#include <algorithm>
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
    // The upkeep: entries of the list, and the cutoff, atom count and calls
    // served since it was built.
    int lsize = 0;
    float oldcutoff = -1.0f;
    int oldatomnumber = 0;
    int since = 0;

    // The build's buffers, kept from one build to the next: a buffer of found
    // partners and a bitmap per thread, and per atom where its partners are.
    int build_threads = 0;
    std::unique_ptr<work_array<int>[]> build_found;
    std::unique_ptr<work_array<std::uint64_t>[]> build_bits;
    work_array<int> build_source, build_offset;
    work_array<int> column_counts;  // threads x atoms, for the transposed list
    int force_run = 1;              // blocks per run of the threaded force pass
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
// has no block); runs of `run` blocks from atom 1 on.
inline int run_end(int j, int run, int n) { return j < 1 ? 1 : std::min(n, 1 + ((j - 1) / run + 1) * run); }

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
        const int n = static_cast<int>(ps.column_first.size) - 1;                                                \
        for (int j = from; j < to; j++) {                                                                        \
            const int* col = ps.column_atoms.data;                                                               \
            const int hi = run_end(j, ps.force_run, n), end = ps.column_first[j + 1];                            \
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

// Cells at least half the cutoff wide, x slowest so that a walk of the cells
// meets atoms of a spatially ordered store nearly in list order. The members
// of a cell ascend.
struct list_grid {
    int nx = 0, ny = 0, nz = 0, reach = 2;  // reach: cells searched each way
    double lo[3] = {0, 0, 0}, side = 0.0;
    work_array<int> start;    // first member of each cell; one entry more than cells
    work_array<int> members;  // atom positions grouped by cell
    work_array<float> sx, sy, sz;
    work_array<int> cx, cy, cz;  // the cell of each atom

    // false when a coordinate is not finite (the caller then tests every pair).
    bool build(const float* x, const float* y, const float* z, int n, float cutoff) {
        double hi[3] = {0, 0, 0};
        const float* c[3] = {x, y, z};
        if (!grid_bounds(c, n, lo, hi)) return false;
        // The margin covers the rounding of float differences near the cutoff.
        std::int64_t dims[3];
        side = grid_side(static_cast<double>(cutoff) * 0.5 * (1.0 + 1e-5) + 1e-30, lo, hi, n, dims);
        // Cells widened for a sparse store may hold every partner one cell away.
        reach = side >= static_cast<double>(cutoff) * (1.0 + 1e-5) ? 1 : 2;
        nx = static_cast<int>(dims[0]);
        ny = static_cast<int>(dims[1]);
        nz = static_cast<int>(dims[2]);
        const std::size_t cells = static_cast<std::size_t>(nx) * ny * nz;
        const std::size_t m = static_cast<std::size_t>(n);
        // Eight spare entries after the members for reads of whole vectors.
        if (!start.resize(cells + 1) || !members.resize(m + 8) || !sx.resize(m + 8) || !sy.resize(m + 8) ||
            !sz.resize(m + 8) || !cx.resize(m) || !cy.resize(m) || !cz.resize(m))
            list_memory_failure();
        for (std::size_t k = m; k < m + 8; k++) {
            members[k] = 0;
            sx[k] = sy[k] = sz[k] = 0.0f;
        }
        work_array<int> cell_of;
        if (!cell_of.resize(m)) list_memory_failure();
        for (std::size_t k = 0; k <= cells; k++) start[k] = 0;
        int* ci[3] = {cx.data, cy.data, cz.data};
        for (int k = 0; k < n; k++) {
            for (int axis = 0; axis < 3; axis++) ci[axis][k] = grid_cell(c[axis][k], lo[axis], side, dims[axis]);
            const int cell = (cx[k] * ny + cy[k]) * nz + cz[k];
            cell_of[k] = cell;
            start[static_cast<std::size_t>(cell) + 1]++;
        }
        for (std::size_t k = 0; k < cells; k++) start[k + 1] += start[k];
        // Counting sort in atom order keeps every cell's members ascending.
        work_array<int> fill;
        if (!fill.resize(cells)) list_memory_failure();
        for (std::size_t k = 0; k < cells; k++) fill[k] = start[k];
        for (int k = 0; k < n; k++) {
            const int slot = fill[cell_of[k]]++;
            members[slot] = k;
            sx[slot] = x[k];
            sy[slot] = y[k];
            sz[slot] = z[k];
        }
        return true;
    }
};

struct list_builder {
    const nonbon_atoms& at;
    const list_grid& grid;
    const atom_lookup& lookup;
    float c, c2;
    double c2_margin;  // cells farther than this cannot hold a partner

    bool excluded(int i, int j) const {
        const orvaATOM* ai = at.atom[i];
        const orvaATOM* aj = at.atom[j];
        for (int k = 0; k < ai->dontuse; k++)
            if (ai->excluded[k] == aj->index) return true;
        return false;
    }

    // The earlier partners of atom i, ascending, appended to out (which has
    // room for `room` more). Returns their number, or -1 when out is full.
    // The excluded partners dropped from the `found` candidates, the rest
    // sorted ascending. Through a bitmap (`bits`, all zero on entry and on
    // return) when they span few 64-bit words: linear in their number plus
    // the span; otherwise by comparisons.
    int finish(int i, int* v, int found, std::uint64_t* bits) const {
        if (found == 0) return 0;
        // The positions of the atoms that i excludes.
        const orvaATOM* ai = at.atom[i];
        int ex[NEXCLUDE];
        int nex = 0;
        for (int k = 0; k < ai->dontuse && k < NEXCLUDE; k++) {
            const int j = lookup.find(a_excluded(ai, k));
            if (j >= 0 && j < i) ex[nex++] = j;
        }
        int lo = v[0], hi = v[0];
        for (int k = 1; k < found; k++) {
            lo = std::min(lo, v[k]);
            hi = std::max(hi, v[k]);
        }
        const int w0 = lo >> 6, w1 = hi >> 6;
        if (w1 - w0 > 4 * found + 64) {
            int kept = 0;
            for (int k = 0; k < found; k++)
                if (!excluded(i, v[k])) v[kept++] = v[k];
            std::sort(v, v + kept);
            return kept;
        }
        for (int k = 0; k < found; k++) bits[v[k] >> 6] |= std::uint64_t{1} << (v[k] & 63);
        for (int k = 0; k < nex; k++)
            if (ex[k] >= lo && ex[k] <= hi) bits[ex[k] >> 6] &= ~(std::uint64_t{1} << (ex[k] & 63));
        int out = 0;
        for (int w = w0; w <= w1; w++) {
            std::uint64_t word = bits[w];
            bits[w] = 0;
            while (word) {
                v[out++] = (w << 6) + __builtin_ctzll(word);
                word &= word - 1;
            }
        }
        return out;
    }

    // Distance from a coordinate p to the slab of cell k along one axis.
    double slab_gap(double p, double lo, int k) const {
        const double a = lo + k * grid.side, b = a + grid.side;
        return p < a ? a - p : (p > b ? p - b : 0.0);
    }

    // The member range [first, end) of each row of cells (same x and y
    // cell, a run of z cells) that may hold partners of atom i; at most
    // MAX_ROWS. Returns how many.
    static constexpr int MAX_ROWS = 49;
    int rows(int i, int* first, int* end) const {
        int nrows = 0;
        const float xi = at.x[i], yi = at.y[i], zi = at.z[i];
        const int ci = grid.cx[i], cj = grid.cy[i], ck = grid.cz[i];
        const int r = grid.reach;
        for (int kx = std::max(ci - r, 0); kx <= std::min(ci + r, grid.nx - 1); kx++) {
            const double gx = slab_gap(xi, grid.lo[0], kx);
            const double gx2 = gx * gx;
            if (gx2 > c2_margin) continue;
            for (int ky = std::max(cj - r, 0); ky <= std::min(cj + r, grid.ny - 1); ky++) {
                const double gy = slab_gap(yi, grid.lo[1], ky);
                const double gxy2 = gx2 + gy * gy;
                if (gxy2 > c2_margin) continue;
                int z0 = std::max(ck - r, 0), z1 = std::min(ck + r, grid.nz - 1);
                auto far = [&](int kz) {
                    const double gz = slab_gap(zi, grid.lo[2], kz);
                    return gxy2 + gz * gz > c2_margin;
                };
                while (z0 <= z1 && far(z0)) z0++;
                while (z1 >= z0 && far(z1)) z1--;
                if (z0 > z1) continue;
                const int row = (kx * grid.ny + ky) * grid.nz;
                if (grid.start[row + z0] == grid.start[row + z1 + 1]) continue;
                first[nrows] = grid.start[row + z0];
                end[nrows++] = grid.start[row + z1 + 1];
            }
        }
        return nrows;
    }

    int partners(int i, int* out, int room, std::uint64_t* bits) const {
        const float xi = at.x[i], yi = at.y[i], zi = at.z[i];
        const int ci = grid.cx[i], cj = grid.cy[i], ck = grid.cz[i];
        const int r = grid.reach;
        int found = 0;
        for (int kx = std::max(ci - r, 0); kx <= std::min(ci + r, grid.nx - 1); kx++) {
            const double gx = slab_gap(xi, grid.lo[0], kx);
            const double gx2 = gx * gx;
            if (gx2 > c2_margin) continue;
            for (int ky = std::max(cj - r, 0); ky <= std::min(cj + r, grid.ny - 1); ky++) {
                const double gy = slab_gap(yi, grid.lo[1], ky);
                const double gxy2 = gx2 + gy * gy;
                if (gxy2 > c2_margin) continue;
                for (int kz = std::max(ck - r, 0); kz <= std::min(ck + r, grid.nz - 1); kz++) {
                    const double gz = slab_gap(zi, grid.lo[2], kz);
                    if (gxy2 + gz * gz > c2_margin) continue;
                    const int cell = (kx * grid.ny + ky) * grid.nz + kz;
                    const int first = grid.start[cell], end = grid.start[cell + 1];
                    // Members ascend: those before i are a prefix of the cell.
                    int stop = first;
                    while (stop < end && grid.members[stop] < i) stop++;
                    if (stop - first > room - found) return -1;
                    for (int s = first; s < stop; s++) {
                        const float dx = grid.sx[s] - xi, dy = grid.sy[s] - yi, dz = grid.sz[s] - zi;
                        const bool pass = !(dx > c) & !(dx < -c) & !(dy > c) & !(dy < -c) & !(dz > c) &
                                          !(dz < -c) & !(dx * dx + dy * dy + dz * dz > c2);
                        out[found] = grid.members[s];
                        found += pass;
                    }
                }
            }
        }
        return finish(i, out, found, bits);
    }

    int partners_avx2(int i, int* out, int room, std::uint64_t* bits) const;

    // Every earlier atom, for coordinates that are not finite.
    int partners_all(int i, int* out, int room) const {
        const float xi = at.x[i], yi = at.y[i], zi = at.z[i];
        int found = 0;
        for (int j = 0; j < i; j++) {
            const float dx = at.x[j] - xi, dy = at.y[j] - yi, dz = at.z[j] - zi;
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

// The same partner test on eight members at a time, whole rows of cells at
// once (the members after atom i in a cell fail the test on their index);
// the passing members are packed with a table of lane orders.
__attribute__((target("avx2"))) int list_builder::partners_avx2(int i, int* out, int room,
                                                                std::uint64_t* bits) const {
    const __m256 xi = _mm256_set1_ps(at.x[i]), yi = _mm256_set1_ps(at.y[i]), zi = _mm256_set1_ps(at.z[i]);
    const __m256 pc = _mm256_set1_ps(c), nc = _mm256_set1_ps(-c), cc = _mm256_set1_ps(c2);
    const __m256i iv = _mm256_set1_epi32(i);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int first[MAX_ROWS], last[MAX_ROWS];
    const int nrows = rows(i, first, last);
    int found = 0;
    for (int row = 0; row < nrows; row++) {
        const int end = last[row];
        if (end - first[row] + 8 > room - found) return -1;
        for (int s = first[row]; s < end; s += 8) {
            const __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(grid.sx.data + s), xi);
            const __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(grid.sy.data + s), yi);
            const __m256 dz = _mm256_sub_ps(_mm256_loadu_ps(grid.sz.data + s), zi);
            const __m256i mem = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(grid.members.data + s));
            __m256 fail = _mm256_or_ps(_mm256_cmp_ps(dx, pc, _CMP_GT_OQ), _mm256_cmp_ps(dx, nc, _CMP_LT_OQ));
            fail = _mm256_or_ps(fail, _mm256_cmp_ps(dy, pc, _CMP_GT_OQ));
            fail = _mm256_or_ps(fail, _mm256_cmp_ps(dy, nc, _CMP_LT_OQ));
            fail = _mm256_or_ps(fail, _mm256_cmp_ps(dz, pc, _CMP_GT_OQ));
            fail = _mm256_or_ps(fail, _mm256_cmp_ps(dz, nc, _CMP_LT_OQ));
            const __m256 d2 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)),
                                            _mm256_mul_ps(dz, dz));
            fail = _mm256_or_ps(fail, _mm256_cmp_ps(d2, cc, _CMP_GT_OQ));
            // Lanes that count: before the end of the row, and earlier than i.
            const __m256i live = _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(end - s), lane),
                                                  _mm256_cmpgt_epi32(iv, mem));
            const int mask = _mm256_movemask_ps(_mm256_andnot_ps(fail, _mm256_castsi256_ps(live)));
            const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(compress_lanes.lanes[mask]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + found), _mm256_permutevar8x32_epi32(mem, order));
            found += __builtin_popcount(static_cast<unsigned>(mask));
        }
    }
    return finish(i, out, found, bits);
}
#endif

void build_list(pair_list_store& ps, float cutoff) {
    nonbon_atoms at;
    if (!at.fill() || !ps.call_atoms.resize(static_cast<std::size_t>(at.n))) list_memory_failure();
    const int n = at.n;
    for (int k = 0; k < n; k++) ps.call_atoms[k] = at.atom[k];
    const std::size_t m = static_cast<std::size_t>(n);
    ps.local.size = 0;
    if (!ps.block_first.resize(m) || !ps.block_count.resize(m)) list_memory_failure();
    for (std::size_t k = 0; k < m; k++) ps.block_first[k] = ps.block_count[k] = 0;
    if (n >= 2) {
        list_grid grid;
        const bool gridded = grid.build(at.x, at.y, at.z, n, cutoff);
        const double c2d = static_cast<double>(cutoff) * cutoff;
        atom_lookup lookup;
        if (!lookup.make(at)) list_memory_failure();
        const list_builder b{at, grid, lookup, cutoff, cutoff * cutoff, c2d * (1.0 + 1e-4) + 1e-6};
        // A thread for every ATOMS_PER_BUILD_THREAD atoms at most.
        const int threads = std::max(1, std::min(thread_count(), n / ATOMS_PER_BUILD_THREAD));
        const bool vector_test = vector_path_in_use() != vector_path::sse2;
        // Each thread collects the blocks it finds in a buffer of its own;
        // the blocks are then copied into list order.
        if (ps.build_threads < threads) {
            ps.build_found.reset(new (std::nothrow) work_array<int>[threads]);
            ps.build_bits.reset(new (std::nothrow) work_array<std::uint64_t>[threads]);
            ps.build_threads = ps.build_found && ps.build_bits ? threads : 0;
            if (!ps.build_threads) list_memory_failure();
        }
        work_array<int>* found = ps.build_found.get();
        work_array<int>& source = ps.build_source;  // per atom: the buffer holding its partners
        work_array<int>& offset = ps.build_offset;  // and where
        if (!source.resize(m) || !offset.resize(m)) list_memory_failure();
        bool failed = false;
#pragma omp parallel num_threads(threads) if (threads > 1)
        {
            const int t = thread_id();
            work_array<int>& mine = found[t];
            work_array<std::uint64_t>& bits = ps.build_bits[t];  // for sorting, zero between uses
            mine.size = 0;
            if (!mine.reserve(4096) || !bits.resize(m / 64 + 1)) failed = true;
            for (std::size_t k = 0; k < bits.size; k++) bits[k] = 0;
#pragma omp for schedule(dynamic, 32)
            for (int i = 1; i < n; i++) {
                if (failed) continue;
                for (;;) {
                    const int room = static_cast<int>(std::min<std::size_t>(mine.capacity - mine.size, 1u << 30));
                    const int got = gridded ? (vector_test
                                                   ? b.partners_avx2(i, mine.data + mine.size, room, bits.data)
                                                   : b.partners(i, mine.data + mine.size, room, bits.data))
                                            : b.partners_all(i, mine.data + mine.size, room);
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
                std::memcpy(dst, found[source[i]].data + offset[i],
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
    ps.lsize = 0;
    ps.oldcutoff = cutoff;
    ps.since = 0;
    ps.oldatomnumber = n;
    build_list(ps, cutoff);
}

// The transposed list for `threads` threads: each thread counts the entries
// of a contiguous range of blocks, and writes them after those of the
// ranges before it, so every column ascends. false without memory.
bool make_columns(pair_list_store& ps, int n, int threads) {
    if (ps.columns_made) return true;
    const std::size_t m = static_cast<std::size_t>(n);
    const int parts = std::max(
        1, std::min(threads, static_cast<int>(std::min<std::int64_t>(64, (1 << 26) / (n + 1)))));
    work_array<int>& counts = ps.column_counts;  // parts x atoms
    if (!ps.column_first.resize(m + 1) || !ps.column_atoms.resize(static_cast<std::size_t>(ps.lsize) + LANES) ||
        !counts.resize(static_cast<std::size_t>(parts) * m))
        return false;
    auto range = [&](int part, int& from, int& to) {
        from = 1 + static_cast<int>(static_cast<std::int64_t>(n - 1) * part / parts);
        to = 1 + static_cast<int>(static_cast<std::int64_t>(n - 1) * (part + 1) / parts);
    };
#pragma omp parallel for num_threads(parts) if (parts > 1) schedule(static, 1)
    for (int part = 0; part < parts; part++) {
        int* cnt = counts.data + static_cast<std::size_t>(part) * m;
        for (std::size_t k = 0; k < m; k++) cnt[k] = 0;
        int from, to;
        range(part, from, to);
        for (int i = from; i < to; i++) {
            const int* p = ps.local.data + ps.block_first[i];
            for (int k = 0; k < ps.block_count[i]; k++) cnt[p[k]]++;
        }
    }
    // Offsets: column by column, and within a column part by part.
    int at = 0;
    for (int j = 0; j < n; j++) {
        ps.column_first[j] = at;
        for (int part = 0; part < parts; part++) {
            int& c = counts[static_cast<std::size_t>(part) * m + j];
            const int here = c;
            c = at;
            at += here;
        }
    }
    ps.column_first[m] = at;
    for (int k = 0; k < LANES; k++) ps.column_atoms[static_cast<std::size_t>(at) + k] = 0;
#pragma omp parallel for num_threads(parts) if (parts > 1) schedule(static, 1)
    for (int part = 0; part < parts; part++) {
        int* cur = counts.data + static_cast<std::size_t>(part) * m;
        int from, to;
        range(part, from, to);
        for (int i = from; i < to; i++) {
            const int* p = ps.local.data + ps.block_first[i];
            for (int k = 0; k < ps.block_count[i]; k++)
                ps.column_atoms[static_cast<std::size_t>(cur[p[k]]++)] = i;
        }
    }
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
// Runs of the threaded force pass per thread, and their longest length.
constexpr int RUNS_PER_THREAD = 8;
constexpr int MAX_BLOCKS_PER_RUN = 1024;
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
    if (threads > 1 && e.resize(static_cast<std::size_t>(ps.lsize))) {
        // The pair energies by many threads, their sum by one, in list order.
#pragma omp parallel num_threads(threads)
        {
#pragma omp for schedule(static)
            for (int q = 0; q < w.n; q++) w.read(q, l, false);
#pragma omp for schedule(dynamic, 1)
            for (int from = 1; from < n; from += ATOMS_PER_TASK)
                k.energies(ps, c, from, std::min(n, from + ATOMS_PER_TASK), e.data);
        }
        float sum = *V;
        for (int i = 1; i < n; i++) {
            const float* p = e.data + ps.block_first[i];
            for (int q = 0; q < ps.block_count[i]; q++) sum += p[q];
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
    if (threads > 1 && make_columns(ps, n, threads)) {
        // Long runs keep more pairs inside a run; RUNS_PER_THREAD of them per
        // thread keep the threads evenly loaded.
        const int run = std::clamp(n / (threads * RUNS_PER_THREAD), ATOMS_PER_TASK, MAX_BLOCKS_PER_RUN);
        ps.force_run = run;
#pragma omp parallel num_threads(threads)
        {
#pragma omp for schedule(static)
            for (int q = 0; q < w.n; q++) w.read(q, l, true);
#pragma omp for schedule(dynamic, 1)
            for (int from = 1; from < n; from += run)
                k.own_forces(ps, c, from, std::min(n, from + run), fx, fy, fz);
                // An atom's forces are complete after its column: written at once.
#pragma omp for schedule(dynamic, 1)
            for (int from = 0; from < n; from += ATOMS_PER_TASK) {
                const int to = std::min(n, from + ATOMS_PER_TASK);
                k.columns(ps, c, from, to, fx, fy, fz);
                for (int q = from; q < to; q++) w.store_forces(q);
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
