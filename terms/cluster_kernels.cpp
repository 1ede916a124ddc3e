// The cutoff term's kernels, compiled once per vector path from
// cluster_kernel_body.h.
#include "terms/cluster_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "terms/force_sum.h"
#include "terms/vector_path.h"

// The body includes nothing itself, so the headers above must come first: it uses std::min,
// fixed_round and cluster_call.
#define ORVA_PATH_BODY "terms/cluster_kernel_body.h"
#include "terms/simd_paths.h"

const cluster_kernels& cluster_kernels_in_use() {
    // Indexed by the path's integer value, so the macro must list the paths in that order, or
    // another path's kernels would run.
    static const cluster_kernels* const tables[] = {
#define ORVA_PATH_TABLE(name, target) &path_##name::table,
        ORVA_FOR_EACH_VECTOR_PATH(ORVA_PATH_TABLE)
#undef ORVA_PATH_TABLE
    };
    return *tables[static_cast<int>(vector_path_in_use())];
}
