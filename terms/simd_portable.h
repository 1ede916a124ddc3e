// The vector layer of the baseline path off x86: 4 floats a vector as plain
// arrays, left to the compiler to vectorise. Compiled inside the path's own
// region of terms/simd_paths.h (no include guard).
struct simd {
    static constexpr int W = 4;
    struct F {
        float v[4];
    };
    template <class Op>
    static F each(Op op) {
        F r;
        for (int l = 0; l < 4; l++) r.v[l] = op(l);
        return r;
    }

    static F zero() { return F{{0.0f, 0.0f, 0.0f, 0.0f}}; }
    static F set1(float x) { return F{{x, x, x, x}}; }
    static F load(const float* p) { return F{{p[0], p[1], p[2], p[3]}}; }
    static void store(float* p, F a) {
        for (int l = 0; l < 4; l++) p[l] = a.v[l];
    }
    static F bcast4(const float* p) { return load(p); }
    static F add(F a, F b) {
        return each([&](int l) { return a.v[l] + b.v[l]; });
    }
    static F sub(F a, F b) {
        return each([&](int l) { return a.v[l] - b.v[l]; });
    }
    static F mul(F a, F b) {
        return each([&](int l) { return a.v[l] * b.v[l]; });
    }
    static F fma(F a, F b, F c) {
        return each([&](int l) { return a.v[l] * b.v[l] + c.v[l]; });
    }
    static F fnma(F a, F b, F c) {
        return each([&](int l) { return c.v[l] - a.v[l] * b.v[l]; });
    }
    static F fms(F a, F b, F c) {
        return each([&](int l) { return a.v[l] * b.v[l] - c.v[l]; });
    }
    static F raise(F lo, F x) {
        return each([&](int l) { return lo.v[l] > x.v[l] ? lo.v[l] : x.v[l]; });
    }
    static F rsqrt(F x) {
        return each([&](int l) { return 1.0f / std::sqrt(x.v[l]); });
    }
    // 2^t for t in [-126, 127] (a NaN stays NaN; t beyond is taken at the
    // nearer end), as the SSE2 layer computes it.
    // 2/sqrt(x), twice rsqrt exactly.
    static F rsqrt2(F x) {
        return each([&](int l) { return 2.0f / std::sqrt(x.v[l]); });
    }
    static F exp2(F t) {
        return each([&](int l) {
            float u = t.v[l];
            u = -126.0f > u ? -126.0f : u;
            u = 127.0f < u ? 127.0f : u;
            const float n = std::floor(u);
            const float f = u - n;
            float p = 2.18657849e-4f;
            p = p * f + 1.23913318e-3f;
            p = p * f + 9.68418643e-3f;
            p = p * f + 5.54806292e-2f;
            p = p * f + 2.40230456e-1f;
            p = p * f + 6.93146944e-1f;
            p = p * f + 1.0f;
            return u == u ? std::ldexp(p, static_cast<int>(n)) : p;
        });
    }
    // 2^t for t at most 0, for the pair kernels (see the AVX-512 layer):
    // here exp2 itself.
    static F exp2_down(F t) { return exp2(t); }
    static F keep(unsigned bits, F a) {
        return each([&](int l) { return bits >> l & 1u ? a.v[l] : 0.0f; });
    }
    // The lanes whose pair lies within the cutoff, in plain float operations
    // (this layer's files are compiled without fused multiply-adds).
    static unsigned within(F dx, F dy, F dz, F c, F c2) {
        unsigned bits = 0;
        for (int l = 0; l < 4; l++) {
            const float x = dx.v[l], y = dy.v[l], z = dz.v[l];
            const bool out = std::fabs(x) > c.v[l] || std::fabs(y) > c.v[l] || std::fabs(z) > c.v[l] ||
                             x * x + y * y + z * z > c2.v[l];
            bits |= static_cast<unsigned>(!out) << l;
        }
        return bits;
    }
    static F loadu(const float* p) { return load(p); }
    static F max(F a, F b) {
        return each([&](int l) { return a.v[l] > b.v[l] ? a.v[l] : b.v[l]; });
    }
    // |v| (the sign bit cleared; a NaN stays a NaN).
    static F magnitude(F a) {
        return each([&](int l) { return std::fabs(a.v[l]); });
    }
    // v in the lanes where a > b (false for a NaN), 0 elsewhere.
    static F where_greater(F a, F b, F v) {
        return each([&](int l) { return a.v[l] > b.v[l] ? v.v[l] : 0.0f; });
    }
    static unsigned greater(F a, F b) {
        unsigned bits = 0;
        for (int l = 0; l < 4; l++) bits |= static_cast<unsigned>(a.v[l] > b.v[l]) << l;
        return bits;
    }
    static unsigned lane_bits(unsigned mask16, int reg) { return mask16 >> (reg * W) & 0xFu; }
    static float hsum(F a) { return (a.v[0] + a.v[2]) + (a.v[1] + a.v[3]); }

