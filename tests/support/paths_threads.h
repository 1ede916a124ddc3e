// Thread counts and vector paths for the tests that hold the non-bonded
// terms to the same bits at every thread count, on each path this
// processor has.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "host/threads.h"
#include "terms/vector_path.h"
#include "tests/support/test_host.h"

// Forces the vector path of the pair loops through ORVA_SIMD ("sse2", "avx2",
// "avx512"); null leaves the choice to the processor again.
inline void force_vector_path(const char* path) {
#ifdef _WIN32
    _putenv_s("ORVA_SIMD", path ? path : "");
#else
    if (path)
        setenv("ORVA_SIMD", path, 1);
    else
        unsetenv("ORVA_SIMD");
#endif
}

// The threads the loops may take from now on.
inline void set_threads(int n) { set_thread_limit(n); }
// Every processor this machine has.
inline int all_threads() {
#ifdef _OPENMP
    return omp_get_num_procs();
#else
    return 1;
#endif
}

// Whether the path named is the one the loops now take (false where the
// processor lacks it).
inline bool vector_path_is(const char* path) {
    return std::strcmp(vector_path_name(vector_path_in_use()), path) == 0;
}

// A test run once per vector path (instantiate it with VECTOR_PATH_NAMES): a
// fresh engine on the path, or a visible skip where the processor lacks it;
// after it, the processor's own choice and every thread again.
class VectorPathTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        test_host::reset();
        force_vector_path(GetParam());
        if (!vector_path_is(GetParam())) GTEST_SKIP() << "this processor has no " << GetParam() << " path";
    }
    void TearDown() override {
        force_vector_path(nullptr);
        set_threads(all_threads());
    }
};
#define VECTOR_PATH_NAMES ::testing::Values("sse2", "avx2", "avx512")

// Runs body(path) on each vector path this processor has, forced through
// ORVA_SIMD, then leaves the choice to the processor again.
template <class F>
void on_every_path(F body) {
    int paths = 0;
    for (const char* path : {"sse2", "avx2", "avx512"}) {
        force_vector_path(path);
        if (!vector_path_is(path)) continue;
        paths++;
        body(path);
    }
    EXPECT_GE(paths, 1);
    force_vector_path(nullptr);
}
