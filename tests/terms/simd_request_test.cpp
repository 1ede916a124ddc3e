// The values of ORVA_SIMD: the three path names, no value, and a value that
// names no path, which is told once on the report stream.
#include "terms/simd_request.h"

#include <gtest/gtest.h>

#include "terms/vector_path.h"

#include <cstdio>
#include <string>

namespace {

// What the calls so far wrote to the report file.
std::string written(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fseek(f, 0, SEEK_END);
    return text;
}

#ifdef ORVA_VECTOR_PATHS
TEST(SimdRequest, NamesNoValueAndUnknownValues) {
    FILE* report = std::tmpfile();
    ASSERT_NE(report, nullptr);
    const std::string unknown_neon =
        "ORVA_SIMD=neon names no vector path (sse2, avx2 or avx512): the widest path this processor runs is "
        "used\n";
    const std::string unknown_upper =
        "ORVA_SIMD=AVX2 names no vector path (sse2, avx2 or avx512): the widest path this processor runs is "
        "used\n";
    struct request {
        const char* value;
        vector_path asked;
        std::string report_after;  // everything reported so far
    };
    const request requests[] = {
        {nullptr, vector_path::avx512, ""},
        {"", vector_path::avx512, ""},
        {"sse2", vector_path::sse2, ""},
        {"avx2", vector_path::avx2, ""},
        {"avx512", vector_path::avx512, ""},
        {"neon", vector_path::avx512, unknown_neon},
        {"neon", vector_path::avx512, unknown_neon},  // read again at the next call: told once
        {"sse2", vector_path::sse2, unknown_neon},
        {"AVX2", vector_path::avx512, unknown_neon + unknown_upper},  // names are lower case
    };
    for (const request& r : requests) {
        EXPECT_EQ(vector_path_asked(r.value, report), r.asked) << (r.value ? r.value : "(null)");
        EXPECT_EQ(written(report), r.report_after) << (r.value ? r.value : "(null)");
    }
    std::fclose(report);
}
#else
// Off x86 the baseline is the one path; the x86 names are unknown there.
TEST(SimdRequest, NamesNoValueAndUnknownValues) {
    FILE* report = std::tmpfile();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(vector_path_asked(nullptr, report), vector_path::sse2);
    EXPECT_EQ(vector_path_asked("sse2", report), vector_path::sse2);
    EXPECT_EQ(written(report), "");
    EXPECT_EQ(vector_path_asked("avx2", report), vector_path::sse2);
    EXPECT_EQ(written(report),
              "ORVA_SIMD=avx2 names no vector path (sse2): the widest path this processor runs is used\n");
    std::fclose(report);
}
#endif

}  // namespace