    struct JS {
        F x, y, z;
    };
    using WV = std::uint32_t;
    static F fold(const F* t) { return add(add(add(t[0], t[1]), t[2]), t[3]); }
    static JS jsum3(const F* tx, const F* ty, const F* tz) { return {fold(tx), fold(ty), fold(tz)}; }
    static void fixed_add4(std::int64_t* acc, const F& a, WV& worst) {
        for (int l = 0; l < 4; l++) {
            const double d = static_cast<double>(a.v[l]);
            acc[l] += std::fabs(d) < 2251799813685248.0 ? static_cast<std::int64_t>(std::nearbyint(d)) : 0;
            worst = std::max(worst, fixed_guard::magnitude(a.v[l]));
        }
    }
    static void fixed_add12(std::int64_t* acc, const JS& s, WV& worst) {
        fixed_add4(acc, s.x, worst);
        fixed_add4(acc + 4, s.y, worst);
        fixed_add4(acc + 8, s.z, worst);
    }
    static void float_add12(float* acc, const JS& s) {
        for (int l = 0; l < 4; l++) {
            acc[l] += s.x.v[l];
            acc[4 + l] += s.y.v[l];
            acc[8 + l] += s.z.v[l];
        }
    }
    static WV worst_zero() { return 0; }
    // max(|a|, |b|).
    static F max_magnitude(F a, F b) { return max(magnitude(a), magnitude(b)); }
    // The W lanes of v (scaled to fixed-point units) rounded and added to
    // acc[0..W-1], their magnitudes' bits to worst.
    static void fixed_add_lanes(std::int64_t* acc, const F& v, WV& worst) { fixed_add4(acc, v, worst); }
    static void float_add_lanes(float* acc, const F& v) {
        for (int l = 0; l < 4; l++) acc[l] += v.v[l];
    }
    // The W lanes of v, each widened to double, added to acc[0..W-1].
    static void double_add_lanes(double* acc, const F& v) {
        for (int l = 0; l < 4; l++) acc[l] += static_cast<double>(v.v[l]);
    }
    static std::uint32_t worst_of(WV w) { return w; }

    // The pieces of the Taylor family's kernels, as the SSE2 layer.
    static unsigned not_greater(F a, F b) {
        unsigned bits = 0;
        for (int l = 0; l < 4; l++) bits |= static_cast<unsigned>(!(a.v[l] > b.v[l])) << l;
        return bits;
    }
    static unsigned equal(F a, F b) {
        unsigned bits = 0;
        for (int l = 0; l < 4; l++) bits |= static_cast<unsigned>(a.v[l] == b.v[l]) << l;
        return bits;
    }
    static F blend(unsigned bits, F a, F b) {
        return each([&](int l) { return bits >> l & 1u ? b.v[l] : a.v[l]; });
    }
    static F rsqrt2(unsigned bits, F x) {
        return each([&](int l) { return bits >> l & 1u ? 2.0f / std::sqrt(x.v[l]) : 0.0f; });
    }
    static int compress_indices(unsigned bits, int base, int* out) {
        int n = 0;
        for (int l = 0; l < 4; l++)
            if (bits >> l & 1u) out[n++] = base + l;
        return n;
    }
    static F gather(const float* p, const int* idx) {
        return each([&](int l) { return p[idx[l]]; });
    }
    static void fixed_add(std::int64_t* acc, F v, WV& worst) { fixed_add4(acc, v, worst); }
};
