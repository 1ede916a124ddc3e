// The periodic box term's kernels (periodic_kernels.h), written once over
// the vector layer `simd` and compiled once per vector path by
// terms/simd_paths.h: no include guard, no includes.
//
// A block of 16 pairs is R = 16/W vectors: lane 4u + v is slot u of the
// row's cluster with slot v of the partner, so the partner's values are its
// four repeated, and the row's values each repeated four times.

// The row's cluster as lanes: positions as they are and lifted by a cell,
// and the charge and factors scaled.
struct row_lanes {
    alignas(64) float pos[6][16];  // x, y, z, then the same lifted
    simd::F q[R], a[R], b[R];
};
inline void load_row(const periodic_call& c, int i, float qs, float as, float bs, row_lanes& v) {
    alignas(64) float t[3][16];
    for (int l = 0; l < 16; l++) {
        const int s = 4 * i + l / 4;
        for (int a = 0; a < 3; a++) {
            v.pos[a][l] = c.x[a][s];
            v.pos[3 + a][l] = c.lifted[a][s];
        }
        t[0][l] = c.q[s] * qs;
        t[1][l] = c.a[s] * as;
        t[2][l] = c.b[s] * bs;
    }
    for (int r = 0; r < R; r++) {
        v.q[r] = simd::load(t[0] + r * simd::W);
        v.a[r] = simd::load(t[1] + r * simd::W);
        v.b[r] = simd::load(t[2] + r * simd::W);
    }
}

// The constants of the tests, as vectors.
struct test_constants {
    simd::F lo, hi;                        // the grid: cutoff -+ band
    simd::F cut[3], elo[3], ehi[3];        // a plain walk, per axis
    simd::F half[3], minus_half[3], L[3];  // a plain walk's images
    simd::F one;
    explicit test_constants(const periodic_call& c) {
        lo = simd::set1(c.cutoff - c.band);
        hi = simd::set1(c.cutoff + c.band);
        for (int a = 0; a < 3; a++) {
            cut[a] = simd::set1(c.cut[a]);
            elo[a] = simd::set1(c.edge[a] - c.band);
            ehi[a] = simd::set1(c.edge[a] + c.band);
            half[a] = simd::set1(0.5f * c.L[a]);
            minus_half[a] = simd::set1(-0.5f * c.L[a]);
            L[a] = simd::set1(c.L[a]);
        }
        one = simd::set1(1.0f);
    }
};

// The differences of a block.
struct block_geometry {
    simd::F dx[R], dy[R], dz[R];
};

// One axis of a plain walk: the image nearest to the pair, the lower
// position lifted by a cell where the plain difference is more than half a
// cell; the lanes outside the box and those near a decision.
[[gnu::always_inline]] inline simd::F nearest(simd::F xi, simd::F xj, const test_constants& k, int a,
                                              unsigned& out, unsigned& near) {
    const simd::F d = simd::sub(xi, xj);
    const simd::F e = simd::sub(simd::add(xi, simd::where_greater(k.minus_half[a], d, k.L[a])),
                                simd::add(xj, simd::where_greater(d, k.half[a], k.L[a])));
    const simd::F m = simd::magnitude(e);
    const unsigned above = simd::greater(m, k.ehi[a]);
    near |= ~simd::greater(k.elo[a], m) & ~above;
    out |= above & simd::greater(m, k.cut[a]);
    return e;
}

