// The skeleton shared by every Taylor-style non-bonded term (the default
// scheme, the Debye and screened-charge terms and the four-dimensional one):
// one rebuild of the close lists and the far field, and the two walks that
// read them between rebuilds, for the energy and for the forces.
//
// A rebuild takes every pair once, i before j in list order. A partner within
// mxcut goes into i's close list while it has room (NCLOSE); every other
// non-excluded partner goes into the far field of both atoms, held as a
// second-order expansion in the atom's own displacement e from its position
// at the rebuild:
//
//   energy  VP - dp.e - 1/2 e^T Q e,   force  dp + Q e,   e = x + lambda*d - p
//
// Each scheme gives a small pair kernel, a plain struct inlined into the
// loops:
//
//   static constexpr int dims;      3, or 4 with the fourth coordinate w
//   static constexpr bool split;    the pair vector as (xj - xi) + l (dj - di)
//                                   (true) or as the difference of the trial
//                                   positions x + l d (false)
//   void far(const float* v, float r2, float qi, float qj, float ai, float aj,
//            float bi, float bj, float wk, far_terms<dims>& t) const;
//                                   the far-field terms of one pair, each
//                                   multiplied by the weight wk (1 for a far
//                                   pair, 0 otherwise); rebuilds only
//   float close_energy(const float* v, float r2, qi, qj, ai, aj, bi, bj) const;
//   bool close_force(const float* v, float r2, qi, qj, ai, aj, bi, bj,
//                    float& g, float& k) const;
//                                   dE/dr and 1/r of a close pair; false when
//                                   the pair gives no force at all
//
// v is the pair vector from i to j and r2 its squared length. The skeleton
// does the bookkeeping: which pairs are near, far or excluded, the order in
// which every field takes its terms, the far-field read and the close-pair
// sums, so the float operations of each scheme are those of its kernel alone.
#pragma once
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#ifdef _OPENMP
#include <omp.h>
#endif

#include "core/variable.h"
#include "host/host.h"
#include "terms/nonbon_pair.h"
#include "terms/vector_path.h"

// The far-field terms of one pair for the atom that comes first: energy,
// force (P u, added to that atom's dp and taken from its partner's), the
// diagonal of Q (formed in double: the fields take it in double before
// rounding back) and the off-diagonal of Q, both taken from the two atoms'
// fields. Off-diagonal order: xy, xz, yz; in four dimensions xy, xz, xw, yz,
// yw, zw.
template <int D>
struct far_terms {
    static constexpr int NOFF = D * (D - 1) / 2;
    float e;
    float u[D];
    double diag[D];
    float off[NOFF];
};

// The settings every Taylor update reads first: the threshold of the move
// test, mxdq squared (or mxdq itself when it is not positive, so that any
// displacement rebuilds), and the near-pair radius mxcut (below 0 taken as 5).
struct taylor_settings {
    float threshold, mxcut;
};
inline taylor_settings read_taylor_settings() {
    const float mxdq = get_f_variable("mxdq");
    float mxcut = get_f_variable("mxcut");
    if (mxcut < 0.0f) mxcut = 5.0f;
    return {mxdq > 0.0f ? mxdq * mxdq : mxdq, mxcut};
}

// The atoms of a Taylor scheme in list order: the flat copy of the atoms,
// their positions x and directions d per axis (w and dw as the fourth), and
// the trial positions x + lambda*d.
template <int D>
struct taylor_atoms {
    nonbon_atoms at;
    work_array<float> buf;
    const float* x[D];
    const float* d[D];
    float* t[D];
    int n = 0;

    // Reads every atom. 0 when the memory cannot be had.
    bool fill(float l) {
        if (!at.fill()) return false;
        n = at.n;
        const std::size_t m = static_cast<std::size_t>(n);
        if (!buf.resize((D == 4 ? 6 : 3) * m + 1)) return false;
        x[0] = at.x;
        x[1] = at.y;
        x[2] = at.z;
        d[0] = at.dx;
        d[1] = at.dy;
        d[2] = at.dz;
        for (int c = 0; c < D; c++) t[c] = buf.data + c * m;
        if constexpr (D == 4) {
            float* w = buf.data + 4 * m;
            float* dw = buf.data + 5 * m;
            for (int k = 0; k < n; k++) {
                w[k] = at.atom[k]->w;
                dw[k] = at.atom[k]->dw;
            }
            x[3] = w;
            d[3] = dw;
        }
        for (int c = 0; c < D; c++)
            for (int k = 0; k < n; k++) t[c][k] = x[c][k] + l * d[c][k];
        return true;
    }
};

// The atom fields of the expansion, per axis.
inline constexpr float orvaATOM::*TAYLOR_P[4] = {&orvaATOM::px, &orvaATOM::py, &orvaATOM::pz, &orvaATOM::pw};
inline constexpr float orvaATOM::*TAYLOR_DP[4] = {&orvaATOM::dpx, &orvaATOM::dpy, &orvaATOM::dpz, &orvaATOM::dpw};
inline constexpr float orvaATOM::*TAYLOR_QDIAG[4] = {&orvaATOM::qxx, &orvaATOM::qyy, &orvaATOM::qzz,
                                                     &orvaATOM::qww};
inline constexpr float orvaATOM::*TAYLOR_QOFF3[3] = {&orvaATOM::qxy, &orvaATOM::qxz, &orvaATOM::qyz};
inline constexpr float orvaATOM::*TAYLOR_QOFF4[6] = {&orvaATOM::qxy, &orvaATOM::qxz, &orvaATOM::qxw,
                                                     &orvaATOM::qyz, &orvaATOM::qyw, &orvaATOM::qzw};
inline constexpr float orvaATOM::*FORCE_FIELD[4] = {&orvaATOM::fx, &orvaATOM::fy, &orvaATOM::fz, &orvaATOM::fw};

// True when some atom's trial position lies further than the threshold
// (squared) from its expansion point.
template <int D>
bool taylor_moved(const taylor_atoms<D>& ta, float threshold) {
    for (int k = 0; k < ta.n; k++) {
        const orvaATOM* a = ta.at.atom[k];
        float e[D];
        for (int c = 0; c < D; c++) e[c] = ta.t[c][k] - a->*TAYLOR_P[c];
        float e2 = e[0] * e[0];
        for (int c = 1; c < D; c++) e2 += e[c] * e[c];
        if (e2 > threshold) return true;
    }
    return false;
}

