// The Taylor family's kernels, compiled once per vector path from
// taylor_kernel_body.h.
#include "terms/taylor_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "terms/force_sum.h"
#include "terms/screen.h"
#include "terms/vector_path.h"

#define ORVA_PATH_BODY "terms/taylor_kernel_body.h"
#include "terms/simd_paths.h"

const taylor_kernels& taylor_kernels_in_use() {
    static const taylor_kernels* const tables[] = {
#define ORVA_PATH_TABLE(name, target) &path_##name::table,
        ORVA_FOR_EACH_VECTOR_PATH(ORVA_PATH_TABLE)
#undef ORVA_PATH_TABLE
    };
    return *tables[static_cast<int>(vector_path_in_use())];
}

// The units of the far kernels: the plain one sums 2E, 8 (Eq - 6 E6 +
// 12 E12)/r^2 and (32/3) times the pair's (E'' - E'/r)/r^2; the Debye one
// the plain values.
taylor_scales taylor_far_scales(taylor_kind k) {
    if (k == taylor_kind::debye) return {1.0, 1.0, 1.0};
    return {0.5, -0.125, 3.0 / 32.0};
}
