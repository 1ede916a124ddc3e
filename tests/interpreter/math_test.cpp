// Math statements and jumps: property references, the label search, and the
// results that must stay defined (overflow, division by zero, long loops).
#include "host/temp_file.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/atoms.h"
#include "interpreter/math.h"
#include "core/variable.h"
#include "tests/support/test_host.h"

namespace {

class Math : public ::testing::Test {
protected:
    void SetUp() override { test_host::reset(); }
};

TEST_F(Math, PropertyReferences) {
    struct Case {
        const char* word;
        int code;
    } cases[] = {{"12.x", 1}, {"k.q", 13},  {"3.m", 16}, {"3.jaa", 18}, {"3.vz", 12}, {"1.5", 0},
                 {"x", 0},    {"1.2.x", 0}, {"3.w", 0},  {".x", 1},     {"3.X", 0}};
    for (const Case& c : cases) EXPECT_EQ(validatom(c.word), c.code) << c.word;
    test_host::run("atom 1 2 3 12 ala.ca 0 0 0 5; seti k 12; setf kf 12.9;");
    orvaATOM* a = a_m_serial(12);
    EXPECT_EQ(getatomdata("12.y"), &a->y);
    EXPECT_EQ(getatomdata("k.m"), &a->mass);
    EXPECT_EQ(getatomdata("kf.z"), &a->z);  // a float variable truncated
    EXPECT_EQ(getatomdata("13.x"), nullptr);
    EXPECT_EQ(math_match_atom("ca", a), 1);
    EXPECT_EQ(math_match_atom("ala.ca", a), 0);
}

// The label search reads the stream itself: white space dropped, the label
// alone between ';'s, the stream left just after it.
TEST_F(Math, LabelSearch) {
    struct Case {
        const char* text;
        const char* label;
        const char* rest;  // what remains after the search
    } cases[] = {
        {"a; top: ;b;", "top", "b;"},  {"a; top:; b;", "top:", " b;"}, {"a; t o\np:;c;", "top", "c;"},
        {"top: nop x; d;", "top", ""},  // a label with a statement after it is no label
        {"TOP:; e;", "top", ""},        // capitals in the file are never found
    };
    for (const Case& c : cases) {
        FILE* f = orva_tmpfile();
        std::fputs(c.text, f);
        std::rewind(f);
        math_findlabel(f, c.label);
        std::string rest;
        for (int ch; (ch = std::fgetc(f)) != EOF;) rest += static_cast<char>(ch);
        EXPECT_EQ(rest, c.rest) << c.text;
        std::fclose(f);
    }
}

TEST_F(Math, DefinedResultsAtTheEdges) {
    test_host::run(
        "seti m -2147483647; sub m 2; seti d -2147483647; sub d 1; div d -1; seti z 5; div z 0;"
        "setf big 3e9; fix big;");
    EXPECT_EQ(get_i_variable("m"), 2147483647);  // wraps, no undefined overflow
    EXPECT_EQ(get_i_variable("d"), -2147483647 - 1);
    EXPECT_EQ(get_i_variable("z"), 5);
    EXPECT_EQ(get_i_variable("big"), 2147483647);
    ASSERT_EQ(test_host::errors().size(), 1u);
}

TEST_F(Math, LoopsNearTheIntRangeAndTinyRealStepsEnd) {
    // Passes at 2147483640 and 2147483645; the next counter would leave the int range.
    test_host::run("echo off; seti c 2147483640; loopi l: c 2147483647 5;\nadd n 1;\nl:;\n");
    EXPECT_EQ(get_f_variable("n"), 2.0f);
    EXPECT_EQ(get_i_variable("c"), 2147483645);
    test_host::run("setf y 1e8; loopf l: y 2e8 1;\nadd p 1;\nl:;\n");
    EXPECT_EQ(get_f_variable("p"), 1.0f);  // 1e8 + 1 == 1e8 in single precision
    ASSERT_EQ(test_host::errors().size(), 1u);
    EXPECT_EQ(test_host::errors()[0], " loop step too small to change the counter: loop ended ");
}

TEST_F(Math, StatementsNamingAMissingAtomAreDropped) {
    test_host::run("seti n 1; add n 5.x; time 7.q; exit 3.x;");
    EXPECT_EQ(get_i_variable("n"), 1);
    EXPECT_EQ(test_host::text().find("CPU"), std::string::npos);
    EXPECT_EQ(get_i_variable("numatm"), 0);
}

// The four comparisons when the operands are equal, and on either side, in
// the type of A: an int A compares truncated B, a float A compares floats.
// The jump skips the statement between it and its label.
TEST_F(Math, JumpsAtEqualAndUnequalValues) {
    const struct {
        const char* a;  // statement that gives A its type and value
        const char* b;  // word B
        bool jne, je, jg, jl;
    } cases[] = {
        {"seti a 3;", "3", false, true, false, false},
        {"seti a 3;", "3.7", false, true, false, false},
        {"seti a 3;", "-3.7", true, false, true, false},
        {"seti a 3;", "4", true, false, false, true},
        {"seti a -2;", "-3", true, false, true, false},
        {"setf a 2.5;", "2.5", false, true, false, false},
        {"setf a 2.5;", "2.50001", true, false, false, true},
        {"setf a 2.5;", "2.49999", true, false, true, false},
        {"setf a 3;", "3", false, true, false, false},
        {"setf a -0.5;", "-0.5", false, true, false, false},
    };
    for (const auto& c : cases) {
        const struct {
            const char* op;
            bool jumps;
        } ops[] = {{"jne", c.jne}, {"je", c.je}, {"jg", c.jg}, {"jl", c.jl}};
        for (const auto& o : ops) {
            test_host::reset();
            test_host::run(std::string("echo off; seti n 0;") + c.a + "\n" + o.op + " a " + c.b +
                           " over;\nadd n 1;\nover:;\nadd n 10;\n");
            EXPECT_EQ(get_i_variable("n"), o.jumps ? 10 : 11) << c.a << " " << o.op << " a " << c.b;
        }
    }
    EXPECT_TRUE(test_host::errors().empty());
}

}  // namespace
