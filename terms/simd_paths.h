// Compiles one body of vector code once per path of the list in
// terms/vector_path.h. Include it at the end of a source file, after every
// other header (immintrin.h among them on x86), with ORVA_PATH_BODY naming the
// body's file:
//
//   #define ORVA_PATH_BODY "terms/cluster_kernel_body.h"
//   #include "terms/simd_paths.h"
//
// The body is compiled in namespace path_<name> for each path, with that
// path's instructions allowed, its vector layer as `simd`
// (terms/simd_<name>.h) and the pieces of the 4x4 block kernels
// (terms/simd_blocks.h). It must include nothing itself, so that no code of a
// shared header is compiled for a wider path than the processor may have.
// A new path is a row of the list, its vector layer, and one block here.
#ifndef ORVA_PATH_BODY
#error "define ORVA_PATH_BODY before including terms/simd_paths.h"
#endif

// GCC 12 warns of the placeholder values of its own AVX-512 header
// (`__m512 __Y = __Y;`), and of vector arguments whose passing differs
// between paths; both are the header's and the compiler's business.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wpsabi"

#if defined(__x86_64__) || defined(__i386__)
namespace path_sse2 {
#include "terms/simd_sse2.h"
#include "terms/simd_blocks.h"
#include ORVA_PATH_BODY
}  // namespace path_sse2

#pragma GCC push_options
ORVA_TARGET_REGION(ORVA_AVX2_TARGET)
namespace path_avx2 {
#include "terms/simd_avx2.h"
#include "terms/simd_blocks.h"
#include ORVA_PATH_BODY
}  // namespace path_avx2
#pragma GCC pop_options

#pragma GCC push_options
ORVA_TARGET_REGION(ORVA_AVX512_TARGET)
namespace path_avx512 {
#include "terms/simd_avx512.h"
#include "terms/simd_blocks.h"
#include ORVA_PATH_BODY
}  // namespace path_avx512
#pragma GCC pop_options
#else
namespace path_sse2 {
#include "terms/simd_portable.h"
#include "terms/simd_blocks.h"
#include ORVA_PATH_BODY
}  // namespace path_sse2
#endif

#pragma GCC diagnostic pop

#undef ORVA_PATH_BODY