// The differences of the row's lanes with partner j at an image: the row's
// positions and the partner's, each lifted as the image asks; in a plain walk
// each pair's nearest image. `in` gets the lanes that count, `near` those
// within the band of a decision (both before the block's mask).
template <bool Plain, bool Test>
[[gnu::always_inline]] inline void differences(const periodic_call& c, const row_lanes& v, int j, int image,
                                               const test_constants& k, block_geometry& g, unsigned& in,
                                               unsigned& near) {
    const std::size_t s = 4 * static_cast<std::size_t>(j);
    const bool* li = c.lift_i[image];
    const bool* lj = c.lift_j[image];
    const float* xi = Plain || !li[0] ? v.pos[0] : v.pos[3];
    const float* yi = Plain || !li[1] ? v.pos[1] : v.pos[4];
    const float* zi = Plain || !li[2] ? v.pos[2] : v.pos[5];
    const simd::F xj = simd::bcast4((Plain || !lj[0] ? c.x[0] : c.lifted[0]) + s);
    const simd::F yj = simd::bcast4((Plain || !lj[1] ? c.x[1] : c.lifted[1]) + s);
    const simd::F zj = simd::bcast4((Plain || !lj[2] ? c.x[2] : c.lifted[2]) + s);
    in = 0;
    near = 0;
    const unsigned lanes = (1u << simd::W) - 1u;
    for (int r = 0; r < R; r++) {
        if (!Plain) {
            g.dx[r] = simd::sub(simd::load(xi + r * simd::W), xj);
            g.dy[r] = simd::sub(simd::load(yi + r * simd::W), yj);
            g.dz[r] = simd::sub(simd::load(zi + r * simd::W), zj);
            if (Test) {
                // The largest of the three magnitudes decides.
                const simd::F m = simd::max_magnitude(simd::max_magnitude(g.dx[r], g.dy[r]), g.dz[r]);
                const unsigned inside = simd::greater(k.lo, m);
                in |= inside << (r * simd::W);
                near |= (~inside & ~simd::greater(m, k.hi) & lanes) << (r * simd::W);
            }
        } else {
            unsigned out = 0, close = 0;
            g.dx[r] = nearest(simd::load(xi + r * simd::W), xj, k, 0, out, close);
            g.dy[r] = nearest(simd::load(yi + r * simd::W), yj, k, 1, out, close);
            g.dz[r] = nearest(simd::load(zi + r * simd::W), zj, k, 2, out, close);
            in |= (~out & ~close & lanes) << (r * simd::W);
            near |= (close & lanes) << (r * simd::W);
        }
    }
}

// The first pass over a row: each partner with lanes that count goes to
// row.hits, each with lanes near a decision to row.nears; returns the
// counts.
template <bool Plain>
inline void find_hits(const periodic_call& c, const periodic_row& row, const row_lanes& v,
                      const test_constants& k, int& nhits, int& nnears) {
    const unsigned own = c.fill_i[row.i];
    int nh = 0, nn = 0;
    for (int q = 0; q < row.nruns; q++) {
        const periodic_run& run = row.runs[q];
        for (int j = run.lo; j < run.hi; j++) {
            unsigned mask = own & c.fill_j[j] & ~static_cast<unsigned>(row.special[j]);
            if (j == row.i) mask &= run.self;
            block_geometry g;
            unsigned in, near;
            differences<Plain, true>(c, v, j, run.image, k, g, in, near);
            in &= mask;
            near &= mask;
            // Listed without a branch: the count moves on only for a hit.
            row.hits[nh] = {j, static_cast<std::uint16_t>(in), run.image};
            nh += in != 0;
            if (near) row.nears[nn++] = {j, static_cast<std::uint16_t>(near), run.image};
        }
    }
    nhits = nh;
    nnears = nn;
}

// The pair forces (G/r) d of the lanes of a hit, by axis.
struct block_forces {
    simd::F x[R], y[R], z[R];
};
template <bool Plain>
[[gnu::always_inline]] inline void hit_forces(const periodic_call& c, const row_lanes& v, const periodic_hit& h,
                                              const test_constants& k, block_forces& t) {
    block_geometry g;
    unsigned in, near;
    differences<Plain, false>(c, v, h.j, h.image, k, g, in, near);
    const std::size_t s = 4 * static_cast<std::size_t>(h.j);
    const simd::F qj = simd::bcast4(c.q + s), aj = simd::bcast4(c.a + s), bj = simd::bcast4(c.b + s);
    for (int r = 0; r < R; r++) {
        const simd::F dx = g.dx[r], dy = g.dy[r], dz = g.dz[r];
        const simd::F r2 = simd::raise(k.one, simd::fma(dz, dz, simd::fma(dy, dy, simd::mul(dx, dx))));
        const simd::F ri = simd::rsqrt(r2);
        const simd::F ri2 = simd::mul(ri, ri);
        const simd::F ri6 = simd::mul(simd::mul(ri2, ri2), ri2);
        // (ri6 (6 a a' - 12 b b' ri6) - C q q' ri) ri2 = G/r
        const simd::F lj = simd::mul(ri6, simd::fnma(simd::mul(v.b[r], bj), ri6, simd::mul(v.a[r], aj)));
        const simd::F fs = simd::keep(simd::lane_bits(h.lanes, r),
                                      simd::mul(ri2, simd::fnma(simd::mul(v.q[r], qj), ri, lj)));
        t.x[r] = simd::mul(fs, dx);
        t.y[r] = simd::mul(fs, dy);
        t.z[r] = simd::mul(fs, dz);
    }
}

