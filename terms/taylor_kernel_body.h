// The Taylor family's kernels (taylor_kernels.h), written once over the
// vector layer `simd` and compiled once per vector path by
// terms/simd_paths.h: no include guard, no includes.
//
// A row is one atom i against W later atoms at a time, each lane one pair
// with the operations of every other lane; a lane outside the pairs in hand
// (an earlier atom, an excluded or near partner, padding) has its inverse
// distance set to 0, so that everything it adds is 0.

using F = simd::F;
constexpr int W = simd::W;
constexpr unsigned ALL_LANES = (1u << W) - 1u;

// The row atom's values as a kernel takes them, over the lanes.
struct row_values {
    F q, a, b;
};
// What one far pair gives (taylor_kernels.h): the Coulomb energy without
// the row atom's factor C q_i, the van der Waals energy, and g and h.
struct far_terms {
    F w, l, g, h;
};
// What one close pair gives: the factor c of its force on the row atom, c v
// (v the pair vector from the row atom to its partner).
struct close_terms {
    F c;
};

inline F load_at(const float* p, int j) { return simd::load(p + j); }

// The plain Coulomb-6-12 energy, in three or four dimensions. The far pass
// takes K = 2/r, and sums w = 2 q_j/r, l = 2 (E12 - E6), g = 8 (Eq - 6 E6 +
// 12 E12)/r^2 and h = 32 (Eq - 16 E6 + 56 E12)/r^4, so that one Coulomb pair
// costs only products of K^2: the factors 2, 8 and 32/3 go into the scales,
// and those of the van der Waals parts into the row's a and b (1/32 and
// 1/2048).
struct plain_kernel {
    static row_values far_row(const taylor_far_call& c, int i) {
        return {simd::set1(c.p.C * c.c.q[i]), simd::set1(c.c.a[i] * (1.0f / 32.0f)),
                simd::set1(c.c.b[i] * (1.0f / 2048.0f))};
    }
    template <bool LJ>
    [[gnu::always_inline]] static far_terms far(F r2, unsigned bits, const row_values& r,
                                                const taylor_far_call& c, int j) {
        const F K = simd::rsqrt2(bits, r2);
        const F K2 = simd::mul(K, K);
        const F w = simd::mul(load_at(c.c.q, j), K);
        const F eq = simd::mul(w, r.q);
        if constexpr (!LJ) {
            const F g = simd::mul(eq, K2);
            return {w, simd::zero(), g, simd::mul(g, K2)};
        } else {
            const F K4 = simd::mul(K2, K2);
            const F K6 = simd::mul(K4, K2);
            const F e6 = simd::mul(simd::mul(r.a, load_at(c.c.a, j)), K6);
            const F e12 = simd::mul(simd::mul(simd::mul(r.b, load_at(c.c.b, j)), K6), K6);
            const F g = simd::mul(simd::fma(simd::set1(12.0f), e12, simd::fnma(simd::set1(6.0f), e6, eq)), K2);
            const F h = simd::mul(simd::fma(simd::set1(56.0f), e12, simd::fnma(simd::set1(16.0f), e6, eq)), K4);
            return {w, simd::sub(e12, e6), g, h};
        }
    }

    // A close pair, in plain units: k = 1/r.
    template <bool LJ>
    [[gnu::always_inline]] static close_terms close(F r2, unsigned bits, const row_values& r, F qj, F aj, F bj,
                                                    const taylor_params&) {
        const F k = simd::mul(simd::rsqrt2(bits, r2), simd::set1(0.5f));
        const F k2 = simd::mul(k, k);
        const F eq = simd::mul(simd::mul(r.q, qj), k);
        if constexpr (!LJ) {
            return {simd::sub(simd::zero(), simd::mul(eq, k2))};
        } else {
            const F k6 = simd::mul(simd::mul(k2, k2), k2);
            const F e6 = simd::mul(simd::mul(r.a, aj), k6);
            const F e12 = simd::mul(simd::mul(simd::mul(r.b, bj), k6), k6);
            // dE/dr / r = (-Eq + 6 E6 - 12 E12) / r^2
            const F g = simd::fnma(simd::set1(12.0f), e12,
                                   simd::fma(simd::set1(6.0f), e6, simd::sub(simd::zero(), eq)));
            return {simd::mul(g, k2)};
        }
    }
};

