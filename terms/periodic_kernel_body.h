// The periodic box term's kernels (periodic_kernels.h), written once over
// the vector layer `simd` and compiled once per vector path by
// terms/simd_paths.h: no include guard, no includes.
//
// A 4x4 block of pairs is 16 lanes, R = 16/W vectors: lane 4u + v is slot u
// of the row's cluster with slot v of the partner, so the partner's values
// are its four repeated, and the row's values each repeated four times.

constexpr int R = 16 / simd::W;
constexpr unsigned LANES = (1u << simd::W) - 1u;

// The row's cluster as lanes: positions, and the charge and factors scaled.
struct row_lanes {
    simd::F x[R], y[R], z[R], q[R], a[R], b[R];
};
inline void load_row(const periodic_call& c, int i, float qs, float as, float bs, row_lanes& v) {
    alignas(64) float t[6][16];
    for (int l = 0; l < 16; l++) {
        const int s = 4 * i + l / 4;
        t[0][l] = c.x[s];
        t[1][l] = c.y[s];
        t[2][l] = c.z[s];
        t[3][l] = c.q[s] * qs;
        t[4][l] = c.a[s] * as;
        t[5][l] = c.b[s] * bs;
    }
    for (int r = 0; r < R; r++) {
        v.x[r] = simd::load(t[0] + r * simd::W);
        v.y[r] = simd::load(t[1] + r * simd::W);
        v.z[r] = simd::load(t[2] + r * simd::W);
        v.q[r] = simd::load(t[3] + r * simd::W);
        v.a[r] = simd::load(t[4] + r * simd::W);
        v.b[r] = simd::load(t[5] + r * simd::W);
    }
}

// The constants of the box tests, as vectors.
struct test_constants {
    simd::F L[3], half[3], minus_half[3], cut[3], edge[3], band, one;
    explicit test_constants(const periodic_call& c) {
        for (int a = 0; a < 3; a++) {
            L[a] = simd::set1(c.L[a]);
            half[a] = simd::set1(0.5f * c.L[a]);
            minus_half[a] = simd::set1(-0.5f * c.L[a]);
            cut[a] = simd::set1(c.cut[a]);
            edge[a] = simd::set1(c.edge[a]);
        }
        band = simd::set1(c.band);
        one = simd::set1(1.0f);
    }
};

// The differences of a block and its lanes: `in` those that count, `near`
// those within the band of a decision (left to the exact pair), both among
// the entry's mask.
struct block_geometry {
    simd::F dx[R], dy[R], dz[R];
    unsigned in, near;
};

// One axis of a plain walk: the image nearest to the pair, the lower
// position lifted by a cell where the plain difference is more than half a
// cell, and the lanes outside the box and those clear of the band.
[[gnu::always_inline]] inline simd::F nearest(simd::F xi, simd::F xj, const test_constants& k, int a,
                                              unsigned& out, unsigned& clear) {
    const simd::F d = simd::sub(xi, xj);
    const simd::F e = simd::sub(simd::add(xi, simd::where_greater(k.minus_half[a], d, k.L[a])),
                                simd::add(xj, simd::where_greater(d, k.half[a], k.L[a])));
    const simd::F m = simd::magnitude(e);
    out |= simd::greater(m, k.cut[a]);
    clear &= simd::greater(simd::magnitude(simd::sub(m, k.edge[a])), k.band);
    return e;
}

[[gnu::always_inline]] inline void block_differences(const periodic_call& c, const row_lanes& v,
                                                     const periodic_entry& e, const test_constants& k,
                                                     block_geometry& g) {
    const int j = e.j;
    const simd::F xj = simd::bcast4(c.x + 4 * j), yj = simd::bcast4(c.y + 4 * j), zj = simd::bcast4(c.z + 4 * j);
    unsigned in = 0, near = 0;
    if (!c.plain) {
        // The largest of the three magnitudes decides: the pair counts when
        // it is not above the cutoff.
        const float* li = c.lift_i[e.image];
        const float* lj = c.lift_j[e.image];
        const simd::F ix = simd::set1(li[0]), iy = simd::set1(li[1]), iz = simd::set1(li[2]);
        const simd::F jx = simd::add(xj, simd::set1(lj[0])), jy = simd::add(yj, simd::set1(lj[1]));
        const simd::F jz = simd::add(zj, simd::set1(lj[2]));
        for (int r = 0; r < R; r++) {
            g.dx[r] = simd::sub(simd::add(v.x[r], ix), jx);
            g.dy[r] = simd::sub(simd::add(v.y[r], iy), jy);
            g.dz[r] = simd::sub(simd::add(v.z[r], iz), jz);
            const simd::F m = simd::max(simd::max(simd::magnitude(g.dx[r]), simd::magnitude(g.dy[r])),
                                        simd::magnitude(g.dz[r]));
            const unsigned out = simd::greater(m, k.cut[0]);
            const unsigned clear = simd::greater(simd::magnitude(simd::sub(m, k.edge[0])), k.band);
            in |= (~out & clear & LANES) << (r * simd::W);
            near |= (~clear & LANES) << (r * simd::W);
        }
    } else {
        for (int r = 0; r < R; r++) {
            unsigned out = 0, clear = LANES;
            g.dx[r] = nearest(v.x[r], xj, k, 0, out, clear);
            g.dy[r] = nearest(v.y[r], yj, k, 1, out, clear);
            g.dz[r] = nearest(v.z[r], zj, k, 2, out, clear);
            in |= (~out & clear & LANES) << (r * simd::W);
            near |= (~clear & LANES) << (r * simd::W);
        }
    }
    g.in = in & e.mask;
    g.near = near & e.mask;
}