// Where the forces go: fixed-point sums with their guard, or float sums.
// Values come scaled (2^32 for fixed point). The guards are the caller's
// own variables, so that they stay in registers.
struct fixed_target {
    using sum = std::int64_t;
    // The row's own sums, lane by lane (each lane's float sum of a few dozen
    // hits, then exact): out every few dozen hits, and summed over the four
    // lanes of each slot at the end of the row.
    struct own {
        alignas(64) std::int64_t lane[3][16] = {};
        void take(const simd::F* fx, const simd::F* fy, const simd::F* fz, simd::WV& worst) {
            for (int r = 0; r < R; r++) {
                simd::fixed_add_lanes(lane[0] + r * simd::W, fx[r], worst);
                simd::fixed_add_lanes(lane[1] + r * simd::W, fy[r], worst);
                simd::fixed_add_lanes(lane[2] + r * simd::W, fz[r], worst);
            }
        }
        void give(sum* sums, std::size_t base) const {
            for (int a = 0; a < 3; a++)
                for (int u = 0; u < 4; u++)
                    sums[base + 4 * a + u] += (lane[a][4 * u] + lane[a][4 * u + 1]) +
                                              (lane[a][4 * u + 2] + lane[a][4 * u + 3]);
        }
    };
    static void partner(sum* sums, int j, const simd::JS& s, simd::WV& worst) {
        simd::fixed_add12(sums + PERIODIC_SUMS * static_cast<std::size_t>(j), s, worst);
    }
    static void add(sum* sums, std::size_t at, float v, std::uint32_t& worst) {
        sums[at] += fixed_round(v);
        worst = std::max(worst, fixed_guard::magnitude(v));
    }
};
struct float_target {
    using sum = float;
    struct own {
        float lane[PERIODIC_SUMS] = {};
        void take(const simd::F* fx, const simd::F* fy, const simd::F* fz, simd::WV&) {
            float s[PERIODIC_SUMS];
            row_sums(fx, fy, fz, s);
            for (int q = 0; q < PERIODIC_SUMS; q++) lane[q] += s[q];
        }
        void give(sum* sums, std::size_t base) const {
            for (int q = 0; q < PERIODIC_SUMS; q++) sums[base + q] += lane[q];
        }
    };
    static void partner(sum* sums, int j, const simd::JS& s, simd::WV&) {
        simd::float_add12(sums + PERIODIC_SUMS * static_cast<std::size_t>(j), s);
    }
    static void add(sum* sums, std::size_t at, float v, std::uint32_t&) { sums[at] += v; }
};

// The forces of row cluster i's pairs near a decision (nears[0..count)),
// each as the term defines it: the row's shares summed in float over its
// few such pairs and added once, the partners' added pair by pair.
template <class T>
inline void near_forces(const periodic_call& c, int i, const periodic_hit* nears, int count, float scale,
                        typename T::sum* sums, std::uint32_t& scalar_worst) {
    float extra[PERIODIC_SUMS] = {};
    for (int e = 0; e < count; e++) {
        const periodic_hit& h = nears[e];
        for (unsigned m = h.lanes; m; m &= m - 1) {
            const int bit = __builtin_ctz(m), u = bit / 4, w = bit % 4;
            exact_pair p;
            c.exact(c.context, 4 * i + u, 4 * h.j + w, p);
            if (!p.counts) continue;
            for (int a = 0; a < 3; a++) {
                extra[4 * a + u] += p.f[a];
                T::add(sums, PERIODIC_SUMS * static_cast<std::size_t>(h.j) + 4 * a + w, -p.f[a] * scale,
                       scalar_worst);
            }
        }
    }
    const std::size_t base = PERIODIC_SUMS * static_cast<std::size_t>(i);
    for (int q = 0; q < PERIODIC_SUMS; q++)
        if (extra[q] != 0.0f) T::add(sums, base + q, extra[q] * scale, scalar_worst);
}

