// The cutoff term's kernels (cluster_kernels.h), written once over the
// vector layer `simd` and compiled once per vector path by
// terms/simd_paths.h: no include guard, no includes.
//
// A 4x4 block of pairs is 16 lanes, R = 16/W vectors: lane 4u + v is slot u
// of the row's cluster with slot v of the partner, so the partner's values
// are its four repeated, and the row's values each repeated four times.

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

// The forces of rows [r0, r1), the charge and factors scaled by `scale`
// (2^32 for fixed-point units, 1 for float).
//
// A row's entries go in batches of BATCH, each batch in three passes over
// its entries: the geometry, 1/r and the exponent; the exponential; the
// pair forces and their sums. Every pass's entries are independent of each
// other, so the processor overlaps their long chains of operations (one
// entry alone is a chain of some 120 cycles).
constexpr int BATCH = 16;
struct batch_lanes {
    simd::F dx[BATCH][R], dy[BATCH][R], dz[BATCH][R], ri[BATCH][R], ex[BATCH][R];
};

template <class T>
inline void rows_forces(const cluster_call& c, int r0, int r1, float scale, T& target) {
    // A copy the compiler keeps in registers (its guard is a running maximum).
    T out = target;
    const cluster_list& cl = *c.list;
    // With R = 2/r (rsqrt2, a multiplication less than 1/r) every factor
    // below is that of 1/r times a power of two, which the constants and the
    // row's scaled charge and factors take back exactly.
    const simd::F one = simd::set1(1.0f), inv_s = simd::set1(2.0f * c.inv_s), kexp = simd::set1(0.5f * c.kexp);
    const float *cx = c.x, *cy = c.y, *cz = c.z, *cq = c.q, *ca = c.a, *cb = c.b;
    const cluster_entry* entries = cl.entries.data;
    batch_lanes b;
    for (int i = r0; i < r1; i++) {
        const int first = cl.row_first[i], end = cl.row_first[i + 1];
        if (first == end) continue;
        row_lanes v;
        load_row(c, i, c.C * scale * 0.125f, 6.0f * scale * (1.0f / 256), 12.0f * scale * (1.0f / 16384), v);
        simd::F fx[R], fy[R], fz[R];
        for (int r = 0; r < R; r++) fx[r] = fy[r] = fz[r] = simd::zero();
        for (int e0 = first; e0 < end; e0 += BATCH) {
            const int m = std::min(BATCH, end - e0);
            for (int q = 0; q < m; q++) {
                const int j = entries[e0 + q].j;
                const simd::F xj = simd::bcast4(cx + 4 * j), yj = simd::bcast4(cy + 4 * j);
                const simd::F zj = simd::bcast4(cz + 4 * j);
                for (int r = 0; r < R; r++) {
                    const simd::F dx = simd::sub(v.x[r], xj), dy = simd::sub(v.y[r], yj),
                                  dz = simd::sub(v.z[r], zj);
                    const simd::F r2 = simd::raise(one, simd::fma(dz, dz, simd::fma(dy, dy, simd::mul(dx, dx))));
                    const simd::F ri = simd::rsqrt2(r2);
                    b.dx[q][r] = dx;
                    b.dy[q][r] = dy;
                    b.dz[q][r] = dz;
                    b.ri[q][r] = ri;
                    b.ex[q][r] = simd::mul(simd::mul(r2, ri), kexp);
                }
            }
            for (int q = 0; q < m; q++)
                for (int r = 0; r < R; r++) b.ex[q][r] = simd::exp2_down(b.ex[q][r]);
            for (int q = 0; q < m; q++) {
                const cluster_entry en = entries[e0 + q];
                const int j = en.j;
                const simd::F qj = simd::bcast4(cq + 4 * j), aj = simd::bcast4(ca + 4 * j);
                const simd::F bj = simd::bcast4(cb + 4 * j);
                simd::F tx[R], ty[R], tz[R];
                for (int r = 0; r < R; r++) {
                    const simd::F ri = b.ri[q][r];
                    const simd::F ri2 = simd::mul(ri, ri);
                    const simd::F ri6 = simd::mul(simd::mul(ri2, ri2), ri2);
                    // ri6 (6 a a' - 12 b b' ri6) - C q q' exp(-r/s) (1/s + 1/r), times 1/r^2
                    // (each in its power of two of R)
                    const simd::F lj = simd::mul(ri6,
                                                 simd::fnma(simd::mul(v.b[r], bj), ri6, simd::mul(v.a[r], aj)));
                    const simd::F qe = simd::mul(simd::mul(v.q[r], qj), b.ex[q][r]);
                    const simd::F fs = simd::keep(simd::lane_bits(en.mask, r),
                                                  simd::mul(ri2, simd::fnma(qe, simd::add(inv_s, ri), lj)));
                    tx[r] = simd::mul(fs, b.dx[q][r]);
                    ty[r] = simd::mul(fs, b.dy[q][r]);
                    tz[r] = simd::mul(fs, b.dz[q][r]);
                    fx[r] = simd::sub(fx[r], tx[r]);
                    fy[r] = simd::sub(fy[r], ty[r]);
                    fz[r] = simd::sub(fz[r], tz[r]);
                }
                out.partner(j, simd::jsum3(tx, ty, tz));
            }
        }
        float s[CLUSTER_SUMS];
        row_sums(fx, fy, fz, s);
        out.own(i, s);
    }
    target = out;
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

// The energies, in batches of entries as the forces: the geometry, 1/r and
// the exponent; the exponential; the pair energies.
void energies(const cluster_call& c, int r0, int r1, double* row_energy) {
    const cluster_list& cl = *c.list;
    // R = 2/r as in the forces.
    const simd::F two = simd::set1(2.0f), kexp = simd::set1(0.5f * c.kexp);
    const float *cx = c.x, *cy = c.y, *cz = c.z, *cq = c.q, *ca = c.a, *cb = c.b;
    const cluster_entry* entries = cl.entries.data;
    simd::F ri_b[BATCH][R], ex_b[BATCH][R];
    for (int i = r0; i < r1; i++) {
        const int first = cl.row_first[i], end = cl.row_first[i + 1];
        if (first == end) {
            row_energy[i] = 0.0;
            continue;
        }
        row_lanes v;
        load_row(c, i, c.C * 0.5f, 1.0f / 64, 1.0f / 4096, v);
        simd::F sum[R];
        for (int r = 0; r < R; r++) sum[r] = simd::zero();
        for (int e0 = first; e0 < end; e0 += BATCH) {
            const int m = std::min(BATCH, end - e0);
            for (int q = 0; q < m; q++) {
                const int j = entries[e0 + q].j;
                const simd::F xj = simd::bcast4(cx + 4 * j), yj = simd::bcast4(cy + 4 * j);
                const simd::F zj = simd::bcast4(cz + 4 * j);
                for (int r = 0; r < R; r++) {
                    const simd::F dx = simd::sub(v.x[r], xj), dy = simd::sub(v.y[r], yj),
                                  dz = simd::sub(v.z[r], zj);
                    const simd::F r2 = simd::raise(two, simd::fma(dz, dz, simd::fma(dy, dy, simd::mul(dx, dx))));
                    const simd::F ri = simd::rsqrt2(r2);
                    ri_b[q][r] = ri;
                    ex_b[q][r] = simd::mul(simd::mul(r2, ri), kexp);
                }
            }
            for (int q = 0; q < m; q++)
                for (int r = 0; r < R; r++) ex_b[q][r] = simd::exp2_down(ex_b[q][r]);
            for (int q = 0; q < m; q++) {
                const cluster_entry en = entries[e0 + q];
                const int j = en.j;
                const simd::F qj = simd::bcast4(cq + 4 * j), aj = simd::bcast4(ca + 4 * j);
                const simd::F bj = simd::bcast4(cb + 4 * j);
                for (int r = 0; r < R; r++) {
                    const simd::F ri = ri_b[q][r];
                    const simd::F ri2 = simd::mul(ri, ri);
                    const simd::F ri6 = simd::mul(simd::mul(ri2, ri2), ri2);
                    // exp(-r/s) C q q' / r - a a' / r^6 + b b' / r^12
                    const simd::F lj = simd::mul(ri6,
                                                 simd::fms(simd::mul(v.b[r], bj), ri6, simd::mul(v.a[r], aj)));
                    const simd::F eq = simd::mul(simd::mul(simd::mul(v.q[r], qj), ri), ex_b[q][r]);
                    sum[r] = simd::add(sum[r], simd::keep(simd::lane_bits(en.mask, r), simd::add(eq, lj)));
                }
            }
        }
        float total = simd::hsum(sum[0]);
        for (int r = 1; r < R; r++) total += simd::hsum(sum[r]);
        row_energy[i] = static_cast<double>(total);
    }
}

// The forces of clusters [c0, c1) in float from the fixed-point sums of
// every thread that claimed them.
void fixed_to_forces(const fixed_buffers& fb, int c0, int c1, float* out) {
    for (int c = c0; c < c1; c++) {
        const std::size_t at = CLUSTER_SUMS * static_cast<std::size_t>(c);
        std::int64_t t[CLUSTER_SUMS] = {};
        for (int p = 0; p < fb.threads; p++)
            if (fb.holds(p, at)) {
                const std::int64_t* b = fb.buffer[p].data + at;
                for (int k = 0; k < CLUSTER_SUMS; k++)
                    t[k] = static_cast<std::int64_t>(static_cast<std::uint64_t>(t[k]) +
                                                     static_cast<std::uint64_t>(b[k]));
            }
        for (int k = 0; k < CLUSTER_SUMS; k++)
            out[at + k] = static_cast<float>(static_cast<double>(t[k]) * FIXED_UNIT);
    }
}

const cluster_kernels table{forces_fixed, forces_float, energies, fixed_to_forces};