// The Coulomb energy damped by exp(-r/s), in plain units:
//   E = Eq - E6 + E12, Eq = C q q' exp(-r/s)/r, A = Eq (1/s + 1/r),
//   g = dE/dr / r = (-A + 6 E6/r - 12 E12/r)/r,
//   h = (Eq (1 + 3 s/r + 3 s^2/r^2)/s^2 - 48 E6/r^2 + 168 E12/r^2)/r^2.
struct debye_kernel {
    static row_values far_row(const taylor_far_call& c, int i) {
        return {simd::set1(c.p.C * c.c.q[i]), simd::set1(c.c.a[i]), simd::set1(c.c.b[i])};
    }
    struct parts {
        F k, k2, w, eq, e6, e12, A;
    };
    template <bool LJ>
    [[gnu::always_inline]] static parts pair(F r2, unsigned bits, const row_values& r, F qj, F aj, F bj,
                                             const taylor_params& p) {
        parts t;
        t.k = simd::mul(simd::rsqrt2(bits, r2), simd::set1(0.5f));
        t.k2 = simd::mul(t.k, t.k);
        const F ex = simd::exp2(simd::mul(simd::mul(r2, t.k), simd::set1(p.kexp)));
        t.w = simd::mul(simd::mul(qj, ex), t.k);
        t.eq = simd::mul(t.w, r.q);
        t.A = simd::mul(t.eq, simd::add(simd::set1(p.inv_s), t.k));
        if constexpr (LJ) {
            const F k6 = simd::mul(simd::mul(t.k2, t.k2), t.k2);
            t.e6 = simd::mul(simd::mul(r.a, aj), k6);
            t.e12 = simd::mul(simd::mul(simd::mul(r.b, bj), k6), k6);
        } else {
            t.e6 = t.e12 = simd::zero();
        }
        return t;
    }
    // dE/dr / r
    static F radial(const parts& t) {
        const F lj = simd::mul(simd::fnma(simd::set1(12.0f), t.e12, simd::mul(simd::set1(6.0f), t.e6)), t.k);
        return simd::mul(simd::sub(lj, t.A), t.k);
    }
    template <bool LJ>
    [[gnu::always_inline]] static far_terms far(F r2, unsigned bits, const row_values& r,
                                                const taylor_far_call& c, int j) {
        const parts t = pair<LJ>(r2, bits, r, load_at(c.c.q, j), load_at(c.c.a, j), load_at(c.c.b, j), c.p);
        const F sk = simd::mul(simd::set1(c.p.s), t.k);
        const F kd = simd::mul(
            simd::mul(t.eq, simd::fma(simd::fma(simd::set1(3.0f), sk, simd::set1(3.0f)), sk, simd::set1(1.0f))),
            simd::set1(c.p.inv_s * c.p.inv_s));
        const F lj = simd::fma(simd::set1(168.0f), t.e12, simd::mul(simd::set1(-48.0f), t.e6));
        const F h = simd::mul(simd::fma(lj, t.k2, kd), t.k2);
        return {t.w, simd::sub(t.e12, t.e6), radial(t), h};
    }
    template <bool LJ>
    [[gnu::always_inline]] static close_terms close(F r2, unsigned bits, const row_values& r, F qj, F aj, F bj,
                                                    const taylor_params& p) {
        const parts t = pair<LJ>(r2, bits, r, qj, aj, bj, p);
        return {radial(t)};
    }
};

