// The vector instructions the pair loops are compiled for. Each loop that
// has several paths is compiled once per path from the same source, with
// the same float operations in the same order, so every path gives the same
// bits; the widest one the processor has is used, or a narrower one when
// the environment variable ORVA_SIMD names it ("sse2", "avx2").
#pragma once

enum class vector_path { sse2, avx2, avx512 };

// The widest path this processor runs (probed once).
vector_path vector_path_available();
// That path, narrowed to the one ORVA_SIMD names (read at every call).
vector_path vector_path_in_use();
// "sse2", "avx2" or "avx512".
const char* vector_path_name(vector_path p);

// The target attributes of the paths above SSE2.
#if defined(__x86_64__) || defined(__i386__)
#define ORVA_TARGET_AVX2 __attribute__((target("avx2")))
#define ORVA_TARGET_AVX512 __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx2")))
#define ORVA_VECTOR_PATHS 1
#endif