template <bool Plain, class T>
inline std::uint32_t row_forces(const periodic_call& c, const periodic_row& row, float scale,
                                typename T::sum* sums) {
    const int i = row.i;
    const test_constants k(c);
    row_lanes v;
    load_row(c, i, c.C * scale, 6.0f * scale, 12.0f * scale, v);
    int nhits, nnears;
    find_hits<Plain>(c, row, v, k, nhits, nnears);
    simd::WV worst = simd::worst_zero();
    std::uint32_t scalar_worst = 0;
    const std::size_t base = PERIODIC_SUMS * static_cast<std::size_t>(i);
    // The row's own sums go out every FLUSH hits: a float sum of a few dozen
    // terms keeps its rounding well below that of the pairs.
    constexpr int FLUSH = 16;
    typename T::own mine;
    simd::F fx[R], fy[R], fz[R];
    for (int r = 0; r < R; r++) fx[r] = fy[r] = fz[r] = simd::zero();
    auto own = [&](const block_forces& t) {
        for (int r = 0; r < R; r++) {
            fx[r] = simd::sub(fx[r], t.x[r]);
            fy[r] = simd::sub(fy[r], t.y[r]);
            fz[r] = simd::sub(fz[r], t.z[r]);
        }
    };
    for (int h0 = 0; h0 < nhits; h0 += FLUSH) {
        const int h1 = h0 + FLUSH < nhits ? h0 + FLUSH : nhits;
        int h = h0;
        // Two hits at a time, so that the processor overlaps their long
        // chains of operations.
        for (; h + 1 < h1; h += 2) {
            block_forces ta, tb;
            hit_forces<Plain>(c, v, row.hits[h], k, ta);
            hit_forces<Plain>(c, v, row.hits[h + 1], k, tb);
            own(ta);
            own(tb);
            T::partner(sums, row.hits[h].j, simd::jsum3(ta.x, ta.y, ta.z), worst);
            T::partner(sums, row.hits[h + 1].j, simd::jsum3(tb.x, tb.y, tb.z), worst);
        }
        if (h < h1) {
            block_forces t;
            hit_forces<Plain>(c, v, row.hits[h], k, t);
            own(t);
            T::partner(sums, row.hits[h].j, simd::jsum3(t.x, t.y, t.z), worst);
        }
        mine.take(fx, fy, fz, worst);
        for (int r = 0; r < R; r++) fx[r] = fy[r] = fz[r] = simd::zero();
    }
    mine.give(sums, base);
    near_forces<T>(c, i, row.nears, nnears, scale, sums, scalar_worst);
    return std::max(simd::worst_of(worst), scalar_worst);
}

template <bool Plain>
double row_energy(const periodic_call& c, const periodic_row& row) {
    const int i = row.i;
    const test_constants k(c);
    row_lanes v;
    load_row(c, i, c.C, 1.0f, 1.0f, v);
    int nhits, nnears;
    find_hits<Plain>(c, row, v, k, nhits, nnears);
    simd::F sum[R];
    for (int r = 0; r < R; r++) sum[r] = simd::zero();
    for (int h = 0; h < nhits; h++) {
        const periodic_hit& hit = row.hits[h];
        block_geometry g;
        unsigned in, near;
        differences<Plain, false>(c, v, hit.j, hit.image, k, g, in, near);
        const std::size_t s = 4 * static_cast<std::size_t>(hit.j);
        const simd::F qj = simd::bcast4(c.q + s), aj = simd::bcast4(c.a + s), bj = simd::bcast4(c.b + s);
        for (int r = 0; r < R; r++) {
            const simd::F dx = g.dx[r], dy = g.dy[r], dz = g.dz[r];
            const simd::F r2 = simd::raise(k.one, simd::fma(dz, dz, simd::fma(dy, dy, simd::mul(dx, dx))));
            const simd::F ri = simd::rsqrt(r2);
            const simd::F ri2 = simd::mul(ri, ri);
            const simd::F ri6 = simd::mul(simd::mul(ri2, ri2), ri2);
            // C q q' / r - a a' / r^6 + b b' / r^12
            const simd::F lj = simd::mul(ri6, simd::fms(simd::mul(v.b[r], bj), ri6, simd::mul(v.a[r], aj)));
            const simd::F e = simd::fma(simd::mul(v.q[r], qj), ri, lj);
            sum[r] = simd::add(sum[r], simd::keep(simd::lane_bits(hit.lanes, r), e));
        }
    }
    float extra = 0.0f;
    for (int e = 0; e < nnears; e++) {
        const periodic_hit& h = row.nears[e];
        for (unsigned m = h.lanes; m; m &= m - 1) {
            const int bit = __builtin_ctz(m);
            exact_pair p;
            c.exact(c.context, 4 * i + bit / 4, 4 * h.j + bit % 4, p);
            if (p.counts) extra += p.energy;
        }
    }
    float total = simd::hsum(sum[0]);
    for (int r = 1; r < R; r++) total += simd::hsum(sum[r]);
    return static_cast<double>(total) + static_cast<double>(extra);
}