// The screened Coulomb energy of close pairs (the far field is the plain
// one): Eqs = C q q' S(x)/r, x = alpha r,
//   S(x) = 1 - exp(-x) (((x + 9) x + 33) x / 48 + 1),
//   dEqs/dr = C q q' (alpha exp(-x) P(x)/r - S(x)/r^2),
//   P(x) = ((x + 6) x + 15) x / 48 + (1 - 0.6875).
struct screen_kernel {
    template <bool LJ>
    [[gnu::always_inline]] static close_terms close(F r2, unsigned bits, const row_values& r, F qj, F aj, F bj,
                                                    const taylor_params&) {
        const F k = simd::mul(simd::rsqrt2(bits, r2), simd::set1(0.5f));
        const F k2 = simd::mul(k, k);
        const F x = simd::mul(simd::mul(r2, k), simd::set1(SCREEN_ALPHA));
        const F ex = simd::exp2(simd::mul(x, simd::set1(-1.44269504088896341f)));
        const F s3 = simd::mul(
            simd::mul(simd::add(simd::mul(simd::add(x, simd::set1(9.0f)), x), simd::set1(33.0f)), x),
            simd::set1(1.0f / 48.0f));
        const F S = simd::fnma(ex, simd::add(s3, simd::set1(1.0f)), simd::set1(1.0f));
        const F P = simd::add(
            simd::mul(simd::mul(simd::add(simd::mul(simd::add(x, simd::set1(6.0f)), x), simd::set1(15.0f)), x),
                      simd::set1(1.0f / 48.0f)),
            simd::set1(1.0f - 0.6875f));
        // d/dr (S/r), per unit charge product
        const F radial = simd::fms(simd::mul(simd::mul(simd::set1(SCREEN_ALPHA), ex), P), k, simd::mul(S, k2));
        F g = simd::mul(simd::mul(r.q, qj), radial);  // dE/dr
        if constexpr (LJ) {
            const F k6 = simd::mul(simd::mul(k2, k2), k2);
            const F e6 = simd::mul(simd::mul(r.a, aj), k6);
            const F e12 = simd::mul(simd::mul(simd::mul(r.b, bj), k6), k6);
            g = simd::add(g, simd::mul(simd::fnma(simd::set1(12.0f), e12, simd::mul(simd::set1(6.0f), e6)), k));
        }
        return {simd::mul(g, k)};
    }
};

// ---------------------------------------------------------------------
// The far pass.

// What a row carries from one column tile to the next.
struct row_state {
    int* list;  // its near partners so far
    int count;  // their number
    bool full;  // the list filled up
    int ex;     // its next excluded partner in excl
};

