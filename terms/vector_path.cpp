/*
 * Picks the instruction set for the vector loops: the processor is probed once, and each request
 * then narrows that result by ORVA_SIMD.
 */
#include "terms/vector_path.h"

#include <cstdio>
#include <cstdlib>

#include "terms/simd_request.h"

namespace {
vector_path probe() {
#ifdef ORVA_VECTOR_PATHS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("fma"))
        return vector_path::avx512;
    // Tested after avx512, because a processor with the wider set would pass here too.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return vector_path::avx2;
#endif
    return vector_path::sse2;
}

const char* const PATH_NAMES[] = {
#define ORVA_PATH_NAME(name, target) #name,
    ORVA_FOR_EACH_VECTOR_PATH(ORVA_PATH_NAME)
#undef ORVA_PATH_NAME
};
}  // namespace

vector_path vector_path_available() {
    static const vector_path best = probe();
    return best;
}

vector_path vector_path_in_use() {
    const vector_path best = vector_path_available();
    const vector_path asked = vector_path_asked(std::getenv("ORVA_SIMD"), stderr);
    // The enum runs from narrowest to widest, so the smaller value wins: avx512 asked on an avx2
    // processor gives avx2.
    return asked < best ? asked : best;
}

const char* vector_path_name(vector_path p) { return PATH_NAMES[static_cast<int>(p)]; }