// The pair forces (G/r) d of the lanes that count, by axis.
struct block_forces {
    simd::F x[R], y[R], z[R];
};
[[gnu::always_inline]] inline void pair_forces(const periodic_call& c, const row_lanes& v, int j,
                                               const block_geometry& g, const test_constants& k,
                                               block_forces& t) {
    const simd::F qj = simd::bcast4(c.q + 4 * j), aj = simd::bcast4(c.a + 4 * j), bj = simd::bcast4(c.b + 4 * j);
    for (int r = 0; r < R; r++) {
        const simd::F dx = g.dx[r], dy = g.dy[r], dz = g.dz[r];
        const simd::F r2 = simd::raise(k.one, simd::fma(dz, dz, simd::fma(dy, dy, simd::mul(dx, dx))));
        const simd::F ri = simd::rsqrt(r2);
        const simd::F ri2 = simd::mul(ri, ri);
        const simd::F ri6 = simd::mul(simd::mul(ri2, ri2), ri2);
        // (ri6 (6 a a' - 12 b b' ri6) - C q q' ri) ri2 = G/r
        const simd::F lj = simd::mul(ri6, simd::fnma(simd::mul(v.b[r], bj), ri6, simd::mul(v.a[r], aj)));
        const simd::F fs = simd::keep(simd::lane_bits(g.in, r),
                                      simd::mul(ri2, simd::fnma(simd::mul(v.q[r], qj), ri, lj)));
        t.x[r] = simd::mul(fs, dx);
        t.y[r] = simd::mul(fs, dy);
        t.z[r] = simd::mul(fs, dz);
    }
}

// The four sums of each of fx, fy, fz over the lanes of a slot of the row's
// cluster (lanes 4u .. 4u + 3), in a fixed order.
inline void row_sums(const simd::F* fx, const simd::F* fy, const simd::F* fz, float out[12]) {
    alignas(64) float t[3][16];
    for (int r = 0; r < R; r++) {
        simd::store(t[0] + r * simd::W, fx[r]);
        simd::store(t[1] + r * simd::W, fy[r]);
        simd::store(t[2] + r * simd::W, fz[r]);
    }
    for (int k = 0; k < 3; k++)
        for (int u = 0; u < 4; u++)
            out[4 * k + u] = (t[k][4 * u] + t[k][4 * u + 1]) + (t[k][4 * u + 2] + t[k][4 * u + 3]);
}

// Where the forces go: fixed-point sums with their guard, or float sums.
// Values come scaled (2^32 for fixed point).
struct fixed_target {
    std::int64_t* sums;
    simd::WV worst = simd::worst_zero();
    std::uint32_t scalar_worst = 0;
    void partner(int j, const simd::JS& s) { simd::fixed_add12(sums + PERIODIC_SUMS * j, s, worst); }
    void add(std::size_t at, float v) {
        sums[at] += fixed_round(v);
        scalar_worst = std::max(scalar_worst, fixed_guard::magnitude(v));
    }
};
struct float_target {
    float* sums;
    void partner(int j, const simd::JS& s) { simd::float_add12(sums + PERIODIC_SUMS * j, s); }
    void add(std::size_t at, float v) { sums[at] += v; }
};

