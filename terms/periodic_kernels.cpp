// The periodic box term's kernels, compiled once per vector path from
// periodic_kernel_body.h.
#include "terms/periodic_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "terms/force_sum.h"
#include "terms/vector_path.h"

// Must be defined before simd_paths.h is included, since that header takes the kernel body's path
// from it.
#define ORVA_PATH_BODY "terms/periodic_kernel_body.h"
#include "terms/simd_paths.h"

const periodic_kernels& periodic_kernels_in_use() {
    static const periodic_kernels* const tables[] = {
#define ORVA_PATH_TABLE(name, target) &path_##name::table,
        ORVA_FOR_EACH_VECTOR_PATH(ORVA_PATH_TABLE)
#undef ORVA_PATH_TABLE
    };
    // The path's enum value is the index, so the macro must list the paths in the enum's order, or
    // another path's kernels would be returned.
    return *tables[static_cast<int>(vector_path_in_use())];
}
