// The vector layer of the SSE2 path, the baseline of x86: 4 floats a vector,
// no fused multiply-add, and the same bits as the portable layer
// (simd_portable.h) elsewhere. Compiled inside the path's own region of
// terms/simd_paths.h (no include guard).
struct simd {
    static constexpr int W = 4;
    using F = __m128;

    static F zero() { return _mm_setzero_ps(); }
    static F set1(float v) { return _mm_set1_ps(v); }
    static F load(const float* p) { return _mm_load_ps(p); }
    static void store(float* p, F v) { _mm_store_ps(p, v); }
    static F bcast4(const float* p) { return _mm_loadu_ps(p); }
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F sub(F a, F b) { return _mm_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F fma(F a, F b, F c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
    static F fnma(F a, F b, F c) { return _mm_sub_ps(c, _mm_mul_ps(a, b)); }
    static F fms(F a, F b, F c) { return _mm_sub_ps(_mm_mul_ps(a, b), c); }
    static F raise(F lo, F x) { return _mm_max_ps(lo, x); }
    // 1/sqrt(x), correctly rounded square root and division: the baseline
    // gives the same bits on every processor (the estimate instructions of
    // the wider paths differ from one maker to another), as does the
    // portable layer off x86.
    static F rsqrt(F x) { return _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(x)); }
    // 2/sqrt(x), twice rsqrt exactly.
    static F rsqrt2(F x) { return _mm_div_ps(_mm_set1_ps(2.0f), _mm_sqrt_ps(x)); }
    // 2^t for t in [-126, 127] (a NaN stays NaN; t beyond is taken at the
    // nearer end). floor(t) from the truncation, one less where that rounded
    // up.
    static F exp2(F t) {
        t = _mm_min_ps(_mm_set1_ps(127.0f), _mm_max_ps(_mm_set1_ps(-126.0f), t));
        const __m128i it = _mm_cvttps_epi32(t);
        const F tr = _mm_cvtepi32_ps(it);
        const __m128i up = _mm_castps_si128(_mm_cmpgt_ps(tr, t));
        const __m128i in = _mm_add_epi32(it, up);  // -1 where truncation rounded up
        const F f = _mm_sub_ps(t, _mm_cvtepi32_ps(in));
        F p = _mm_set1_ps(2.18657849e-4f);
        p = _mm_add_ps(_mm_mul_ps(p, f), _mm_set1_ps(1.23913318e-3f));
        p = _mm_add_ps(_mm_mul_ps(p, f), _mm_set1_ps(9.68418643e-3f));
        p = _mm_add_ps(_mm_mul_ps(p, f), _mm_set1_ps(5.54806292e-2f));
        p = _mm_add_ps(_mm_mul_ps(p, f), _mm_set1_ps(2.40230456e-1f));
        p = _mm_add_ps(_mm_mul_ps(p, f), _mm_set1_ps(6.93146944e-1f));
        p = _mm_add_ps(_mm_mul_ps(p, f), _mm_set1_ps(1.0f));
        const __m128i e = _mm_slli_epi32(_mm_add_epi32(in, _mm_set1_epi32(127)), 23);
        return _mm_mul_ps(p, _mm_castsi128_ps(e));
    }
    // 2^t for t at most 0, for the pair kernels (see the AVX-512 layer):
    // here exp2 itself.
    static F exp2_down(F t) { return exp2(t); }
    static F keep(unsigned bits, F v) {
        const __m128i lane = _mm_setr_epi32(1, 2, 4, 8);
        const __m128i on = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(bits)), lane), lane);
        return _mm_and_ps(v, _mm_castsi128_ps(on));
    }
    // The lanes whose pair lies within the cutoff, in plain float operations
    // (see the AVX-512 layer).
    static unsigned within(F dx, F dy, F dz, F c, F c2) {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const F d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
        const F out = _mm_or_ps(
            _mm_or_ps(_mm_cmpgt_ps(_mm_and_ps(dx, magnitude), c), _mm_cmpgt_ps(_mm_and_ps(dy, magnitude), c)),
            _mm_or_ps(_mm_cmpgt_ps(_mm_and_ps(dz, magnitude), c), _mm_cmpgt_ps(d2, c2)));
        return ~static_cast<unsigned>(_mm_movemask_ps(out)) & 0xFu;
    }
    static F loadu(const float* p) { return _mm_loadu_ps(p); }
    static F max(F a, F b) { return _mm_max_ps(a, b); }
    // |v| (the sign bit cleared; a NaN stays a NaN).
    static F magnitude(F v) { return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }
    // v in the lanes where a > b (false for a NaN), 0 elsewhere.
    static F where_greater(F a, F b, F v) { return _mm_and_ps(_mm_cmpgt_ps(a, b), v); }
    static unsigned greater(F a, F b) { return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(a, b))); }
    static unsigned lane_bits(unsigned mask16, int reg) { return mask16 >> (reg * W) & 0xFu; }
    static float hsum(F v) {
        const F s = _mm_add_ps(v, _mm_movehl_ps(v, v));
        return _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)));
    }

    struct JS {
        __m128 x, y, z;
    };
    using WV = __m128i;
    static __m128 fold(const F* t) { return _mm_add_ps(_mm_add_ps(_mm_add_ps(t[0], t[1]), t[2]), t[3]); }
    static JS jsum3(const F* tx, const F* ty, const F* tz) { return {fold(tx), fold(ty), fold(tz)}; }
    // As the AVX2 path: each double offset by 1.5 * 2^52 holds the rounded
    // integer in its low bits.
    static void fixed_add4(std::int64_t* acc, __m128 v, WV& worst) {
        const __m128d magic = _mm_set1_pd(6755399441055744.0);
        const __m128d lo = _mm_add_pd(_mm_cvtps_pd(v), magic);
        const __m128d hi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), magic);
        const __m128i m = _mm_castpd_si128(magic);
        __m128i* a = reinterpret_cast<__m128i*>(acc);
        _mm_storeu_si128(a, _mm_add_epi64(_mm_loadu_si128(a), _mm_sub_epi64(_mm_castpd_si128(lo), m)));
        _mm_storeu_si128(a + 1, _mm_add_epi64(_mm_loadu_si128(a + 1), _mm_sub_epi64(_mm_castpd_si128(hi), m)));
        // The magnitudes' bits are below 2^31, so the signed comparison orders them.
        const __m128i b = _mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7fffffff));
        const __m128i more = _mm_cmpgt_epi32(b, worst);
        worst = _mm_or_si128(_mm_and_si128(more, b), _mm_andnot_si128(more, worst));
    }
    static void fixed_add12(std::int64_t* acc, const JS& s, WV& worst) {
        fixed_add4(acc, s.x, worst);
        fixed_add4(acc + 4, s.y, worst);
        fixed_add4(acc + 8, s.z, worst);
    }
    static void float_add12(float* acc, const JS& s) {
        _mm_storeu_ps(acc, _mm_add_ps(_mm_loadu_ps(acc), s.x));
        _mm_storeu_ps(acc + 4, _mm_add_ps(_mm_loadu_ps(acc + 4), s.y));
        _mm_storeu_ps(acc + 8, _mm_add_ps(_mm_loadu_ps(acc + 8), s.z));
    }
    static WV worst_zero() { return _mm_setzero_si128(); }
    // max(|a|, |b|).
    static F max_magnitude(F a, F b) { return _mm_max_ps(magnitude(a), magnitude(b)); }
    // The W lanes of v (scaled to fixed-point units) rounded and added to
    // acc[0..W-1], their magnitudes' bits to worst.
    static void fixed_add_lanes(std::int64_t* acc, F v, WV& worst) { fixed_add4(acc, v, worst); }
    static void float_add_lanes(float* acc, F v) { _mm_storeu_ps(acc, _mm_add_ps(_mm_loadu_ps(acc), v)); }
    // The W lanes of v, each widened to double, added to acc[0..W-1].
    static void double_add_lanes(double* acc, F v) {
        _mm_storeu_pd(acc, _mm_add_pd(_mm_loadu_pd(acc), _mm_cvtps_pd(v)));
        _mm_storeu_pd(acc + 2, _mm_add_pd(_mm_loadu_pd(acc + 2), _mm_cvtps_pd(_mm_movehl_ps(v, v))));
    }
    static std::uint32_t worst_of(WV w) {
        alignas(16) std::uint32_t v[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(v), w);
        return std::max(std::max(v[0], v[1]), std::max(v[2], v[3]));
    }

    // The pieces of the Taylor family's kernels (see the AVX-512 layer).
    static unsigned not_greater(F a, F b) { return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpngt_ps(a, b))); }
    static unsigned equal(F a, F b) { return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(a, b))); }
    static F blend(unsigned bits, F a, F b) {
        const __m128i lane = _mm_setr_epi32(1, 2, 4, 8);
        const F on = _mm_castsi128_ps(
            _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(bits)), lane), lane));
        return _mm_or_ps(_mm_and_ps(on, b), _mm_andnot_ps(on, a));
    }
    // 2/sqrt(x) in the lanes of `bits`, by the correctly rounded square root
    // and division, as the portable layer.
    static F rsqrt2(unsigned bits, F x) { return keep(bits, _mm_div_ps(_mm_set1_ps(2.0f), _mm_sqrt_ps(x))); }
    static int compress_indices(unsigned bits, int base, int* out) {
        int n = 0;
        for (; bits; bits &= bits - 1) out[n++] = base + __builtin_ctz(bits);
        return n;
    }
    static F gather(const float* p, const int* idx) {
        return _mm_setr_ps(p[idx[0]], p[idx[1]], p[idx[2]], p[idx[3]]);
    }
    static void fixed_add(std::int64_t* acc, F v, WV& worst) { fixed_add4(acc, v, worst); }
};
