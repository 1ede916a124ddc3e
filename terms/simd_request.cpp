#include "terms/simd_request.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {
std::mutex reported_lock;
std::string reported;  // the last value told about
}  // namespace

vector_path vector_path_asked(const char* value, FILE* report) {
    if (!value || !value[0]) return vector_path::avx512;
    if (std::strcmp(value, "sse2") == 0) return vector_path::sse2;
    if (std::strcmp(value, "avx2") == 0) return vector_path::avx2;
    if (std::strcmp(value, "avx512") == 0) return vector_path::avx512;
    const std::lock_guard<std::mutex> hold(reported_lock);
    if (reported != value) {
        reported = value;
        std::fprintf(report,
                     "ORVA_SIMD=%s names no vector path (sse2, avx2 or avx512): the widest path this "
                     "processor runs is used\n",
                     value);
        std::fflush(report);
    }
    return vector_path::avx512;
}
