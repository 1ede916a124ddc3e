// The vector layer of the AVX2 path: 8 floats a vector, fused multiply-adds.
// Compiled inside the path's own region of terms/simd_paths.h (no include
// guard).
struct simd {
    static constexpr int W = 8;
    using F = __m256;

    static F zero() { return _mm256_setzero_ps(); }
    static F set1(float v) { return _mm256_set1_ps(v); }
    static F load(const float* p) { return _mm256_load_ps(p); }
    static void store(float* p, F v) { _mm256_store_ps(p, v); }
    static F bcast4(const float* p) { return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(p)); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F fma(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
    static F fnma(F a, F b, F c) { return _mm256_fnmadd_ps(a, b, c); }
    static F fms(F a, F b, F c) { return _mm256_fmsub_ps(a, b, c); }
    static F raise(F lo, F x) { return _mm256_max_ps(lo, x); }
    // 1/sqrt(x): the 12-bit estimate and one Newton step.
    static F rsqrt(F x) {
        // y + (y/2)(1 - x y^2), the small correction formed with one rounding.
        const F y = _mm256_rsqrt_ps(x);
        const F e = _mm256_fnmadd_ps(_mm256_mul_ps(x, y), y, _mm256_set1_ps(1.0f));
        return _mm256_fmadd_ps(_mm256_mul_ps(y, _mm256_set1_ps(0.5f)), e, y);
    }
    // 2/sqrt(x), the same steps as rsqrt with every value doubled (exactly).
    static F rsqrt2(F x) {
        const F y = _mm256_rsqrt_ps(x);
        const F e = _mm256_fnmadd_ps(_mm256_mul_ps(x, y), y, _mm256_set1_ps(1.0f));
        return _mm256_fmadd_ps(y, e, _mm256_add_ps(y, y));
    }
    // 2^t for t in [-126, 127] (a NaN stays NaN; t beyond is taken at the
    // nearer end).
    static F exp2(F t) {
        t = _mm256_min_ps(_mm256_set1_ps(127.0f), _mm256_max_ps(_mm256_set1_ps(-126.0f), t));
        const F n = _mm256_floor_ps(t);
        const F f = _mm256_sub_ps(t, n);
        F p = _mm256_set1_ps(2.18657849e-4f);
        p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.23913318e-3f));
        p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(9.68418643e-3f));
        p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(5.54806292e-2f));
        p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(2.40230456e-1f));
        p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(6.93146944e-1f));
        p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.0f));
        // A NaN converts to 0x80000000, whose power is a finite number: the
        // NaN of p carries through.
        const __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(n), _mm256_set1_epi32(127)), 23);
        return _mm256_mul_ps(p, _mm256_castsi256_ps(e));
    }
    // 2^t for t at most 0, for the pair kernels (see the AVX-512 layer):
    // here exp2 itself.
    static F exp2_down(F t) { return exp2(t); }
    static F keep(unsigned bits, F v) {
        const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
        const __m256i on = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(bits)), lane),
                                              lane);
        return _mm256_and_ps(v, _mm256_castsi256_ps(on));
    }
    // The lanes whose pair lies within the cutoff, in plain float operations
    // (see the AVX-512 layer).
    static unsigned within(F dx, F dy, F dz, F c, F c2) {
        const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
        const F d2 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)),
                                   _mm256_mul_ps(dz, dz));
        const F out = _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(_mm256_and_ps(dx, magnitude), c, _CMP_GT_OQ),
                                                _mm256_cmp_ps(_mm256_and_ps(dy, magnitude), c, _CMP_GT_OQ)),
                                   _mm256_or_ps(_mm256_cmp_ps(_mm256_and_ps(dz, magnitude), c, _CMP_GT_OQ),
                                                _mm256_cmp_ps(d2, c2, _CMP_GT_OQ)));
        return ~static_cast<unsigned>(_mm256_movemask_ps(out)) & 0xFFu;
    }
    static F loadu(const float* p) { return _mm256_loadu_ps(p); }
    static F max(F a, F b) { return _mm256_max_ps(a, b); }
    // |v| (the sign bit cleared; a NaN stays a NaN).
    static F magnitude(F v) { return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))); }
    // v in the lanes where a > b (false for a NaN), 0 elsewhere.
    static F where_greater(F a, F b, F v) { return _mm256_and_ps(_mm256_cmp_ps(a, b, _CMP_GT_OQ), v); }
    static unsigned greater(F a, F b) {
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_GT_OQ)));
    }
    static unsigned lane_bits(unsigned mask16, int reg) { return mask16 >> (reg * W) & 0xFFu; }
    static float hsum(F v) {
        __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
        return _mm_cvtss_f32(s);
    }

    struct JS {
        __m128 x, y, z;
    };
    using WV = __m128i;
    static __m128 fold(const F* t) {
        const F s = _mm256_add_ps(t[0], t[1]);
        return _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
    }
    static JS jsum3(const F* tx, const F* ty, const F* tz) { return {fold(tx), fold(ty), fold(tz)}; }
    // Four scaled values rounded to integers and added to acc[0..3]: the
    // double of each, offset by 1.5 * 2^52, holds the rounded integer in its
    // low bits (exact for magnitudes below 2^51, which the guard ensures).
    static void fixed_add4(std::int64_t* acc, __m128 v, WV& worst) {
        const __m256d magic = _mm256_set1_pd(6755399441055744.0);
        const __m256d d = _mm256_add_pd(_mm256_cvtps_pd(v), magic);
        const __m256i q = _mm256_sub_epi64(_mm256_castpd_si256(d), _mm256_castpd_si256(magic));
        __m256i* a = reinterpret_cast<__m256i*>(acc);
        _mm256_storeu_si256(a, _mm256_add_epi64(_mm256_loadu_si256(a), q));
        worst = _mm_max_epu32(worst, _mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7fffffff)));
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
    static F max_magnitude(F a, F b) { return _mm256_max_ps(magnitude(a), magnitude(b)); }
    // The W lanes of v (scaled to fixed-point units) rounded and added to
    // acc[0..W-1], their magnitudes' bits to worst.
    static void fixed_add_lanes(std::int64_t* acc, F v, WV& worst) {
        fixed_add4(acc, _mm256_castps256_ps128(v), worst);
        fixed_add4(acc + 4, _mm256_extractf128_ps(v, 1), worst);
    }
    static void float_add_lanes(float* acc, F v) {
        _mm256_storeu_ps(acc, _mm256_add_ps(_mm256_loadu_ps(acc), v));
    }
    // The W lanes of v, each widened to double, added to acc[0..W-1].
    static void double_add_lanes(double* acc, F v) {
        _mm256_storeu_pd(acc, _mm256_add_pd(_mm256_loadu_pd(acc), _mm256_cvtps_pd(_mm256_castps256_ps128(v))));
        _mm256_storeu_pd(acc + 4,
                         _mm256_add_pd(_mm256_loadu_pd(acc + 4), _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1))));
    }
    static std::uint32_t worst_of(WV w) {
        alignas(16) std::uint32_t v[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(v), w);
        return std::max(std::max(v[0], v[1]), std::max(v[2], v[3]));
    }

    // The pieces of the Taylor family's kernels (see the AVX-512 layer).
    static unsigned not_greater(F a, F b) {
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_NGT_UQ)));
    }
    static unsigned equal(F a, F b) {
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_EQ_OQ)));
    }
    static F blend(unsigned bits, F a, F b) {
        const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
        const __m256i on = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(bits)), lane),
                                              lane);
        return _mm256_blendv_ps(a, b, _mm256_castsi256_ps(on));
    }
    // 2/sqrt(x) in the lanes of `bits`, to about a rounding: the 12-bit
    // estimate and the series of the AVX-512 layer (its remainder about e^3).
    static F rsqrt2(unsigned bits, F x) {
        const F y = _mm256_rsqrt_ps(x);
        const F e = _mm256_fnmadd_ps(_mm256_mul_ps(x, y), y, _mm256_set1_ps(1.0f));
        const F p = _mm256_fmadd_ps(e, _mm256_set1_ps(0.75f), _mm256_set1_ps(1.0f));
        return keep(bits, _mm256_fmadd_ps(_mm256_mul_ps(y, e), p, _mm256_add_ps(y, y)));
    }
    static int compress_indices(unsigned bits, int base, int* out) {
        int n = 0;
        for (; bits; bits &= bits - 1) out[n++] = base + __builtin_ctz(bits);
        return n;
    }
    static F gather(const float* p, const int* idx) {
        return _mm256_i32gather_ps(p, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(idx)), 4);
    }
    static void fixed_add(std::int64_t* acc, F v, WV& worst) {
        fixed_add4(acc, _mm256_castps256_ps128(v), worst);
        fixed_add4(acc + 4, _mm256_extractf128_ps(v, 1), worst);
    }
};
