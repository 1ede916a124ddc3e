// The vector instruction sets the non-bonded loops are compiled for, in one
// list. Each loop with several paths is written once, as a template over the
// small vector layer of terms/simd_*.h, and compiled once per path (see
// terms/simd_paths.h); hand-written pieces such as the gathers of the Taylor
// far pass are written per path beside it. The widest path the processor has
// is used, or a narrower one when the environment variable ORVA_SIMD names it
// ("sse2", "avx2" or "avx512"). Paths may differ from each other in the last
// bits (fused multiply-adds, the reciprocal square root estimate and its
// Newton step); on one path the bits never depend on the thread count.
#pragma once

// One row per path, narrowest first: X(name, target attributes). "sse2" is
// the baseline every processor runs: SSE2 on x86, the compiler's own code
// elsewhere.
#if defined(__x86_64__) || defined(__i386__)
#define ORVA_AVX2_TARGET "avx2,fma"
#define ORVA_AVX512_TARGET "avx512f,avx512vl,avx512bw,avx512dq,avx2,fma"
#define ORVA_FOR_EACH_VECTOR_PATH(X) X(sse2, "") X(avx2, ORVA_AVX2_TARGET) X(avx512, ORVA_AVX512_TARGET)
#define ORVA_VECTOR_PATHS 1
#else
#define ORVA_FOR_EACH_VECTOR_PATH(X) X(sse2, "")
#endif

enum class vector_path {
#define ORVA_PATH_ENUM(name, target) name,
    ORVA_FOR_EACH_VECTOR_PATH(ORVA_PATH_ENUM)
#undef ORVA_PATH_ENUM
};
inline constexpr int VECTOR_PATH_COUNT = 0
#define ORVA_PATH_COUNT(name, target) +1
    ORVA_FOR_EACH_VECTOR_PATH(ORVA_PATH_COUNT)
#undef ORVA_PATH_COUNT
    ;

// The widest path this processor runs (probed once).
vector_path vector_path_available();
// That path, narrowed to the one ORVA_SIMD names (read at every call).
vector_path vector_path_in_use();
// "sse2", "avx2" or "avx512".
const char* vector_path_name(vector_path p);

// The target attributes of the paths above the baseline, for the functions
// written per path.
#ifdef ORVA_VECTOR_PATHS
#define ORVA_TARGET_AVX2 __attribute__((target(ORVA_AVX2_TARGET)))
#define ORVA_TARGET_AVX512 __attribute__((target(ORVA_AVX512_TARGET)))
// The same as a pragma, for a region of code (terms/simd_paths.h).
#define ORVA_PRAGMA(x) _Pragma(#x)
#define ORVA_TARGET_REGION(isa) ORVA_PRAGMA(GCC target(isa))
#endif