// ---- kept lists ----
//
// A kept list's entry names its partner cluster and image; the differences
// of its lanes are formed as in the runs, the lower of the two positions
// lifted by a cell where the image crosses a face.

// The differences of the row's lanes with the partner of an entry.
[[gnu::always_inline]] inline void entry_differences(const periodic_call& c, const row_lanes& v, int j, int image,
                                                     block_geometry& g) {
    const std::size_t s = 4 * static_cast<std::size_t>(j);
    const float* const* pj = c.image_j[image];
    const int* li = c.image_i[image];
    const float *xi = v.pos[li[0]], *yi = v.pos[1 + li[1]], *zi = v.pos[2 + li[2]];
    const simd::F xj = simd::bcast4(pj[0] + s), yj = simd::bcast4(pj[1] + s), zj = simd::bcast4(pj[2] + s);
    for (int r = 0; r < R; r++) {
        g.dx[r] = simd::sub(simd::load(xi + r * simd::W), xj);
        g.dy[r] = simd::sub(simd::load(yi + r * simd::W), yj);
        g.dz[r] = simd::sub(simd::load(zi + r * simd::W), zj);
    }
}

// The largest magnitude of the three differences of each lane.
[[gnu::always_inline]] inline simd::F box_extent(const block_geometry& g, int r) {
    return simd::max_magnitude(simd::max_magnitude(g.dx[r], g.dy[r]), g.dz[r]);
}

int list_row(const periodic_call& c, const periodic_row& row, periodic_hit* out) {
    row_lanes v;
    load_row(c, row.i, 1.0f, 1.0f, 1.0f, v);
    const unsigned own = c.fill_i[row.i];
    const simd::F reach = simd::set1(c.reach);
    const unsigned lanes = (1u << simd::W) - 1u;
    int n = 0;
    for (int q = 0; q < row.nruns; q++) {
        const periodic_run& run = row.runs[q];
        for (int j = run.lo; j < run.hi; j++) {
            unsigned mask = own & c.fill_j[j] & ~static_cast<unsigned>(row.special[j]);
            if (j == row.i) mask &= run.self;
            block_geometry g;
            entry_differences(c, v, j, run.image, g);
            unsigned close = 0;
            for (int r = 0; r < R; r++)
                close |= (~simd::greater(box_extent(g, r), reach) & lanes) << (r * simd::W);
            mask &= close;
            // Listed without a branch: the count moves on only for lanes.
            out[n] = {j, static_cast<std::uint16_t>(mask), run.image};
            n += mask != 0;
        }
    }
    return n;
}

// The lanes of an entry inside the box (`in`) and near its edge (`near`),
// among the entry's own.
[[gnu::always_inline]] inline void entry_tests(const block_geometry& g, simd::F lo, simd::F hi, unsigned lanes,
                                               unsigned& in, unsigned& near) {
    in = 0;
    near = 0;
    const unsigned all = (1u << simd::W) - 1u;
    for (int r = 0; r < R; r++) {
        const simd::F m = box_extent(g, r);
        const unsigned inside = simd::greater(lo, m);
        in |= inside << (r * simd::W);
        near |= (~inside & ~simd::greater(m, hi) & all) << (r * simd::W);
    }
    in &= lanes;
    near &= lanes;
}

