// The vector layer of the AVX-512 path: 16 floats a vector. Compiled inside
// the path's own region of terms/simd_paths.h, so no include guard: every
// header it needs is included before that region.
struct simd {
    static constexpr int W = 16;
    using F = __m512;

    static F zero() { return _mm512_setzero_ps(); }
    static F set1(float v) { return _mm512_set1_ps(v); }
    static F load(const float* p) { return _mm512_load_ps(p); }
    static void store(float* p, F v) { _mm512_store_ps(p, v); }
    // p[0..3] repeated over the vector.
    static F bcast4(const float* p) { return _mm512_broadcast_f32x4(_mm_loadu_ps(p)); }
    static F add(F a, F b) { return _mm512_add_ps(a, b); }
    static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static F fma(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }    // a*b + c, one rounding
    static F fnma(F a, F b, F c) { return _mm512_fnmadd_ps(a, b, c); }  // c - a*b, one rounding
    static F fms(F a, F b, F c) { return _mm512_fmsub_ps(a, b, c); }    // a*b - c, one rounding
    // lo > x ? lo : x: x below lo raised to lo; a NaN stays.
    static F raise(F lo, F x) { return _mm512_max_ps(lo, x); }
    // 1/sqrt(x): the 14-bit estimate and one Newton step.
    static F rsqrt(F x) {
        // y + (y/2)(1 - x y^2), the small correction formed with one rounding.
        const F y = _mm512_rsqrt14_ps(x);
        const F e = _mm512_fnmadd_ps(_mm512_mul_ps(x, y), y, _mm512_set1_ps(1.0f));
        return _mm512_fmadd_ps(_mm512_mul_ps(y, _mm512_set1_ps(0.5f)), e, y);
    }
    // 2/sqrt(x), the same steps as rsqrt with every value doubled (exactly):
    // one multiplication less.
    static F rsqrt2(F x) {
        const F y = _mm512_rsqrt14_ps(x);
        const F e = _mm512_fnmadd_ps(_mm512_mul_ps(x, y), y, _mm512_set1_ps(1.0f));
        return _mm512_fmadd_ps(y, e, _mm512_add_ps(y, y));
    }
    // 2^t for t in [-126, 127] (a NaN stays NaN; t beyond is taken at the
    // nearer end): t = n + f with n the nearest integer, found by adding and
    // removing 1.5 * 2^23, whose sum also holds n in its low bits; 2^f by a
    // polynomial on [-1/2, 1/2], and n added to its exponent. (Plain adds,
    // multiplies and integer steps: on some processors the AVX-512 reduce
    // and scale instructions cost many times more.)
    static F exp2(F t) {
        t = _mm512_min_ps(_mm512_set1_ps(127.0f), _mm512_max_ps(_mm512_set1_ps(-126.0f), t));
        const F magic = _mm512_set1_ps(12582912.0f);
        const F tm = _mm512_add_ps(t, magic);
        const F f = _mm512_sub_ps(t, _mm512_sub_ps(tm, magic));
        F p = _mm512_set1_ps(1.546144485e-4f);
        p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(1.340042800e-3f));
        p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(9.618056938e-3f));
        p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(5.550327152e-2f));
        p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(2.402265072e-1f));
        p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(6.931471825e-1f));
        p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(1.0f));
        const __m512i e = _mm512_slli_epi32(_mm512_castps_si512(tm), 23);
        const F r = _mm512_castsi512_ps(_mm512_add_epi32(_mm512_castps_si512(p), e));
        return _mm512_mask_mov_ps(r, _mm512_cmp_ps_mask(t, t, _CMP_UNORD_Q), t);
    }
    // 2^t for t at most 0 (below -126 taken as -126), for the pair kernels,
    // where another factor of the same pair carries a NaN of t: a NaN gives
    // some value.
    static F exp2_down(F t) {
        t = _mm512_max_ps(_mm512_set1_ps(-126.0f), t);
        const F magic = _mm512_set1_ps(12582912.0f);
        const F tm = _mm512_add_ps(t, magic);
        const F f = _mm512_sub_ps(t, _mm512_sub_ps(tm, magic));
        F p = _mm512_set1_ps(1.546144485e-4f);
        p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(1.340042800e-3f));
        p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(9.618056938e-3f));
        p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(5.550327152e-2f));
        p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(2.402265072e-1f));
        p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(6.931471825e-1f));
        p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(1.0f));
        const __m512i e = _mm512_slli_epi32(_mm512_castps_si512(tm), 23);
        return _mm512_castsi512_ps(_mm512_add_epi32(_mm512_castps_si512(p), e));
    }
    // v with the lanes whose bit of `bits` is clear set to 0.
    static F keep(unsigned bits, F v) { return _mm512_maskz_mov_ps(static_cast<__mmask16>(bits), v); }
    // The lanes whose pair lies within the cutoff: every difference within
    // [-c, c] and (dx*dx + dy*dy) + dz*dz not above c2, in plain float
    // operations (no fused ones), so that every path finds the same pairs. A
    // NaN fails neither test.
    static unsigned within(F dx, F dy, F dz, F c, F c2) {
        const __m512 magnitude = _mm512_castsi512_ps(_mm512_set1_epi32(0x7fffffff));
        const F d2 = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(dx, dx), _mm512_mul_ps(dy, dy)),
                                   _mm512_mul_ps(dz, dz));
        const __mmask16 out = _mm512_cmp_ps_mask(_mm512_and_ps(dx, magnitude), c, _CMP_GT_OQ) |
                              _mm512_cmp_ps_mask(_mm512_and_ps(dy, magnitude), c, _CMP_GT_OQ) |
                              _mm512_cmp_ps_mask(_mm512_and_ps(dz, magnitude), c, _CMP_GT_OQ) |
                              _mm512_cmp_ps_mask(d2, c2, _CMP_GT_OQ);
        return ~static_cast<unsigned>(out) & 0xFFFFu;
    }
    static F loadu(const float* p) { return _mm512_loadu_ps(p); }
    static F max(F a, F b) { return _mm512_max_ps(a, b); }
    // |v| (the sign bit cleared; a NaN stays a NaN).
    static F magnitude(F v) { return _mm512_abs_ps(v); }
    // v in the lanes where a > b (false for a NaN), 0 elsewhere.
    static F where_greater(F a, F b, F v) { return _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(a, b, _CMP_GT_OQ), v); }
    // The lanes where a > b (false for a NaN), as bits.
    static unsigned greater(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    static unsigned lane_bits(unsigned mask16, int reg) { return mask16 >> (reg * W) & 0xFFFFu; }
    static float hsum(F v) { return _mm512_reduce_add_ps(v); }

    using JS = F;
    using WV = __m512i;
    // The sums over the four i atoms of a 4x4 block (lane 4i + j) of each of
    // tx, ty, tz, as [x0..3 | y0..3 | z0..3 | z0..3].
    static JS jsum3(const F* tx, const F* ty, const F* tz) {
        const F a = _mm512_shuffle_f32x4(tx[0], ty[0], _MM_SHUFFLE(1, 0, 1, 0));
        const F b = _mm512_shuffle_f32x4(tx[0], ty[0], _MM_SHUFFLE(3, 2, 3, 2));
        const F s = _mm512_add_ps(a, b);  // x02 x13 y02 y13
        const F z = _mm512_add_ps(tz[0], _mm512_shuffle_f32x4(tz[0], tz[0], _MM_SHUFFLE(1, 0, 3, 2)));
        const F d = _mm512_shuffle_f32x4(s, z, _MM_SHUFFLE(2, 0, 2, 0));  // x02 y02 z02 z02
        const F e = _mm512_shuffle_f32x4(s, z, _MM_SHUFFLE(3, 1, 3, 1));  // x13 y13 z13 z13
        return _mm512_add_ps(d, e);
    }
    // Adds the 12 sums of jsum3 (scaled to fixed-point units) to acc[0..11]
    // and their magnitudes' bits to worst.
    static void fixed_add12(std::int64_t* acc, JS s, WV& worst) {
        const __m512i xy = _mm512_cvtps_epi64(_mm512_castps512_ps256(s));
        const __m256i z = _mm256_cvtps_epi64(_mm512_extractf32x4_ps(s, 2));
        __m512i* a = reinterpret_cast<__m512i*>(acc);
        __m256i* b = reinterpret_cast<__m256i*>(acc + 8);
        _mm512_storeu_si512(a, _mm512_add_epi64(_mm512_loadu_si512(a), xy));
        _mm256_storeu_si256(b, _mm256_add_epi64(_mm256_loadu_si256(b), z));
        worst = _mm512_max_epu32(worst, _mm512_and_si512(_mm512_castps_si512(s), _mm512_set1_epi32(0x7fffffff)));
    }
    static void float_add12(float* acc, JS s) {
        _mm256_storeu_ps(acc, _mm256_add_ps(_mm256_loadu_ps(acc), _mm512_castps512_ps256(s)));
        _mm_storeu_ps(acc + 8, _mm_add_ps(_mm_loadu_ps(acc + 8), _mm512_extractf32x4_ps(s, 2)));
    }
    static WV worst_zero() { return _mm512_setzero_si512(); }
    static std::uint32_t worst_of(WV w) { return static_cast<std::uint32_t>(_mm512_reduce_max_epu32(w)); }
    // max(|a|, |b|) in one instruction.
    static F max_magnitude(F a, F b) { return _mm512_range_ps(a, b, 0x0B); }
    // The W lanes of v (scaled to fixed-point units) rounded and added to
    // acc[0..W-1], their magnitudes' bits to worst.
    static void fixed_add_lanes(std::int64_t* acc, F v, WV& worst) {
        __m512i* a = reinterpret_cast<__m512i*>(acc);
        _mm512_storeu_si512(
            a, _mm512_add_epi64(_mm512_loadu_si512(a), _mm512_cvtps_epi64(_mm512_castps512_ps256(v))));
        _mm512_storeu_si512(
            a + 1, _mm512_add_epi64(_mm512_loadu_si512(a + 1), _mm512_cvtps_epi64(_mm512_extractf32x8_ps(v, 1))));
        worst = _mm512_max_epu32(worst, _mm512_and_si512(_mm512_castps_si512(v), _mm512_set1_epi32(0x7fffffff)));
    }
    static void float_add_lanes(float* acc, F v) {
        _mm512_storeu_ps(acc, _mm512_add_ps(_mm512_loadu_ps(acc), v));
    }

    // The pieces of the Taylor family's kernels.
    // The lanes where a is not above b (a NaN counts), as bits.
    static unsigned not_greater(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_NGT_UQ); }
    // The lanes where a equals b, as bits.
    static unsigned equal(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
    // a, with the lanes of `bits` taken from b.
    static F blend(unsigned bits, F a, F b) { return _mm512_mask_mov_ps(a, static_cast<__mmask16>(bits), b); }
    // 2/sqrt(x) in the lanes of `bits`, 0 in the others, to about a
    // rounding: the 14-bit estimate y and the series 2y (1 + e/2 + 3e^2/8),
    // e = 1 - x y^2, whose remainder (about e^3) lies far below a rounding.
    // (One Newton step alone leaves an error of up to e^2, which the twelfth
    // power of the repulsion multiplies twelvefold.)
    static F rsqrt2(unsigned bits, F x) {
        const F y = _mm512_rsqrt14_ps(x);
        const F e = _mm512_fnmadd_ps(_mm512_mul_ps(x, y), y, _mm512_set1_ps(1.0f));
        const F p = _mm512_fmadd_ps(e, _mm512_set1_ps(0.75f), _mm512_set1_ps(1.0f));
        return _mm512_maskz_fmadd_ps(static_cast<__mmask16>(bits), _mm512_mul_ps(y, e), p, _mm512_add_ps(y, y));
    }
    // base + lane for the lanes of `bits`, in lane order, into out (which
    // must have room for W entries); their number.
    static int compress_indices(unsigned bits, int base, int* out) {
        const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m512i k = _mm512_maskz_compress_epi32(static_cast<__mmask16>(bits),
                                                      _mm512_add_epi32(_mm512_set1_epi32(base), lane));
        _mm512_storeu_si512(out, k);
        return __builtin_popcount(bits);
    }
    // p[idx[0]], ..., p[idx[W - 1]].
    static F gather(const float* p, const int* idx) { return _mm512_i32gather_ps(_mm512_loadu_si512(idx), p, 4); }
    // Adds the W values of v (in fixed-point units) rounded to integers to
    // acc[0..W) and their magnitudes' bits to worst.
    static void fixed_add(std::int64_t* acc, F v, WV& worst) {
        const __m512i lo = _mm512_cvtps_epi64(_mm512_castps512_ps256(v));
        const __m512i hi = _mm512_cvtps_epi64(_mm512_extractf32x8_ps(v, 1));
        __m512i* a = reinterpret_cast<__m512i*>(acc);
        _mm512_storeu_si512(a, _mm512_add_epi64(_mm512_loadu_si512(a), lo));
        _mm512_storeu_si512(a + 1, _mm512_add_epi64(_mm512_loadu_si512(a + 1), hi));
        worst = _mm512_max_epu32(worst, _mm512_and_si512(_mm512_castps_si512(v), _mm512_set1_epi32(0x7fffffff)));
    }
    // The W lanes of v, each widened to double, added to acc[0..W-1].
    static void double_add_lanes(double* acc, F v) {
        _mm512_storeu_pd(acc, _mm512_add_pd(_mm512_loadu_pd(acc), _mm512_cvtps_pd(_mm512_castps512_ps256(v))));
        _mm512_storeu_pd(acc + 8,
                         _mm512_add_pd(_mm512_loadu_pd(acc + 8), _mm512_cvtps_pd(_mm512_extractf32x8_ps(v, 1))));
    }
};