// Row i against the columns j of [lo, hi), taken W at a time from c0 (a
// multiple of W) on, its sums kept in lanes (lanes + f W for field f), the
// columns' sums added to colbuf (field f at colbuf + (f - 2) stride, column j
// at j - c0). RANKED: only the columns of higher rank than i.
template <class K, int D, bool SPLIT, bool LJ, bool RANKED>
[[gnu::always_inline]] inline void row_sweep(const taylor_far_call& c, int i, int c0, int lo, int hi,
                                             float* lanes, float* colbuf, int stride, row_state& rs) {
    constexpr int NR = taylor_row_fields(D);
    // The tile's own sums, added to the row's at the end: two levels of
    // sums hold their rounding better than one long chain per lane.
    F acc[NR];
    for (int f = 0; f < NR; f++) acc[f] = simd::zero();
    F ti[D], xi[D], di[D];
    for (int a = 0; a < D; a++) {
        ti[a] = simd::set1(c.c.t[a][i]);
        xi[a] = simd::set1(SPLIT ? c.c.x[a][i] : 0.0f);
        di[a] = simd::set1(SPLIT ? c.c.d[a][i] : 0.0f);
    }
    const F l = simd::set1(c.l);
    const row_values rv = K::far_row(c, i);
    const F near2 = simd::set1(c.near2);
    const int exend = c.excl_first[i + 1];
    int ex = rs.ex;
    F rank_i;
    if constexpr (RANKED) rank_i = simd::set1(c.c.rank[i]);
    for (int jv = lo > c0 ? c0 + (lo - c0) / W * W : c0; jv < hi; jv += W) {
        unsigned bits = ALL_LANES;
        if (jv < lo) bits &= ALL_LANES << (lo - jv);
        if (jv + W > hi) bits &= (1u << (hi - jv)) - 1u;
        if constexpr (RANKED) {
            bits &= simd::greater(load_at(c.c.rank, jv), rank_i);
            for (; ex < exend && c.excl[ex] < jv; ex++) {
            }
        }
        // The excluded partners in this vector and before hi (those beyond
        // belong to the next stretch of columns).
        const int ex_end_here = jv + W < hi ? jv + W : hi;
        for (; ex < exend && c.excl[ex] < ex_end_here; ex++) bits &= ~(1u << (c.excl[ex] - jv));
        // The pair vectors between trial positions; the squared distance as
        // the near test takes it, products and sums rounded one by one, from
        // them or from the vectors (x_j - x_i) + lambda (d_j - d_i).
        F v[D];
        for (int a = 0; a < D; a++) v[a] = simd::sub(load_at(c.c.t[a], jv), ti[a]);
        F r2 = simd::mul(v[0], v[0]);
        for (int a = 1; a < D; a++) r2 = simd::add(r2, simd::mul(v[a], v[a]));
        F r2near = r2;
        if constexpr (SPLIT) {
            F u[D];
            for (int a = 0; a < D; a++)
                u[a] = simd::add(simd::sub(load_at(c.c.x[a], jv), xi[a]),
                                 simd::mul(l, simd::sub(load_at(c.c.d[a], jv), di[a])));
            r2near = simd::mul(u[0], u[0]);
            for (int a = 1; a < D; a++) r2near = simd::add(r2near, simd::mul(u[a], u[a]));
            // A far pair whose trial positions round to one place: 1 A apart.
            r2 = simd::blend(simd::equal(r2, simd::zero()), r2, simd::set1(1.0f));
        }
        unsigned nearb = simd::not_greater(r2near, near2) & bits;
        if (nearb) {
            if (rs.count + __builtin_popcount(nearb) > NCLOSE) {
                // The list fills here: its first free places take the first
                // near partners, the others are far pairs. Two atoms at one
                // place among these are taken 1 A apart.
                unsigned kept = 0, rest = nearb;
                for (int room = NCLOSE - rs.count; room > 0 && rest; room--) {
                    kept |= rest & (0u - rest);
                    rest &= rest - 1u;
                }
                r2 = simd::blend(simd::equal(r2, simd::zero()) & rest, r2, simd::set1(1.0f));
                nearb = kept;
            }
            rs.count += simd::compress_indices(nearb, jv, rs.list + rs.count);
            if (rs.count == NCLOSE) rs.full = true;
        }
        const far_terms t = K::template far<LJ>(r2, bits & ~nearb, rv, c, jv);
        float* cb = colbuf + (jv - c0);
        auto both = [&](int f, F x) {
            acc[f] = simd::add(acc[f], x);
            float* p = cb + (f - 2) * stride;
            simd::store(p, simd::add(simd::load(p), x));
        };
        acc[0] = simd::add(acc[0], t.w);
        if constexpr (LJ) acc[1] = simd::add(acc[1], t.l);
        both(2, t.g);
        for (int a = 0; a < D; a++) both(3 + a, simd::mul(t.g, v[a]));
        F hv[D];
        for (int a = 0; a < D; a++) hv[a] = simd::mul(t.h, v[a]);
        for (int a = 0; a < D; a++) both(3 + D + a, simd::mul(hv[a], v[a]));
        int f = 3 + 2 * D;
        for (int a = 0; a < D; a++)
            for (int b = a + 1; b < D; b++) both(f++, simd::mul(hv[a], v[b]));
    }
    rs.ex = ex;
    for (int f = 0; f < NR; f++) simd::store(lanes + f * W, simd::add(simd::load(lanes + f * W), acc[f]));
}