// The far field of atom a at displacement e: its energy, and its force in g.
template <int D>
inline float taylor_far_energy(const orvaATOM* a, const float* e) {
    if constexpr (D == 3) {
        return far_field_energy(a, e[0], e[1], e[2]);
    } else {
        const float Q[4][4] = {{a->qxx, a->qxy, a->qxz, a->qxw},
                               {a->qxy, a->qyy, a->qyz, a->qyw},
                               {a->qxz, a->qyz, a->qzz, a->qzw},
                               {a->qxw, a->qyw, a->qzw, a->qww}};
        float eqe = 0.0f;
        for (int c = 0; c < 4; c++) {
            eqe += Q[c][c] * e[c] * e[c];
            for (int d = c + 1; d < 4; d++) eqe += 2.0f * Q[c][d] * e[c] * e[d];
        }
        return a->VP - (a->dpx * e[0] + a->dpy * e[1] + a->dpz * e[2] + a->dpw * e[3]) - 0.5f * eqe;
    }
}
template <int D>
inline void taylor_far_force(const orvaATOM* a, const float* e, float* g) {
    if constexpr (D == 3) {
        const far_force f = far_field_force(a, e[0], e[1], e[2]);
        g[0] = f.x;
        g[1] = f.y;
        g[2] = f.z;
    } else {
        const float Q[4][4] = {{a->qxx, a->qxy, a->qxz, a->qxw},
                               {a->qxy, a->qyy, a->qyz, a->qyw},
                               {a->qxz, a->qyz, a->qzz, a->qzw},
                               {a->qxw, a->qyw, a->qzw, a->qww}};
        for (int c = 0; c < 4; c++) {
            g[c] = a->*TAYLOR_DP[c];
            for (int d = 0; d < 4; d++) g[c] += Q[c][d] * e[d];
        }
    }
}

// The close lists: for the atom at position i in list order, its near
// partners (at most NCLOSE) as positions in list order. Each rebuild, of a
// Taylor scheme or of the cell multipole method, replaces them all; atoms
// made since the last rebuild have empty lists.
struct close_list {
    const int* partners;
    int count;
};
close_list close_partners(int i);
// Replaces every list: `first` holds atoms + 1 offsets into `index`; both are
// taken over and left empty.
void close_lists_take(work_array<int>& first, work_array<int>& index, int atoms);
// Replaces the list of atom i alone. 0 when the memory cannot be had (the
// lists then stay as they were).
bool close_list_set(int i, const int* partners, int count);
// Every list empty.
void taylor_close_reset();
// The reverse of the lists: for each atom, the atoms whose lists hold it, in
// list order (one entry per holding). 0 when the memory cannot be had.
bool close_holders(const int*& first, const int*& index, int& atoms);

// Threads of the Taylor loops: every sum is taken in the order of one
// thread, so their number changes no result. OMP_NUM_THREADS limits them.
inline int taylor_thread_count() {
#ifdef _OPENMP
    return omp_get_max_threads();
#else
    return 1;
#endif
}
// The threads for a loop over n atoms: at most one per 64 atoms, so that a
// small model, whose loops take microseconds, stays on one.
inline int taylor_threads_for(int n) { return std::max(1, std::min(taylor_thread_count(), n / 64)); }
inline int taylor_thread() {
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;
#endif
}

// BE_NICE from the main thread while the threads work: `total` calls in all
// over `work` units of work, made as the units come in and topped up at the
// end.
struct nice_pacer {
    long total, work;
    long made = 0;
    std::atomic<long> done{0};
    nice_pacer(long t, long w) : total(t), work(w > 0 ? w : 1) {}
    // Counts one unit of work; on the main thread serves the calls due.
    void tick() {
        const long d = done.fetch_add(1, std::memory_order_relaxed) + 1;
        if (taylor_thread() == 0) serve(static_cast<long>(static_cast<double>(total) * d / work));
    }
    void serve(long upto) {
        for (; made < upto && made < total; made++) BE_NICE();
    }
    void finish() { serve(total); }
};

// Flat copies of the partners of one atom: their positions and directions
// (split vectors) or trial positions, charges and coefficients, and room for
// one result per partner and axis.
template <int D>
struct partner_buffer {
    work_array<float> buf;
    float* x[D];
    float* d[D];
    float *q, *a, *b;
    float* o[D];
    work_array<unsigned char> flags;
    unsigned char* live;  // whether each pair gives a force
    bool make() {
        if (!buf.resize((3 * D + 3) * NCLOSE) || !flags.resize(NCLOSE)) return false;
        live = flags.data;
        float* f = buf.data;
        for (int c = 0; c < D; c++) {
            x[c] = f + c * NCLOSE;
            d[c] = f + (D + c) * NCLOSE;
            o[c] = f + (2 * D + c) * NCLOSE;
        }
        q = f + 3 * D * NCLOSE;
        a = q + NCLOSE;
        b = a + NCLOSE;
        return true;
    }
    template <bool split>
    void gather(const taylor_atoms<D>& ta, const int* partners, int count) {
        for (int k = 0; k < count; k++) {
            const int j = partners[k];
            for (int c = 0; c < D; c++) {
                if constexpr (split) {
                    x[c][k] = ta.x[c][j];
                    d[c][k] = ta.d[c][j];
                } else {
                    x[c][k] = ta.t[c][j];
                }
            }
            q[k] = ta.at.q[j];
            a[k] = ta.at.a[j];
            b[k] = ta.at.b[j];
        }
    }
};