template <class T>
inline void row_forces(const periodic_call& c, int i, const periodic_entry* e, int n, float scale, T& out) {
    const test_constants k(c);
    row_lanes v;
    load_row(c, i, c.C * scale, 6.0f * scale, 12.0f * scale, v);
    simd::F fx[R], fy[R], fz[R];
    for (int r = 0; r < R; r++) fx[r] = fy[r] = fz[r] = simd::zero();
    float own[PERIODIC_SUMS] = {};  // the row's share of the exact pairs, unscaled
    // The row's own sums go out every FLUSH entries: a float sum of a few
    // dozen terms keeps its rounding well below that of the pairs.
    auto flush = [&]() {
        float s[PERIODIC_SUMS];
        row_sums(fx, fy, fz, s);
        for (int q = 0; q < PERIODIC_SUMS; q++) out.add(PERIODIC_SUMS * static_cast<std::size_t>(i) + q, s[q]);
        for (int r = 0; r < R; r++) fx[r] = fy[r] = fz[r] = simd::zero();
    };
    constexpr int FLUSH = 16;
    for (int en = 0; en < n; en++) {
        if (en % FLUSH == 0 && en > 0) flush();
        block_geometry g;
        block_differences(c, v, e[en], k, g);
        const int j = e[en].j;
        if (g.in) {
            block_forces t;
            pair_forces(c, v, j, g, k, t);
            for (int r = 0; r < R; r++) {
                fx[r] = simd::sub(fx[r], t.x[r]);
                fy[r] = simd::sub(fy[r], t.y[r]);
                fz[r] = simd::sub(fz[r], t.z[r]);
            }
            out.partner(j, simd::jsum3(t.x, t.y, t.z));
        }
        for (unsigned m = g.near; m; m &= m - 1) {
            const int bit = __builtin_ctz(m), u = bit / 4, w = bit % 4;
            exact_pair p;
            c.exact(c.context, 4 * i + u, 4 * j + w, p);
            if (!p.counts) continue;
            for (int a = 0; a < 3; a++) {
                own[4 * a + u] += p.f[a];
                out.add(PERIODIC_SUMS * static_cast<std::size_t>(j) + 4 * a + w, -p.f[a] * scale);
            }
        }
    }
    flush();
    for (int q = 0; q < PERIODIC_SUMS; q++)
        if (own[q] != 0.0f) out.add(PERIODIC_SUMS * static_cast<std::size_t>(i) + q, own[q] * scale);
}

std::uint32_t forces_fixed(const periodic_call& c, int i, const periodic_entry* e, int n, std::int64_t* sums) {
    fixed_target t{sums};
    row_forces(c, i, e, n, static_cast<float>(FIXED_ONE), t);
    return std::max(simd::worst_of(t.worst), t.scalar_worst);
}

void forces_float(const periodic_call& c, int i, const periodic_entry* e, int n, float* sums) {
    float_target t{sums};
    row_forces(c, i, e, n, 1.0f, t);
}

double energy(const periodic_call& c, int i, const periodic_entry* e, int n) {
    const test_constants k(c);
    row_lanes v;
    load_row(c, i, c.C, 1.0f, 1.0f, v);
    simd::F sum[R];
    for (int r = 0; r < R; r++) sum[r] = simd::zero();
    float extra = 0.0f;
    for (int en = 0; en < n; en++) {
        block_geometry g;
        block_differences(c, v, e[en], k, g);
        const int j = e[en].j;
        if (g.in) {
            const simd::F qj = simd::bcast4(c.q + 4 * j), aj = simd::bcast4(c.a + 4 * j);
            const simd::F bj = simd::bcast4(c.b + 4 * j);
            for (int r = 0; r < R; r++) {
                const simd::F dx = g.dx[r], dy = g.dy[r], dz = g.dz[r];
                const simd::F r2 = simd::raise(k.one, simd::fma(dz, dz, simd::fma(dy, dy, simd::mul(dx, dx))));
                const simd::F ri = simd::rsqrt(r2);
                const simd::F ri2 = simd::mul(ri, ri);
                const simd::F ri6 = simd::mul(simd::mul(ri2, ri2), ri2);
                // C q q' / r - a a' / r^6 + b b' / r^12
                const simd::F lj = simd::mul(ri6, simd::fms(simd::mul(v.b[r], bj), ri6, simd::mul(v.a[r], aj)));
                const simd::F en_r = simd::fma(simd::mul(v.q[r], qj), ri, lj);
                sum[r] = simd::add(sum[r], simd::keep(simd::lane_bits(g.in, r), en_r));
            }
        }
        for (unsigned m = g.near; m; m &= m - 1) {
            const int bit = __builtin_ctz(m);
            exact_pair p;
            c.exact(c.context, 4 * i + bit / 4, 4 * j + bit % 4, p);
            if (p.counts) extra += p.energy;
        }
    }
    float total = simd::hsum(sum[0]);
    for (int r = 1; r < R; r++) total += simd::hsum(sum[r]);
    return static_cast<double>(total) + static_cast<double>(extra);
}

const periodic_kernels table{forces_fixed, forces_float, energy};