template <class K, int D, bool SPLIT>
void far_unit_rows(const taylor_far_call& c, taylor_far_unit& u) {
    constexpr int NR = taylor_row_fields(D), NC = NR - 2;
    const int n = c.c.n, np = c.c.np;
    const int end = (n + W - 1) / W * W;  // the columns, in whole vectors
    const int rows = u.r1 - u.r0;
    for (int k = 0; k < rows * NR * W; k++) u.lanes[k] = 0.0f;
    row_state rs[TAYLOR_UNIT_ROWS];
    for (int r = 0; r < rows; r++) {
        const int i = u.r0 + r;
        rs[r] = {u.near + r * TAYLOR_NEAR_ROOM, 0, false, c.excl_first[i]};
    }
    simd::WV worst = simd::worst_zero();
    const F unit = simd::set1(static_cast<float>(FIXED_ONE));
    for (int c0 = (u.r0 + 1) / W * W; c0 < end; c0 += TAYLOR_TILE) {
        const int c1 = std::min(c0 + TAYLOR_TILE, end);
        for (int k = 0; k < NC * TAYLOR_TILE; k++) u.colbuf[k] = 0.0f;
        for (int r = 0; r < rows; r++) {
            const int i = u.r0 + r;
            if (i + 1 >= c1 || i + 1 >= n) continue;
            float* lanes = u.lanes + r * NR * W;
            if (c.c.lj[i])
                row_sweep<K, D, SPLIT, true, false>(c, i, c0, i + 1, c1 < n ? c1 : n, lanes, u.colbuf,
                                                    TAYLOR_TILE, rs[r]);
            else
                row_sweep<K, D, SPLIT, false, false>(c, i, c0, i + 1, c1 < n ? c1 : n, lanes, u.colbuf,
                                                     TAYLOR_TILE, rs[r]);
        }
        for (int f = 0; f < NC; f++) {
            const float* src = u.colbuf + f * TAYLOR_TILE;
            if (u.col_fixed) {
                std::int64_t* dst = u.col_fixed + static_cast<std::size_t>(f) * np + c0;
                for (int k = 0; k < c1 - c0; k += W)
                    simd::fixed_add(dst + k, simd::mul(simd::load(src + k), unit), worst);
            } else {
                float* dst = u.col_float + static_cast<std::size_t>(f) * np + c0;
                for (int k = 0; k < c1 - c0; k += W)
                    simd::store(dst + k, simd::add(simd::load(dst + k), simd::load(src + k)));
            }
        }
    }
    u.worst = simd::worst_of(worst);
    for (int r = 0; r < rows; r++) {
        const int i = u.r0 + r;
        for (int f = 0; f < NR; f++) u.row[f][i] = simd::hsum(simd::load(u.lanes + (r * NR + f) * W));
        u.near_count[r] = rs[r].count;
        u.full[r] = rs[r].full ? 1 : 0;
    }
}

template <class K, int D>
void far_unit(const taylor_far_call& c, taylor_far_unit& u) {
    if (c.split)
        far_unit_rows<K, D, true>(c, u);
    else
        far_unit_rows<K, D, false>(c, u);
}