namespace taylor_detail {
// The pair vector from i (own position xi, direction di) to partner k of the
// flat arrays x, d (split) or trial positions x.
template <int D, bool split>
inline float pair_vector(float* v, const float* const* x, const float* const* d, int k, const float* xi,
                         const float* di, float l) {
    for (int c = 0; c < D; c++) {
        if constexpr (split)
            v[c] = (x[c][k] - xi[c]) + l * (d[c][k] - di[c]);
        else
            v[c] = x[c][k] - xi[c];
    }
    float r2 = v[0] * v[0];
    for (int c = 1; c < D; c++) r2 += v[c] * v[c];
    return r2;
}
// Atom i's own position (split: x and d; else the trial position t).
template <int D, bool split>
inline void own_position(const float* const* x, const float* const* d, const float* const* t, int i, float* xi,
                         float* di) {
    for (int c = 0; c < D; c++) {
        xi[c] = split ? x[c][i] : t[c][i];
        di[c] = split ? d[c][i] : 0.0f;
    }
}
template <int D, bool split>
inline void own_position(const taylor_atoms<D>& ta, int i, float* xi, float* di) {
    own_position<D, split>(ta.x, ta.d, ta.t, i, xi, di);
}

// The force of the close pair (i, j), j in i's list, from i's side: o is the
// force on i (j takes -o). false when the pair gives no force.
template <class K>
inline bool close_pair_force(const taylor_atoms<K::dims>& ta, const K& kernel, int i, int j, float l, float* o) {
    constexpr int D = K::dims;
    const float* px[D];
    const float* pd[D];
    for (int c = 0; c < D; c++) {
        px[c] = K::split ? ta.x[c] : ta.t[c];
        pd[c] = ta.d[c];
    }
    float xi[D], di[D], v[D];
    own_position<D, K::split>(ta, i, xi, di);
    const float r2 = pair_vector<D, K::split>(v, px, pd, j, xi, di, l);
    const nonbon_atoms& at = ta.at;
    float g = 0.0f, kk = 0.0f;
    const bool live = kernel.close_force(v, r2, at.q[i], at.q[j], at.a[i], at.a[j], at.b[i], at.b[j], g, kk);
    for (int c = 0; c < D; c++) o[c] = g * v[c] * kk;
    return live;
}

// The far pass of a rebuild: what each tile reads and writes.
template <int D>
struct far_tile_data {
    static constexpr int NF = 1 + 2 * D + far_terms<D>::NOFF;
    int n;
    float l;
    float* col[NF];      // the atoms' fields, one column each
    const float* px[D];  // the columns the pair vectors are formed from
    const float* pd[D];
    const float* const* x;  // the atoms' positions, directions, trial positions
    const float* const* d;
    const float* const* t;
    const float *q, *a, *b;
    const int *index, *first, *nnear, *nexcl;  // the close lists, as they are built
    const int *who, *off;                      // where each atom's excluded partners are kept
    const work_array<int>* store;
};

// The widest tile.
constexpr int FAR_TILE = 256;

// The far terms of one row of a tile, one entry per column from j0 on.
template <int D>
struct far_row_terms {
    static constexpr int NOFF = far_terms<D>::NOFF;
    alignas(64) float e[FAR_TILE];
    alignas(64) float u[D][FAR_TILE];
    alignas(64) double diag[D][FAR_TILE];
    alignas(64) float off[NOFF > 0 ? NOFF : 1][FAR_TILE];
    int j0, len;
};

// The rows a tile takes at a time.
constexpr int FAR_ROWS = 8;

namespace far_vec {
typedef float f8 __attribute__((vector_size(32)));
typedef double d4 __attribute__((vector_size(32)));
typedef double d8 __attribute__((vector_size(64)));

// m[r] holds 8 values of row r; afterwards m[k] holds value k of each row.
[[gnu::always_inline]] inline void transpose(f8* m) {
    f8 t[8], u[8];
    for (int r = 0; r < 8; r += 2) {
        t[r] = __builtin_shufflevector(m[r], m[r + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[r + 1] = __builtin_shufflevector(m[r], m[r + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int r = 0; r < 8; r += 4)
        for (int h = 0; h < 2; h++) {
            u[r + 2 * h] = __builtin_shufflevector(t[r + h], t[r + 2 + h], 0, 1, 8, 9, 4, 5, 12, 13);
            u[r + 2 * h + 1] = __builtin_shufflevector(t[r + h], t[r + 2 + h], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    for (int k = 0; k < 4; k++) {
        m[k] = __builtin_shufflevector(u[k], u[4 + k], 0, 1, 2, 3, 8, 9, 10, 11);
        m[k + 4] = __builtin_shufflevector(u[k], u[4 + k], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}
// The same for 4 rows of 4 doubles.
[[gnu::always_inline]] inline void transpose(d4* m) {
    const d4 t0 = __builtin_shufflevector(m[0], m[1], 0, 4, 2, 6);
    const d4 t1 = __builtin_shufflevector(m[0], m[1], 1, 5, 3, 7);
    const d4 t2 = __builtin_shufflevector(m[2], m[3], 0, 4, 2, 6);
    const d4 t3 = __builtin_shufflevector(m[2], m[3], 1, 5, 3, 7);
    m[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    m[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    m[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    m[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}
}  // namespace far_vec

// The rows' own sums o (field by field, lane r for row r) over the first
// `common` terms (a multiple of 8) of FAR_ROWS rows, each lane with the
// operations of the row's scalar sum in its order: energy and force added,
// the diagonal taken in double and rounded back, the off-diagonal taken.
template <int D>
[[gnu::always_inline]] inline void row_sums(const far_row_terms<D>* rt, int common, float (*o)[FAR_ROWS]) {
    using namespace far_vec;
    constexpr int NOFF = far_terms<D>::NOFF;
    static_assert(FAR_ROWS == 8, "the sums take the rows as one vector of 8");
    // Energy, force and off-diagonal, the float fields: NC of them from
    // field c0 on, side by side so that their chains overlap.
    auto float_fields = [&](auto field, auto nc, int c0, bool take) {
        constexpr int NC = decltype(nc)::value;
        f8 acc[NC];
#pragma GCC unroll 8
        for (int c = 0; c < NC; c++) __builtin_memcpy(&acc[c], o[c0 + c], sizeof(f8));
        for (int k = 0; k < common; k += 8) {
#pragma GCC unroll 8
            for (int c = 0; c < NC; c++) {
                f8 m[8];
#pragma GCC unroll 8
                for (int r = 0; r < 8; r++) __builtin_memcpy(&m[r], field(rt[r], c) + k, sizeof(f8));
                transpose(m);
                if (take) {
#pragma GCC unroll 8
                    for (int j = 0; j < 8; j++) acc[c] -= m[j];
                } else {
#pragma GCC unroll 8
                    for (int j = 0; j < 8; j++) acc[c] += m[j];
                }
            }
        }
#pragma GCC unroll 8
        for (int c = 0; c < NC; c++) __builtin_memcpy(o[c0 + c], &acc[c], sizeof(f8));
    };
    float_fields([](const far_row_terms<D>& t, int c) { return c == 0 ? t.e : t.u[c - 1]; },
                 std::integral_constant<int, 1 + D>{}, 0, false);
    if constexpr (NOFF > 0)
        float_fields([](const far_row_terms<D>& t, int c) { return t.off[c]; },
                     std::integral_constant<int, NOFF>{}, 1 + 2 * D, true);
    // Diagonal: rows 0-3 and 4-7 turned as two halves, the axes side by side.
    f8 acc[D];
#pragma GCC unroll 4
    for (int c = 0; c < D; c++) __builtin_memcpy(&acc[c], o[1 + D + c], sizeof(f8));
    for (int k = 0; k < common; k += 4) {
#pragma GCC unroll 4
        for (int c = 0; c < D; c++) {
            d4 lo[4], hi[4];
#pragma GCC unroll 4
            for (int r = 0; r < 4; r++) {
                __builtin_memcpy(&lo[r], rt[r].diag[c] + k, sizeof(d4));
                __builtin_memcpy(&hi[r], rt[4 + r].diag[c] + k, sizeof(d4));
            }
            transpose(lo);
            transpose(hi);
#pragma GCC unroll 4
            for (int j = 0; j < 4; j++) {
                const d8 m = __builtin_shufflevector(lo[j], hi[j], 0, 1, 2, 3, 4, 5, 6, 7);
                acc[c] = __builtin_convertvector(__builtin_convertvector(acc[c], d8) - m, f8);
            }
        }
    }
#pragma GCC unroll 4
    for (int c = 0; c < D; c++) __builtin_memcpy(o[1 + D + c], &acc[c], sizeof(f8));
}

// A tile of the far pass: rows r0 .. r1 - 1 against columns c0 .. c1 - 1
// (at most FAR_TILE of them). In a tile each row i takes the pairs with the
// tile's columns after it: the terms of every pair, then the partners'
// sides (each column takes one term per row, in order of rows), then row
// i's side, its terms one by one in order of columns. The pairs of a row
// are independent of each other and are computed as vectors, each lane one
// pair with the operations of the scalar kernel. The rows are taken four
// at a time: the terms of each, the columns' sides of each row in order of
// rows, then the rows' own sums side by side, each in its order (a row's
// field has then taken the terms of the earlier rows, as it must).
template <class K, bool WIDE>
[[gnu::always_inline]] inline void far_tile(const far_tile_data<K::dims>& td, const K& kernel, int r0, int r1,
                                            int c0, int c1) {
    constexpr int D = K::dims;
    constexpr int NOFF = far_terms<D>::NOFF;
    constexpr int NF = far_tile_data<D>::NF;
    constexpr int ROWS = FAR_ROWS;  // rows whose own sums go side by side
    far_row_terms<D> rt[ROWS];
    // wk[k] is 1 for a far partner of the row in hand, 0 when excluded
    // or near.
    alignas(64) float wk[FAR_TILE];
    for (int k = 0; k < c1 - c0; k++) wk[k] = 1.0f;
    int zeroed[NCLOSE + NEXCLUDE];
    // The terms of row i into t (len 0 when the row has no pair here).
    auto row_terms = [&](int i, far_row_terms<D>& t) {
        const int j0 = std::max(c0, i + 1);
        t.j0 = j0;
        t.len = 0;
        if (j0 >= c1) return;
        const int len = c1 - j0;
        t.len = len;
        int nz = 0;
        // Both lists are in list order: their partners from j0 on.
        const int* cn = td.index + td.first[i];
        const int* cn1 = cn + td.nnear[i];
        for (const int* p = std::lower_bound(cn, cn1, j0); p < cn1 && *p < c1; p++) zeroed[nz++] = *p - j0;
        const int* ce = td.store[td.who[i]].data + td.off[i] + td.nnear[i];
        const int* ce1 = ce + td.nexcl[i];
        for (const int* p = std::lower_bound(ce, ce1, j0); p < ce1 && *p < c1; p++) zeroed[nz++] = *p - j0;
        for (int k = 0; k < nz; k++) wk[zeroed[k]] = 0.0f;

        float xi[D], di[D];
        own_position<D, K::split>(td.x, td.d, td.t, i, xi, di);
        const float qi = td.q[i], ai = td.a[i], bi = td.b[i];
        const float* x[D];
        const float* d[D];
        for (int c = 0; c < D; c++) {
            x[c] = td.px[c] + j0;
            d[c] = td.pd[c] + j0;
        }
        const float* __restrict q = td.q + j0;
        const float* __restrict a = td.a + j0;
        const float* __restrict b = td.b + j0;
        float* __restrict te = t.e;
        for (int k = 0; k < len; k++) {
            float v[D];
            const float r2 = pair_vector<D, K::split>(v, x, d, k, xi, di, td.l);
            far_terms<D> f;
            kernel.far(v, r2, qi, q[k], ai, a[k], bi, b[k], wk[k], f);
            te[k] = f.e;
            for (int c = 0; c < D; c++) t.u[c][k] = f.u[c];
            for (int c = 0; c < D; c++) t.diag[c][k] = f.diag[c];
            for (int c = 0; c < NOFF; c++) t.off[c][k] = f.off[c];
        }
        for (int k = 0; k < nz; k++) wk[zeroed[k]] = 1.0f;
    };
    // The partners' sides of row t.
    auto column_sides = [&](const far_row_terms<D>& t) {
        const int j0 = t.j0, len = t.len;
        for (int c = 0; c < D; c++) {
            float* __restrict jc = td.col[1 + c] + j0;
            const float* __restrict tc = t.u[c];
            for (int k = 0; k < len; k++) jc[k] -= tc[k];
        }
        for (int c = 0; c < D; c++) {
            float* __restrict jc = td.col[1 + D + c] + j0;
            const double* __restrict tc = t.diag[c];
            for (int k = 0; k < len; k++) jc[k] = static_cast<float>(jc[k] - tc[k]);
        }
        for (int c = 0; c < NOFF; c++) {
            float* __restrict jc = td.col[1 + 2 * D + c] + j0;
            const float* __restrict tc = t.off[c];
            for (int k = 0; k < len; k++) jc[k] -= tc[k];
        }
    };
    // The partners' sides of FAR_ROWS rows that start at one column, in
    // order of rows: each column's fields loaded once, taking the rows'
    // terms one by one, eight columns at a time.
    auto column_sides_rows = [&](const far_row_terms<D>* t) {
        using namespace far_vec;
        const int j0 = t[0].j0, len = t[0].len, len8 = len / 8 * 8;
        // Column field jc less the rows' terms term(r), in order of rows; the
        // double terms are subtracted in double and each result rounded to
        // float, as one row at a time does.
        auto minus_rows = [&](float* __restrict jc, auto term) {
            using E = std::remove_cv_t<std::remove_pointer_t<decltype(term(0))>>;
            using U = std::conditional_t<std::is_same_v<E, double>, d8, f8>;
            for (int k = 0; k < len8; k += 8) {
                f8 v;
                __builtin_memcpy(&v, jc + k, sizeof(f8));
#pragma GCC unroll 8
                for (int r = 0; r < ROWS; r++) {
                    U u;
                    __builtin_memcpy(&u, term(r) + k, sizeof(U));
                    if constexpr (std::is_same_v<U, d8>)
                        v = __builtin_convertvector(__builtin_convertvector(v, d8) - u, f8);
                    else
                        v -= u;
                }
                __builtin_memcpy(jc + k, &v, sizeof(f8));
            }
            for (int k = len8; k < len; k++)
                for (int r = 0; r < ROWS; r++) jc[k] = static_cast<float>(jc[k] - term(r)[k]);
        };
        for (int c = 0; c < D; c++) minus_rows(td.col[1 + c] + j0, [&](int r) { return t[r].u[c]; });
        for (int c = 0; c < D; c++) minus_rows(td.col[1 + D + c] + j0, [&](int r) { return t[r].diag[c]; });
        for (int c = 0; c < NOFF; c++) minus_rows(td.col[1 + 2 * D + c] + j0, [&](int r) { return t[r].off[c]; });
    };
    // Term k of row t added to its own sums o.
    auto own_term = [&](const far_row_terms<D>& t, int k, float* o) {
        o[0] += t.e[k];
        for (int c = 0; c < D; c++) o[1 + c] += t.u[c][k];
        for (int c = 0; c < D; c++) o[1 + D + c] = static_cast<float>(o[1 + D + c] - t.diag[c][k]);
        for (int c = 0; c < NOFF; c++) o[1 + 2 * D + c] -= t.off[c][k];
    };
    for (int i = r0; i < r1; i += ROWS) {
        // The rows that have pairs here come first (a row's columns start
        // after it), g of them.
        int g = 0;
        for (int r = 0; r < ROWS && i + r < r1; r++) {
            row_terms(i + r, rt[r]);
            if (rt[r].len > 0) g = r + 1;
        }
        if (WIDE && g == ROWS && rt[0].j0 == rt[ROWS - 1].j0)
            column_sides_rows(rt);
        else
            for (int r = 0; r < g; r++) column_sides(rt[r]);
        // The rows' sums side by side, lane r for row i + r (o[c] holds
        // field c of the rows).
        alignas(32) float o[NF][ROWS];
        for (int r = 0; r < g; r++)
            for (int c = 0; c < NF; c++) o[c][r] = td.col[c][i + r];
        int start = 0;
        if (g == ROWS) {
            // The columns every row has, in blocks of 8: each block of terms
            // turned so that a vector holds one term of every row, then
            // added to the rows' sums in order of columns, field by field.
            if constexpr (WIDE) {
                const int common = rt[ROWS - 1].len / 8 * 8;
                row_sums<D>(rt, common, o);
                start = common;
            } else {
                // Without 8-wide vectors: the rows' scalar sums side by
                // side, field by field.
                const int common = rt[ROWS - 1].len;
                for (int k = 0; k < common; k++)
                    for (int r = 0; r < ROWS; r++) {
                        o[0][r] += rt[r].e[k];
                        for (int c = 0; c < D; c++) o[1 + c][r] += rt[r].u[c][k];
                    }
                for (int k = 0; k < common; k++)
                    for (int r = 0; r < ROWS; r++)
                        for (int c = 0; c < D; c++)
                            o[1 + D + c][r] = static_cast<float>(o[1 + D + c][r] - rt[r].diag[c][k]);
                for (int k = 0; k < common; k++)
                    for (int r = 0; r < ROWS; r++)
                        for (int c = 0; c < NOFF; c++) o[1 + 2 * D + c][r] -= rt[r].off[c][k];
                start = common;
            }
        }
        for (int r = 0; r < g; r++) {
            float orow[NF];
            for (int c = 0; c < NF; c++) orow[c] = o[c][r];
            for (int k = start; k < rt[r].len; k++) own_term(rt[r], k, orow);
            for (int c = 0; c < NF; c++) td.col[c][i + r] = orow[c];
        }
    }
}

template <class K>
using far_tile_fn = void (*)(const far_tile_data<K::dims>&, const K&, int, int, int, int);

// One instance per vector path, from the same source; the paths with
// 8-wide vectors take the rows' and the columns' sums eight at a time.
template <class K>
[[gnu::flatten]] void far_tile_sse2(const far_tile_data<K::dims>& td, const K& kernel, int r0, int r1, int c0,
                                    int c1) {
    far_tile<K, false>(td, kernel, r0, r1, c0, c1);
}
#ifdef ORVA_VECTOR_PATHS
template <class K>
[[gnu::flatten]] ORVA_TARGET_AVX2 void far_tile_avx2(const far_tile_data<K::dims>& td, const K& kernel, int r0,
                                                     int r1, int c0, int c1) {
    far_tile<K, true>(td, kernel, r0, r1, c0, c1);
}
template <class K>
[[gnu::flatten]] ORVA_TARGET_AVX512 void far_tile_avx512(const far_tile_data<K::dims>& td, const K& kernel,
                                                         int r0, int r1, int c0, int c1) {
    far_tile<K, true>(td, kernel, r0, r1, c0, c1);
}
#endif

template <class K>
far_tile_fn<K> far_tile_in_use() {
#ifdef ORVA_VECTOR_PATHS
    switch (vector_path_in_use()) {
    case vector_path::avx512: return far_tile_avx512<K>;
    case vector_path::avx2: return far_tile_avx2<K>;
    case vector_path::sse2: break;
    }
#endif
    return far_tile_sse2<K>;
}

// The tiles a row of tiles has done, one counter a cache line: the thread
// that writes one and the thread that waits on the next do not meet.
struct alignas(64) row_progress {
    std::atomic<int> done;
};

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

inline void lower_to(std::atomic<int>& v, int k) {
    int now = v.load(std::memory_order_relaxed);
    while (k < now && !v.compare_exchange_weak(now, k, std::memory_order_relaxed)) {
    }
}
}  // namespace taylor_detail

// Rebuilds the close lists and the far field at the trial positions:
// writes every atom's expansion fields, replaces the close lists, zeroes the
// forces of inactive atoms. 1 done; 0 after the report " cannot allocate
// memory in fv_update\n" (the fields then stay as they were). `overflow` is
// reported once for each atom whose close list fills up; its further near
// partners go to the far field.
//
// Every pair (i, j), i before j, is either near, excluded or far. Each field
// of an atom takes its far terms one by one: first as the later atom of its
// pairs, in order of the earlier one, then as the earlier atom, in order of
// the later one. The work runs in two passes, each over its own threads:
// the near search, atom by atom; then the far terms in square tiles of
// atoms, tile (I, J) holding the pairs of block I with block J >= I. A tile
// adds to the rows of block I and the columns of block J; block A must meet
// tiles (0, A) .. (A - 1, A), then (A, A) .. (A, last), and a tile runs only
// once the tile above it is done: every field takes its terms in exactly
// the order of one thread, whatever the threads.
template <class K>
int taylor_rebuild(const taylor_atoms<K::dims>& ta, float l, float mxcut, const K& kernel, const char* overflow) {
    constexpr int D = K::dims;
    constexpr int NOFF = far_terms<D>::NOFF;
    constexpr int NF = 1 + 2 * D + NOFF;  // VP, dp, diagonal of Q, off-diagonal of Q
    constexpr int TILE = taylor_detail::FAR_TILE;
    const char* const nomem = " cannot allocate memory in fv_update\n";
    const nonbon_atoms& at = ta.at;
    const int n = ta.n;
    const std::size_t m = static_cast<std::size_t>(n);
    const int threads = taylor_threads_for(n);
    // NF columns, each starting on a cache line and padded to whole lines,
    // so that the threads, which write the columns of neighbouring blocks
    // at the same time, never share a line.
    work_array<float> fields;
    const std::size_t mp = (m + 15) / 16 * 16;
    atom_lookup lookup;
    cell_grid grid;
    // Per atom: the thread store that holds its lists, where they start
    // there, its near partners kept and its later excluded partners; whether
    // its list filled up.
    work_array<int> who, off, nnear, nexcl;
    work_array<unsigned char> full;
    work_array<int> first, index;
    std::unique_ptr<work_array<int>[]> store(new (std::nothrow) work_array<int>[threads]);
    std::unique_ptr<work_array<float>[]> weight(new (std::nothrow) work_array<float>[threads]);
    std::unique_ptr<work_array<int>[]> near(new (std::nothrow) work_array<int>[threads]);
    bool ok = store && weight && near && fields.resize(NF * mp + 16) && lookup.make(at) && first.resize(m + 1) &&
              who.resize(m + 1) && off.resize(m + 1) && nnear.resize(m + 1) && nexcl.resize(m + 1) &&
              full.resize(m + 1);
    for (int t = 0; ok && t < threads; t++) ok = weight[t].resize(m + 1);
    if (!ok) {
        aaerror(nomem);
        return 0;
    }
    float* col[NF];
    float* const base = fields.data +
                        (16 - reinterpret_cast<std::uintptr_t>(fields.data) / sizeof(float) % 16) % 16;
    for (int c = 0; c < NF; c++) col[c] = base + c * mp;
    for (std::size_t k = 0; k < NF * mp; k++) base[k] = 0.0f;
    for (int t = 0; t < threads; t++)
        for (int k = 0; k < n; k++) weight[t][k] = 1.0f;

    // The pair vectors are formed from these columns: x and d (split) or the
    // trial positions.
    const float* px[D];
    const float* pd[D];
    for (int c = 0; c < D; c++) {
        px[c] = K::split ? ta.x[c] : ta.t[c];
        pd[c] = ta.d[c];
    }
    // The grid is laid over the trial positions (the first three axes); the
    // margin covers the rounding between their differences and the pair
    // vectors below.
    float big = 0.0f;
    for (int k = 0; k < n; k++)
        for (int c = 0; c < 3; c++) big = std::max({big, std::fabs(ta.x[c][k]), std::fabs(l * ta.d[c][k])});
    const float reach = mxcut + 1e-5f * (1.0f + big);
    const cell_grid::result g = grid.build(ta.t[0], ta.t[1], ta.t[2], n, reach);
    if (g == cell_grid::no_memory) {
        aaerror(nomem);
        return 0;
    }

    // The near search: each atom's later partners within mxcut in list
    // order, the first NCLOSE of them not excluded kept as its close list,
    // then its later excluded partners in list order.
    std::atomic<int> failed{n};  // the first atom whose lists could not be kept
    nice_pacer nice_near(2L * n, n);
#pragma omp parallel num_threads(threads)
    {
        const int t = taylor_thread();
        work_array<int>& out = store[t];
        work_array<int>& found = near[t];
        float* const w = weight[t].data;
        int zeroed[NEXCLUDE];
#pragma omp for schedule(dynamic, 16)
        for (int i = 0; i < n; i++) {
            float xi[D], di[D];
            taylor_detail::own_position<D, K::split>(ta, i, xi, di);
            auto within = [&](int j) {
                float v[D];
                return !(std::sqrt(taylor_detail::pair_vector<D, K::split>(v, px, pd, j, xi, di, l)) > mxcut);
            };
            found.size = 0;
            bool good = true;
            if (g == cell_grid::built) {
                grid.for_neighbour_cells(i, [&](int b, int end) {
                    const int* mem = grid.members.data;
                    const int s0 = static_cast<int>(std::upper_bound(mem + b, mem + end, i) - mem);
                    if (s0 >= end) return;
                    // Every candidate is written, and kept by counting it
                    // when it is within reach: no branch on the distance.
                    const std::size_t want = found.size + static_cast<std::size_t>(end - s0);
                    if (want > found.capacity && !found.reserve(std::max(want, 2 * found.capacity))) {
                        good = false;
                        return;
                    }
                    int* __restrict out = found.data + found.size;
                    int kept = 0;
                    for (int s = s0; s < end; s++) {
                        const int j = mem[s];
                        out[kept] = j;
                        kept += within(j) ? 1 : 0;
                    }
                    found.size += static_cast<std::size_t>(kept);
                });
                std::sort(found.data, found.data + found.size);
            } else {
                for (int j = i + 1; j < n; j++)
                    if (within(j) && !found.push(j)) good = false;
            }
            who[i] = t;
            off[i] = static_cast<int>(out.size);
            nnear[i] = nexcl[i] = 0;
            full[i] = 0;
            if (good) {
                // Excluded partners are neither near nor far.
                const int nzero = zero_later_exclusions(at.atom[i], lookup, i, w, zeroed);
                int count = 0;
                for (std::size_t k = 0; good && k < found.size && count < NCLOSE; k++) {
                    const int j = found[k];
                    if (w[j] == 0.0f) continue;  // excluded
                    good = out.push(j);
                    if (good && ++count == NCLOSE) full[i] = 1;
                }
                for (int k = 0; k < nzero; k++) w[zeroed[k]] = 1.0f;
                std::sort(zeroed, zeroed + nzero);
                for (int k = 0; good && k < nzero; k++) good = out.push(zeroed[k]);
                nnear[i] = count;
                nexcl[i] = nzero;
            }
            if (!good) taylor_detail::lower_to(failed, i);
            nice_near.tick();
        }
    }
    nice_near.finish();
    const int stop = failed.load();
    for (int i = 0; i < stop; i++)
        if (full[i]) aaerror(overflow);
    if (stop < n) {
        aaerror(nomem);
        return 0;
    }
    first[0] = 0;
    for (int i = 0; i < n; i++) first[i + 1] = first[i] + nnear[i];
    if (!index.resize(static_cast<std::size_t>(first[n]) + 1)) {
        aaerror(nomem);
        return 0;
    }
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int i = 0; i < n; i++) {
        const int* src = store[who[i]].data + off[i];
        for (int k = 0; k < nnear[i]; k++) index[first[i] + k] = src[k];
    }
    index.size = static_cast<std::size_t>(first[n]);

    // The far terms, tile by tile (taylor_detail::far_tile).
    taylor_detail::far_tile_data<D> td;
    td.n = n;
    td.l = l;
    for (int c = 0; c < NF; c++) td.col[c] = col[c];
    for (int c = 0; c < D; c++) {
        td.px[c] = px[c];
        td.pd[c] = pd[c];
    }
    td.t = ta.t;
    td.x = ta.x;
    td.d = ta.d;
    td.q = at.q;
    td.a = at.a;
    td.b = at.b;
    td.index = index.data;
    td.first = first.data;
    td.nnear = nnear.data;
    td.nexcl = nexcl.data;
    td.who = who.data;
    td.off = off.data;
    td.store = store.get();
    const taylor_detail::far_tile_fn<K> tile_fn = taylor_detail::far_tile_in_use<K>();
    int B = TILE;
    while (B > 16 && B * 8 * threads > n) B /= 2;
    const int nb = (n + B - 1) / B;
    auto tile = [&](int I, int J) {
        tile_fn(td, kernel, I * B, std::min(n, (I + 1) * B), J * B, std::min(n, (J + 1) * B));
    };
    // The threads take the rows of tiles in turn, each row's tiles from
    // left to right; tile (I, J) waits until the row above has done its
    // tile J. Block A thus meets tiles (0, A) .. (A, A) in order, then
    // its own row.
    std::unique_ptr<taylor_detail::row_progress[]> progress(new (std::nothrow)
                                                                taylor_detail::row_progress[nb + 1]);
    if (!progress) {
        aaerror(nomem);
        return 0;
    }
    for (int k = 0; k <= nb; k++) progress[k].done.store(0, std::memory_order_relaxed);
    std::atomic<int> next_row{0};
    nice_pacer nice_far(n, static_cast<long>(nb) * (nb + 1) / 2);
#pragma omp parallel num_threads(threads)
    for (;;) {
        const int I = next_row.fetch_add(1, std::memory_order_relaxed);
        if (I >= nb) break;
        for (int J = I; J < nb; J++) {
            if (I > 0)
                while (progress[I - 1].done.load(std::memory_order_acquire) <= J) taylor_detail::spin_pause();
            tile(I, J);
            progress[I].done.store(J + 1, std::memory_order_release);
            nice_far.tick();
        }
    }
    nice_far.finish();

#pragma omp parallel for num_threads(threads) schedule(static)
    for (int i = 0; i < n; i++) {
        orvaATOM* a = at.atom[i];
        a->VP = col[0][i];
        for (int c = 0; c < D; c++) {
            a->*TAYLOR_DP[c] = col[1 + c][i];
            a->*TAYLOR_QDIAG[c] = col[1 + D + c][i];
            a->*TAYLOR_P[c] = ta.t[c][i];
        }
        for (int c = 0; c < NOFF; c++) a->*(D == 4 ? TAYLOR_QOFF4[c] : TAYLOR_QOFF3[c]) = col[1 + 2 * D + c][i];
    }
    close_lists_take(first, index, n);
    a_inactive_f_zero();
    return 1;
}

// Adds the scheme's energy at the trial positions to *V: each atom's far
// field at its displacement, then its close pairs one by one; the atoms'
// sums (one per thread's atom) are then added in list order. 1 done; 0
// after the report `nomem` (nothing added).
template <class K>
int taylor_energy(float* V, float l, const taylor_atoms<K::dims>& ta, const K& kernel, const char* nomem) {
    constexpr int D = K::dims;
    const nonbon_atoms& at = ta.at;
    const int n = ta.n;
    const int threads = taylor_threads_for(n);
    std::unique_ptr<partner_buffer<D>[]> pbs(new (std::nothrow) partner_buffer<D>[threads]);
    work_array<float> part;
    bool ok = pbs && part.resize(static_cast<std::size_t>(n) + 1);
    for (int t = 0; ok && t < threads; t++) ok = pbs[t].make();
    if (!ok) {
        aaerror(nomem);
        return 0;
    }
    nice_pacer nice(n, n);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 32)
    for (int i = 0; i < n; i++) {
        partner_buffer<D>& pb = pbs[taylor_thread()];
        const orvaATOM* a = at.atom[i];
        float e[D];
        for (int c = 0; c < D; c++) e[c] = ta.t[c][i] - a->*TAYLOR_P[c];
        float vt = taylor_far_energy<D>(a, e);
        const close_list cl = close_partners(i);
        if (cl.count > 0) {
            pb.template gather<K::split>(ta, cl.partners, cl.count);
            float xi[D], di[D];
            taylor_detail::own_position<D, K::split>(ta, i, xi, di);
            const float qi = at.q[i], ai = at.a[i], bi = at.b[i];
            float* __restrict out = pb.o[0];
            for (int k = 0; k < cl.count; k++) {
                float v[D];
                const float r2 = taylor_detail::pair_vector<D, K::split>(v, pb.x, pb.d, k, xi, di, l);
                out[k] = kernel.close_energy(v, r2, qi, pb.q[k], ai, pb.a[k], bi, pb.b[k]);
            }
            for (int k = 0; k < cl.count; k++) vt += out[k];
        }
        part[i] = vt;
        nice.tick();
    }
    nice.finish();
    float sum = *V;
    for (int i = 0; i < n; i++) sum += part[i];
    *V = sum;
    a_inactive_f_zero();
    return 1;
}

// Adds the scheme's forces at the trial positions to the atoms' force fields:
// each atom's far-field force, then the force of each close pair, to the atom
// and, negated, to its partner. Each atom sums its own force in the order of
// one pass over the atoms in list order: the pairs in which it stands in an
// earlier atom's list, its far field, its own close pairs, then the pairs in
// later atoms' lists, the pairs of other atoms formed again from their side.
// 1 done; 0 after the report `nomem` (nothing added).
template <class K>
int taylor_forces(float l, const taylor_atoms<K::dims>& ta, const K& kernel, const char* nomem) {
    constexpr int D = K::dims;
    const nonbon_atoms& at = ta.at;
    const int n = ta.n;
    const std::size_t m = static_cast<std::size_t>(n);
    const int threads = taylor_threads_for(n);
    std::unique_ptr<partner_buffer<D>[]> pbs(new (std::nothrow) partner_buffer<D>[threads]);
    work_array<float> force;
    const int *hfirst = nullptr, *hindex = nullptr;
    int held = 0;
    bool ok = pbs && force.resize(D * m + 1) && (threads == 1 || close_holders(hfirst, hindex, held));
    for (int t = 0; ok && t < threads; t++) ok = pbs[t].make();
    if (!ok) {
        aaerror(nomem);
        return 0;
    }
    float* f[D];
    for (int c = 0; c < D; c++) f[c] = force.data + c * m;
    if (threads == 1) {
        // One thread: each close pair once, added to the atom and taken from
        // its partner as the walk meets it, the same sums in the same order.
        for (int c = 0; c < D; c++)
            for (int k = 0; k < n; k++) f[c][k] = at.atom[k]->*FORCE_FIELD[c];
        partner_buffer<D>& pb = pbs[0];
        for (int i = 0; i < n; i++) {
            const orvaATOM* a = at.atom[i];
            float e[D], far[D];
            for (int c = 0; c < D; c++) e[c] = ta.t[c][i] - a->*TAYLOR_P[c];
            taylor_far_force<D>(a, e, far);
            for (int c = 0; c < D; c++) f[c][i] += far[c];
            BE_NICE();
            const close_list cl = close_partners(i);
            if (cl.count == 0) continue;
            pb.template gather<K::split>(ta, cl.partners, cl.count);
            float xi[D], di[D];
            taylor_detail::own_position<D, K::split>(ta, i, xi, di);
            const float qi = at.q[i], ai = at.a[i], bi = at.b[i];
            for (int k = 0; k < cl.count; k++) {
                float v[D];
                const float r2 = taylor_detail::pair_vector<D, K::split>(v, pb.x, pb.d, k, xi, di, l);
                float g = 0.0f, kk = 0.0f;
                pb.live[k] = kernel.close_force(v, r2, qi, pb.q[k], ai, pb.a[k], bi, pb.b[k], g, kk);
                for (int c = 0; c < D; c++) pb.o[c][k] = g * v[c] * kk;
            }
            for (int k = 0; k < cl.count; k++) {
                if (!pb.live[k]) continue;
                const int j = cl.partners[k];
                for (int c = 0; c < D; c++) f[c][i] += pb.o[c][k];
                for (int c = 0; c < D; c++) f[c][j] -= pb.o[c][k];
            }
        }
        for (int c = 0; c < D; c++)
            for (int k = 0; k < n; k++) at.atom[k]->*FORCE_FIELD[c] = f[c][k];
        a_inactive_f_zero();
        return 1;
    }
    nice_pacer nice(n, n);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 32)
    for (int i = 0; i < n; i++) {
        partner_buffer<D>& pb = pbs[taylor_thread()];
        const orvaATOM* a = at.atom[i];
        float acc[D], o[D];
        for (int c = 0; c < D; c++) acc[c] = a->*FORCE_FIELD[c];
        int h = i < held ? hfirst[i] : 0;
        const int h1 = i < held ? hfirst[i + 1] : 0;
        for (; h < h1 && hindex[h] < i; h++)
            if (taylor_detail::close_pair_force(ta, kernel, hindex[h], i, l, o))
                for (int c = 0; c < D; c++) acc[c] -= o[c];
        float e[D], far[D];
        for (int c = 0; c < D; c++) e[c] = ta.t[c][i] - a->*TAYLOR_P[c];
        taylor_far_force<D>(a, e, far);
        for (int c = 0; c < D; c++) acc[c] += far[c];
        const close_list cl = close_partners(i);
        if (cl.count > 0) {
            pb.template gather<K::split>(ta, cl.partners, cl.count);
            float xi[D], di[D];
            taylor_detail::own_position<D, K::split>(ta, i, xi, di);
            const float qi = at.q[i], ai = at.a[i], bi = at.b[i];
            unsigned char* live = pb.live;
            for (int k = 0; k < cl.count; k++) {
                float v[D];
                const float r2 = taylor_detail::pair_vector<D, K::split>(v, pb.x, pb.d, k, xi, di, l);
                float g = 0.0f, kk = 0.0f;
                live[k] = kernel.close_force(v, r2, qi, pb.q[k], ai, pb.a[k], bi, pb.b[k], g, kk);
                for (int c = 0; c < D; c++) pb.o[c][k] = g * v[c] * kk;
            }
            for (int k = 0; k < cl.count; k++)
                if (live[k])
                    for (int c = 0; c < D; c++) acc[c] += pb.o[c][k];
        }
        for (; h < h1; h++)
            if (taylor_detail::close_pair_force(ta, kernel, hindex[h], i, l, o))
                for (int c = 0; c < D; c++) acc[c] -= o[c];
        for (int c = 0; c < D; c++) f[c][i] = acc[c];
        nice.tick();
    }
    nice.finish();
    for (int c = 0; c < D; c++)
        for (int k = 0; k < n; k++) at.atom[k]->*FORCE_FIELD[c] = f[c][k];
    a_inactive_f_zero();
    return 1;
}
