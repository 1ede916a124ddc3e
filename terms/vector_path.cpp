#include "terms/vector_path.h"

#include <cstdio>
#include <cstdlib>

#include "terms/simd_request.h"

namespace {
vector_path probe() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq"))
        return vector_path::avx512;
    if (__builtin_cpu_supports("avx2")) return vector_path::avx2;
#endif
    return vector_path::sse2;
}
}  // namespace

vector_path vector_path_available() {
    static const vector_path best = probe();
    return best;
}

vector_path vector_path_in_use() {
    const vector_path best = vector_path_available();
    const vector_path asked = vector_path_asked(std::getenv("ORVA_SIMD"), stderr);
    return asked < best ? asked : best;
}

const char* vector_path_name(vector_path p) {
    switch (p) {
    case vector_path::avx512: return "avx512";
    case vector_path::avx2: return "avx2";
    case vector_path::sse2: break;
    }
    return "sse2";
}