// The direct pairs of a cell multipole rebuild: the atoms of one cell,
// c.c in cell order, against the atoms of its near cells of higher rank,
// taken run by run (each run a stretch of cells in index order).
void multipole_unit(const taylor_far_call& c, const taylor_runs& runs, taylor_far_unit& u) {
    constexpr int D = 3, NR = taylor_row_fields(D), NC = NR - 2;
    const std::size_t np = static_cast<std::size_t>(c.c.np);
    const int rows = u.r1 - u.r0;
    for (int k = 0; k < rows * NR * W; k++) u.lanes[k] = 0.0f;
    for (int k = 0; k < NC * runs.length; k++) u.colbuf[k] = 0.0f;
    row_state rs[TAYLOR_UNIT_ROWS];
    for (int r = 0; r < rows; r++) rs[r] = {u.near + r * TAYLOR_NEAR_ROOM, 0, false, c.excl_first[u.r0 + r]};
    for (int r = 0; r < rows; r++) {
        const int i = u.r0 + r;
        float* lanes = u.lanes + r * NR * W;
        for (int k = 0; k < runs.count; k++) {
            const int c0 = runs.lo[k] / W * W;
            float* cb = u.colbuf + runs.offset[k];
            if (c.c.lj[i])
                row_sweep<plain_kernel, D, false, true, true>(c, i, c0, runs.lo[k], runs.hi[k], lanes, cb,
                                                              runs.length, rs[r]);
            else
                row_sweep<plain_kernel, D, false, false, true>(c, i, c0, runs.lo[k], runs.hi[k], lanes, cb,
                                                               runs.length, rs[r]);
        }
    }
    simd::WV worst = simd::worst_zero();
    const F unit = simd::set1(static_cast<float>(FIXED_ONE));
    for (int k = 0; k < runs.count; k++) {
        const int c0 = runs.lo[k] / W * W, c1 = (runs.hi[k] + W - 1) / W * W;
        for (int f = 0; f < NC; f++) {
            const float* src = u.colbuf + runs.offset[k] + f * runs.length;
            if (u.col_fixed) {
                std::int64_t* dst = u.col_fixed + static_cast<std::size_t>(f) * np + c0;
                for (int j = 0; j < c1 - c0; j += W)
                    simd::fixed_add(dst + j, simd::mul(simd::load(src + j), unit), worst);
            } else {
                float* dst = u.col_float + static_cast<std::size_t>(f) * np + c0;
                for (int j = 0; j < c1 - c0; j += W)
                    simd::store(dst + j, simd::add(simd::load(dst + j), simd::load(src + j)));
            }
        }
    }
    u.worst = simd::worst_of(worst);
    for (int r = 0; r < rows; r++) {
        const int i = u.r0 + r;
        for (int f = 0; f < NR; f++) u.row[f][i] = simd::hsum(simd::load(u.lanes + (r * NR + f) * W));
        u.near_count[r] = rs[r].count;
        u.full[r] = rs[r].full ? 1 : 0;
    }
}

// ---------------------------------------------------------------------
// The close-pair walks.

// The pair vectors and squared distances of row i with the partners
// idx[0..W): partners' positions gathered, two atoms at one place taken
// 1 A apart (their vector stays 0, so they give no force).
template <int D>
[[gnu::always_inline]] inline F close_vectors(const taylor_walk_call& c, const F* ti, const int* idx, F* v) {
    for (int a = 0; a < D; a++) v[a] = simd::sub(simd::gather(c.c.t[a], idx), ti[a]);
    F r2 = simd::mul(v[0], v[0]);
    for (int a = 1; a < D; a++) r2 = simd::add(r2, simd::mul(v[a], v[a]));
    return simd::blend(simd::equal(r2, simd::zero()), r2, simd::set1(1.0f));
}

inline row_values close_row(const taylor_walk_call& c, int i) {
    return {simd::set1(c.p.C * c.c.q[i]), simd::set1(c.c.a[i]), simd::set1(c.c.b[i])};
}

// Calls body(idx, bits, v, t) for each W partners idx of row i.
template <class K, int D, bool LJ, class Body>
[[gnu::always_inline]] inline void close_row_pairs(const taylor_walk_call& c, int i, Body body) {
    const int first = c.first[i], count = c.first[i + 1] - first;
    F ti[D];
    for (int a = 0; a < D; a++) ti[a] = simd::set1(c.c.t[a][i]);
    const row_values rv = close_row(c, i);
    for (int k = 0; k < count; k += W) {
        const int* idx = c.index + first + k;
        unsigned bits = ALL_LANES;
        int tail[W];
        if (count - k < W) {
            // The last partners, the other lanes reading atom 0.
            bits = (1u << (count - k)) - 1u;
            for (int l = 0; l < W; l++) tail[l] = l < count - k ? idx[l] : 0;
            idx = tail;
        }
        F v[D];
        const F r2 = close_vectors<D>(c, ti, idx, v);
        const close_terms t = K::template close<LJ>(r2, bits, rv, simd::gather(c.c.q, idx),
                                                    simd::gather(c.c.a, idx), simd::gather(c.c.b, idx), c.p);
        body(idx, bits, v, t);
    }
}