// A kept list's unit into force sums. The row's charge and factors carry
// the powers of two of 2/r (rsqrt2): with R = 2/r,
//   G/r = R^2 (R^6 (6 a a' / 256 - 12 b b' R^6 / 16384) - C q q' R / 8).
// Each partner's forces add up lane by lane in u.lanes over the unit's
// rows, in the order of their entries, and go into the sums once, at the
// unit's end; the row's own, lane by lane too, every FLUSH entries.
template <class T>
inline std::uint32_t unit_forces(const periodic_call& c, const periodic_unit& u, float scale,
                                 typename T::sum* sums) {
    const simd::F lo = simd::set1(c.cutoff - c.band), hi = simd::set1(c.cutoff + c.band);
    const simd::F one = simd::set1(1.0f);
    simd::WV worst = simd::worst_zero();
    std::uint32_t scalar_worst = 0;
    constexpr int FLUSH = 16;
    float* const lanes = u.lanes;
    unsigned char* const seen = u.seen;
    int* const touched = u.touched;
    int nt = 0;
    for (int i = u.i0; i < u.i1; i++) {
        const periodic_hit* e0 = u.entries + u.row_first[i];
        const periodic_hit* e1 = u.entries + u.row_first[i + 1];
        if (e0 == e1) continue;
        row_lanes v;
        load_row(c, i, c.C * scale * 0.125f, 6.0f * scale * (1.0f / 256), 12.0f * scale * (1.0f / 16384), v);
        const std::size_t base = PERIODIC_SUMS * static_cast<std::size_t>(i);
        typename T::own mine;
        int nn = 0;
        for (const periodic_hit* f0 = e0; f0 < e1; f0 += FLUSH) {
            const periodic_hit* f1 = e1 - f0 > FLUSH ? f0 + FLUSH : e1;
            simd::F fx[R], fy[R], fz[R];
            for (int r = 0; r < R; r++) fx[r] = fy[r] = fz[r] = simd::zero();
            for (const periodic_hit* e = f0; e < f1; e++) {
                const int j = e->j;
                block_geometry g;
                entry_differences(c, v, j, e->image, g);
                unsigned in, near;
                entry_tests(g, lo, hi, e->lanes, in, near);
                if (near) u.nears[nn++] = {j, static_cast<std::uint16_t>(near), e->image};
                const std::size_t s = 4 * static_cast<std::size_t>(j);
                const simd::F qj = simd::bcast4(c.q + s), aj = simd::bcast4(c.a + s), bj = simd::bcast4(c.b + s);
                float* acc = lanes + 48 * static_cast<std::size_t>(j);
                // The partner's first entry in the unit lists it.
                touched[nt] = j;
                nt += !seen[j];
                seen[j] = 1;
                for (int r = 0; r < R; r++) {
                    const simd::F dx = g.dx[r], dy = g.dy[r], dz = g.dz[r];
                    const simd::F r2 = simd::raise(one, simd::fma(dz, dz, simd::fma(dy, dy, simd::mul(dx, dx))));
                    const simd::F ri = simd::rsqrt2(r2);
                    const simd::F ri2 = simd::mul(ri, ri);
                    const simd::F ri6 = simd::mul(simd::mul(ri2, ri2), ri2);
                    const simd::F lj = simd::mul(ri6,
                                                 simd::fnma(simd::mul(v.b[r], bj), ri6, simd::mul(v.a[r], aj)));
                    const simd::F fs = simd::keep(simd::lane_bits(in, r),
                                                  simd::mul(ri2, simd::fnma(simd::mul(v.q[r], qj), ri, lj)));
                    const simd::F tx = simd::mul(fs, dx), ty = simd::mul(fs, dy), tz = simd::mul(fs, dz);
                    fx[r] = simd::sub(fx[r], tx);
                    fy[r] = simd::sub(fy[r], ty);
                    fz[r] = simd::sub(fz[r], tz);
                    float* ax = acc + r * simd::W;
                    simd::store(ax, simd::add(simd::load(ax), tx));
                    simd::store(ax + 16, simd::add(simd::load(ax + 16), ty));
                    simd::store(ax + 32, simd::add(simd::load(ax + 32), tz));
                }
            }
            mine.take(fx, fy, fz, worst);
        }
        mine.give(sums, base);
        near_forces<T>(c, i, u.nears, nn, scale, sums, scalar_worst);
    }
    // The partners' sums, each over its four lanes of every row slot, and
    // their lanes cleared for the next unit.
    for (int q = 0; q < nt; q++) {
        const int j = touched[q];
        float* acc = lanes + 48 * static_cast<std::size_t>(j);
        simd::F tx[R], ty[R], tz[R];
        for (int r = 0; r < R; r++) {
            tx[r] = simd::load(acc + r * simd::W);
            ty[r] = simd::load(acc + 16 + r * simd::W);
            tz[r] = simd::load(acc + 32 + r * simd::W);
            simd::store(acc + r * simd::W, simd::zero());
            simd::store(acc + 16 + r * simd::W, simd::zero());
            simd::store(acc + 32 + r * simd::W, simd::zero());
        }
        T::partner(sums, j, simd::jsum3(tx, ty, tz), worst);
        seen[j] = 0;
    }
    return std::max(simd::worst_of(worst), scalar_worst);
}

