/*
 * Matches a requested name exactly, case included, against the path list, and falls back to the
 * list's last entry, reporting an unknown name under a lock.
 */
#include "terms/simd_request.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {
std::mutex reported_lock;
std::string reported;  // the last value told about

const char* const PATH_NAMES[] = {
#define ORVA_PATH_NAME(name, target) #name,
    ORVA_FOR_EACH_VECTOR_PATH(ORVA_PATH_NAME)
#undef ORVA_PATH_NAME
};
// Holds only while the list runs from narrowest to widest.
constexpr vector_path WIDEST = static_cast<vector_path>(VECTOR_PATH_COUNT - 1);

// "sse2, avx2 or avx512": the names of the list.
std::string accepted() {
    std::string s;
    for (int p = 0; p < VECTOR_PATH_COUNT; p++) {
        // With three names, p = 1 puts a comma before the second and p = 2 puts "or" before the
        // last.
        if (p > 0) s += p + 1 == VECTOR_PATH_COUNT ? " or " : ", ";
        s += PATH_NAMES[p];
    }
    return s;
}
}  // namespace

vector_path vector_path_asked(const char* value, FILE* report) {
    if (!value || !value[0]) return WIDEST;
    for (int p = 0; p < VECTOR_PATH_COUNT; p++)
        if (std::strcmp(value, PATH_NAMES[p]) == 0) return static_cast<vector_path>(p);
    // Held through the print as well, so threads bringing the same unknown value at once produce
    // one line.
    const std::lock_guard<std::mutex> hold(reported_lock);
    if (reported != value) {
        reported = value;
        std::fprintf(report,
                     "ORVA_SIMD=%s names no vector path (%s): the widest path this processor runs is used\n",
                     value, accepted().c_str());
        std::fflush(report);
    }
    return WIDEST;
}
