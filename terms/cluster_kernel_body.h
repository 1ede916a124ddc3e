// The cutoff term's kernels (cluster_kernels.h), written once over the
// vector layer `simd` and compiled once per vector path by
// terms/simd_paths.h: no include guard, no includes.
//
// A 4x4 block of pairs is 16 lanes, R = 16/W vectors: lane 4u + v is slot u
// of the row's cluster with slot v of the partner, so the partner's values
// are its four repeated, and the row's values each repeated four times.

constexpr int R = 16 / simd::W;

// The row's cluster as lanes: x, y, z, and the charge and factors scaled.
struct row_lanes {
    simd::F x[R], y[R], z[R], q[R], a[R], b[R];
};
inline void load_row(const cluster_call& c, int i, float qs, float as, float bs, row_lanes& v) {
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
struct fixed_target {
    std::int64_t* sums;
    simd::WV worst = simd::worst_zero();
    std::uint32_t row_worst = 0;
    void partner(int j, const simd::JS& s) { simd::fixed_add12(sums + CLUSTER_SUMS * j, s, worst); }
    void own(int i, const float* s) {
        std::int64_t* d = sums + CLUSTER_SUMS * i;
        for (int k = 0; k < CLUSTER_SUMS; k++) {
            d[k] += fixed_round(s[k]);
            row_worst = std::max(row_worst, fixed_guard::magnitude(s[k]));
        }
    }
};
struct float_target {
    float* sums;
    void partner(int j, const simd::JS& s) { simd::float_add12(sums + CLUSTER_SUMS * j, s); }
    void own(int i, const float* s) {
        float* d = sums + CLUSTER_SUMS * i;
        for (int k = 0; k < CLUSTER_SUMS; k++) d[k] += s[k];
    }
};

// The pair forces (g/r) (x_i - x_j) of the 16 pairs of an entry, by axis.
struct block_forces {
    simd::F x[R], y[R], z[R];
};
struct force_constants {
    simd::F one, inv_s, kexp;
};
[[gnu::always_inline]] inline void entry_forces(const row_lanes& v, const float* const* at, int j, unsigned mask,
                                                const force_constants& k, block_forces& t) {
    const simd::F xj = simd::bcast4(at[0] + 4 * j), yj = simd::bcast4(at[1] + 4 * j);
    const simd::F zj = simd::bcast4(at[2] + 4 * j), qj = simd::bcast4(at[3] + 4 * j);
    const simd::F aj = simd::bcast4(at[4] + 4 * j), bj = simd::bcast4(at[5] + 4 * j);
    for (int r = 0; r < R; r++) {
        const simd::F dx = simd::sub(v.x[r], xj), dy = simd::sub(v.y[r], yj), dz = simd::sub(v.z[r], zj);
        const simd::F r2 = simd::raise(k.one, simd::fma(dz, dz, simd::fma(dy, dy, simd::mul(dx, dx))));
        const simd::F ri = simd::rsqrt(r2);
        const simd::F ex = simd::exp2(simd::mul(simd::mul(r2, ri), k.kexp));
        const simd::F ri2 = simd::mul(ri, ri);
        const simd::F ri6 = simd::mul(simd::mul(ri2, ri2), ri2);
        // ri6 (6 a a' - 12 b b' ri6) - C q q' exp(-r/s) (1/s + 1/r), times 1/r^2
        const simd::F lj = simd::mul(ri6, simd::fnma(simd::mul(v.b[r], bj), ri6, simd::mul(v.a[r], aj)));
        const simd::F cq = simd::mul(simd::mul(v.q[r], qj), ex);
        const simd::F fs = simd::keep(simd::lane_bits(mask, r),
                                      simd::mul(ri2, simd::fnma(cq, simd::add(k.inv_s, ri), lj)));
        t.x[r] = simd::mul(fs, dx);
        t.y[r] = simd::mul(fs, dy);
        t.z[r] = simd::mul(fs, dz);
    }
}

// The forces of rows [r0, r1), the charge and factors scaled by `scale`
// (2^32 for fixed-point units, 1 for float). Entries go two at a time, so
// that the processor overlaps their long chains of operations.
template <class T>
inline void rows_forces(const cluster_call& c, int r0, int r1, float scale, T& out) {
    const cluster_list& cl = *c.list;
    const force_constants k{simd::set1(1.0f), simd::set1(c.inv_s), simd::set1(c.kexp)};
    const float* const at[6] = {c.x, c.y, c.z, c.q, c.a, c.b};
    const cluster_entry* entries = cl.entries.data;
    for (int i = r0; i < r1; i++) {
        const int first = cl.row_first[i], end = cl.row_first[i + 1];
        if (first == end) continue;
        row_lanes v;
        load_row(c, i, c.C * scale, 6.0f * scale, 12.0f * scale, v);
        simd::F fx[R], fy[R], fz[R];
        for (int r = 0; r < R; r++) fx[r] = fy[r] = fz[r] = simd::zero();
        auto add_own = [&](const block_forces& t) {
            for (int r = 0; r < R; r++) {
                fx[r] = simd::sub(fx[r], t.x[r]);
                fy[r] = simd::sub(fy[r], t.y[r]);
                fz[r] = simd::sub(fz[r], t.z[r]);
            }
        };
        int e = first;
        for (; e + 1 < end; e += 2) {
            const cluster_entry ea = entries[e], eb = entries[e + 1];
            block_forces ta, tb;
            entry_forces(v, at, ea.j, ea.mask, k, ta);
            entry_forces(v, at, eb.j, eb.mask, k, tb);
            add_own(ta);
            add_own(tb);
            out.partner(ea.j, simd::jsum3(ta.x, ta.y, ta.z));
            out.partner(eb.j, simd::jsum3(tb.x, tb.y, tb.z));
        }
        if (e < end) {
            block_forces t;
            entry_forces(v, at, entries[e].j, entries[e].mask, k, t);
            add_own(t);
            out.partner(entries[e].j, simd::jsum3(t.x, t.y, t.z));
        }
        float s[CLUSTER_SUMS];
        row_sums(fx, fy, fz, s);
        out.own(i, s);
    }
}

std::uint32_t forces_fixed(const cluster_call& c, int r0, int r1, std::int64_t* sums) {
    fixed_target t{sums};
    rows_forces(c, r0, r1, static_cast<float>(FIXED_ONE), t);
    return std::max(simd::worst_of(t.worst), t.row_worst);
}

void forces_float(const cluster_call& c, int r0, int r1, float* sums) {
    float_target t{sums};
    rows_forces(c, r0, r1, 1.0f, t);
}

void energies(const cluster_call& c, int r0, int r1, double* row_energy) {
    const cluster_list& cl = *c.list;
    const simd::F two = simd::set1(2.0f), kexp = simd::set1(c.kexp);
    for (int i = r0; i < r1; i++) {
        const int first = cl.row_first[i], end = cl.row_first[i + 1];
        if (first == end) {
            row_energy[i] = 0.0;
            continue;
        }
        row_lanes v;
        load_row(c, i, c.C, 1.0f, 1.0f, v);
        simd::F sum[R];
        for (int r = 0; r < R; r++) sum[r] = simd::zero();
        for (int e = first; e < end; e++) {
            const cluster_entry en = cl.entries[e];
            const int j = en.j;
            const simd::F xj = simd::bcast4(c.x + 4 * j), yj = simd::bcast4(c.y + 4 * j);
            const simd::F zj = simd::bcast4(c.z + 4 * j), qj = simd::bcast4(c.q + 4 * j);
            const simd::F aj = simd::bcast4(c.a + 4 * j), bj = simd::bcast4(c.b + 4 * j);
            for (int r = 0; r < R; r++) {
                const simd::F dx = simd::sub(v.x[r], xj), dy = simd::sub(v.y[r], yj), dz = simd::sub(v.z[r], zj);
                const simd::F r2 = simd::raise(two, simd::fma(dz, dz, simd::fma(dy, dy, simd::mul(dx, dx))));
                const simd::F ri = simd::rsqrt(r2);
                const simd::F ex = simd::exp2(simd::mul(simd::mul(r2, ri), kexp));
                const simd::F ri2 = simd::mul(ri, ri);
                const simd::F ri6 = simd::mul(simd::mul(ri2, ri2), ri2);
                // exp(-r/s) C q q' / r - a a' / r^6 + b b' / r^12
                const simd::F lj = simd::mul(ri6, simd::fms(simd::mul(v.b[r], bj), ri6, simd::mul(v.a[r], aj)));
                const simd::F eq = simd::mul(simd::mul(simd::mul(v.q[r], qj), ri), ex);
                sum[r] = simd::add(sum[r], simd::keep(simd::lane_bits(en.mask, r), simd::add(eq, lj)));
            }
        }
        float total = simd::hsum(sum[0]);
        for (int r = 1; r < R; r++) total += simd::hsum(sum[r]);
        row_energy[i] = static_cast<double>(total);
    }
}

const cluster_kernels table{forces_fixed, forces_float, energies};