template <class K, int D>
std::uint32_t close_force_fixed(const taylor_walk_call& c, int i0, int i1, float* const* own,
                                std::int64_t* partner) {
    const std::size_t np = static_cast<std::size_t>(c.c.np);
    const F unit = simd::set1(static_cast<float>(FIXED_ONE));
    simd::WV worst = simd::worst_zero();
    for (int i = i0; i < i1; i++) {
        F sum[D];
        for (int a = 0; a < D; a++) sum[a] = simd::zero();
        auto add = [&](const int* idx, unsigned bits, const F* v, const close_terms& t) {
            std::int64_t share[D][W];
            for (int a = 0; a < D; a++) {
                const F f = simd::mul(t.c, v[a]);
                sum[a] = simd::add(sum[a], f);
                for (int l = 0; l < W; l++) share[a][l] = 0;
                simd::fixed_add(share[a], simd::mul(f, unit), worst);
            }
            // The lanes outside bits hold 0: a whole vector's partners
            // take their shares in one unrolled run.
            if (bits == ALL_LANES) {
#pragma GCC unroll 16
                for (int lane = 0; lane < W; lane++) {
                    const std::size_t j = static_cast<std::size_t>(idx[lane]);
                    for (int a = 0; a < D; a++) partner[a * np + j] -= share[a][lane];
                }
                return;
            }
            for (; bits; bits &= bits - 1u) {
                const int lane = __builtin_ctz(bits);
                const std::size_t j = static_cast<std::size_t>(idx[lane]);
                for (int a = 0; a < D; a++) partner[a * np + j] -= share[a][lane];
            }
        };
        if (c.c.lj[i])
            close_row_pairs<K, D, true>(c, i, add);
        else
            close_row_pairs<K, D, false>(c, i, add);
        for (int a = 0; a < D; a++) own[a][i] = simd::hsum(sum[a]);
    }
    return simd::worst_of(worst);
}

template <class K, int D>
void close_force_float(const taylor_walk_call& c, int i0, int i1, float* const* force) {
    for (int i = i0; i < i1; i++) {
        F sum[D];
        for (int a = 0; a < D; a++) sum[a] = simd::zero();
        auto add = [&](const int* idx, unsigned bits, const F* v, const close_terms& t) {
            alignas(64) float share[D][W];
            for (int a = 0; a < D; a++) {
                const F f = simd::mul(t.c, v[a]);
                sum[a] = simd::add(sum[a], f);
                simd::store(share[a], f);
            }
            for (; bits; bits &= bits - 1u) {
                const int lane = __builtin_ctz(bits);
                for (int a = 0; a < D; a++) force[a][idx[lane]] -= share[a][lane];
            }
        };
        if (c.c.lj[i])
            close_row_pairs<K, D, true>(c, i, add);
        else
            close_row_pairs<K, D, false>(c, i, add);
        for (int a = 0; a < D; a++) force[a][i] += simd::hsum(sum[a]);
    }
}

const taylor_kernels table{
    multipole_unit,
    {far_unit<plain_kernel, 3>, far_unit<debye_kernel, 3>, far_unit<plain_kernel, 3>, far_unit<plain_kernel, 4>},
    {close_force_fixed<plain_kernel, 3>, close_force_fixed<debye_kernel, 3>, close_force_fixed<screen_kernel, 3>,
     close_force_fixed<plain_kernel, 4>},
    {close_force_float<plain_kernel, 3>, close_force_float<debye_kernel, 3>, close_force_float<screen_kernel, 3>,
     close_force_float<plain_kernel, 4>},
};