std::uint32_t list_fixed(const periodic_call& c, const periodic_unit& u, std::int64_t* sums) {
    return unit_forces<fixed_target>(c, u, static_cast<float>(FIXED_ONE), sums);
}

void list_float(const periodic_call& c, const periodic_unit& u, float* sums) {
    unit_forces<float_target>(c, u, 1.0f, sums);
}

// A kept list's row energy, with R = 2/r:
//   E = C q q' R / 2 - a a' R^6 / 64 + b b' R^12 / 4096.
double row_list_energy(const periodic_call& c, int i, const periodic_hit* e0, const periodic_hit* e1,
                       periodic_hit* nears) {
    row_lanes v;
    load_row(c, i, c.C * 0.5f, 1.0f / 64, 1.0f / 4096, v);
    const simd::F lo = simd::set1(c.cutoff - c.band), hi = simd::set1(c.cutoff + c.band);
    const simd::F one = simd::set1(1.0f);
    // Each lane's sum in double: a row's pairs are many, of both signs.
    alignas(64) double sum[16] = {};
    int nn = 0;
    for (const periodic_hit* e = e0; e < e1; e++) {
        const int j = e->j;
        block_geometry g;
        entry_differences(c, v, j, e->image, g);
        unsigned in, near;
        entry_tests(g, lo, hi, e->lanes, in, near);
        if (near) nears[nn++] = {j, static_cast<std::uint16_t>(near), e->image};
        const std::size_t s = 4 * static_cast<std::size_t>(j);
        const simd::F qj = simd::bcast4(c.q + s), aj = simd::bcast4(c.a + s), bj = simd::bcast4(c.b + s);
        for (int r = 0; r < R; r++) {
            const simd::F dx = g.dx[r], dy = g.dy[r], dz = g.dz[r];
            const simd::F r2 = simd::raise(one, simd::fma(dz, dz, simd::fma(dy, dy, simd::mul(dx, dx))));
            const simd::F ri = simd::rsqrt2(r2);
            const simd::F ri2 = simd::mul(ri, ri);
            const simd::F ri6 = simd::mul(simd::mul(ri2, ri2), ri2);
            const simd::F lj = simd::mul(ri6, simd::fms(simd::mul(v.b[r], bj), ri6, simd::mul(v.a[r], aj)));
            const simd::F en = simd::fma(simd::mul(v.q[r], qj), ri, lj);
            simd::double_add_lanes(sum + r * simd::W, simd::keep(simd::lane_bits(in, r), en));
        }
    }
    double total = 0.0;
    for (int l = 0; l < 16; l++) total += sum[l];
    for (int e = 0; e < nn; e++) {
        const periodic_hit& h = nears[e];
        for (unsigned m = h.lanes; m; m &= m - 1) {
            const int bit = __builtin_ctz(m);
            exact_pair p;
            c.exact(c.context, 4 * i + bit / 4, 4 * h.j + bit % 4, p);
            if (p.counts) total += static_cast<double>(p.energy);
        }
    }
    return total;
}

// A kept list's unit: the energy of each of its rows.
void list_energy(const periodic_call& c, const periodic_unit& u, double* row_energy) {
    for (int i = u.i0; i < u.i1; i++)
        row_energy[i] = row_list_energy(c, i, u.entries + u.row_first[i], u.entries + u.row_first[i + 1],
                                        u.nears);
}

std::uint32_t forces_fixed(const periodic_call& c, const periodic_row& row, std::int64_t* sums) {
    const float scale = static_cast<float>(FIXED_ONE);
    return c.plain ? row_forces<true, fixed_target>(c, row, scale, sums)
                   : row_forces<false, fixed_target>(c, row, scale, sums);
}

void forces_float(const periodic_call& c, const periodic_row& row, float* sums) {
    if (c.plain)
        row_forces<true, float_target>(c, row, 1.0f, sums);
    else
        row_forces<false, float_target>(c, row, 1.0f, sums);
}

double energy(const periodic_call& c, const periodic_row& row) {
    return c.plain ? row_energy<true>(c, row) : row_energy<false>(c, row);
}

const periodic_kernels table{forces_fixed, forces_float, energy, list_row, list_fixed, list_float, list_energy};
