// Named variables: types, conversions, the 7-character names and the dump.
#include <gtest/gtest.h>

#include "core/variable.h"
#include "tests/support/test_host.h"

namespace {

// Variables outlive a script, so without the reset a test would see the names set by the one
// before.
class Variables : public ::testing::Test {
protected:
    void SetUp() override { test_host::reset(); }
};

TEST_F(Variables, TypesAndConversions) {
    test_host::run("seti n 3.7; setf x 3;");
    // Type 0 is an integer and 1 a float. seti cuts 3.7 to 3 when storing it.
    EXPECT_EQ(match_variable("n")->type, 0);
    EXPECT_EQ(get_i_variable("n"), 3);
    EXPECT_EQ(match_variable("x")->type, 1);
    EXPECT_FLOAT_EQ(get_f_variable("x"), 3.0f);
    test_host::run("seti x 2;");
    // The latest statement decides the type, so x turns from float to integer.
    EXPECT_EQ(match_variable("x")->type, 0);

    set_f_variable("neg", -2.7);
    // Conversion cuts toward zero: -2.7 reads as -2, not -3.
    EXPECT_EQ(get_i_variable("neg"), -2);
    EXPECT_FLOAT_EQ(get_f_variable("n"), 3.0f);
}

TEST_F(Variables, UnknownNamesReadAsZeroAndStayUnknown) {
    EXPECT_EQ(get_i_variable("never"), 0);
    EXPECT_FLOAT_EQ(get_f_variable("never"), 0.0f);
    // Reading must not create the variable, or it would turn up in a later dump.
    EXPECT_EQ(match_variable("never"), nullptr);
}

TEST_F(Variables, NamesAreSignificantInSevenCharacters) {
    const std::string out = test_host::run("setf abcdefgh 1;setf abcdefgz 2;seti numtail 5;dump variable;");
    // Both names shorten to abcdefg, so the second value replaces the first. The echo shows the
    // words as typed, the dump the stored name; numtail has exactly seven characters and stays
    // whole.
    EXPECT_FLOAT_EQ(get_f_variable("abcdefg"), 2.0f);
    EXPECT_EQ(out,
              "setf abcdefgh 1;\nsetf abcdefgz 2;\nseti numtail 5;\ndump variable;\n"
              "setf abcdefg 2.000000 ;\nseti numtail 5 ;\n");
}

TEST_F(Variables, DumpReadsBackToTheSameVariables) {
    // The values 0.125 and -3.5 are exact in the six decimals of the dump, so they read back
    // unchanged.
    const std::string dumped = test_host::run("echo off; seti i -4; setf f 0.125; setf g -3.5; dump variable;");
    test_host::reset();
    test_host::run(dumped);
    EXPECT_EQ(match_variable("i")->type, 0);
    EXPECT_EQ(get_i_variable("i"), -4);
    EXPECT_FLOAT_EQ(get_f_variable("f"), 0.125f);
    EXPECT_FLOAT_EQ(get_f_variable("g"), -3.5f);
}

TEST_F(Variables, NoVariablesDumpNothing) {
    dump_variable(stdout);
    EXPECT_EQ(test_host::text(), "");
}

}  // namespace
