// The statement reader and tokenizer: word classes, word values, splitting,
// comments, echo, statement length and the end of the input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interpreter/eval.h"
#include "core/variable.h"
#include "terms/abc.h"
#include "terms/angles.h"
#include "terms/bonds.h"
#include "terms/hybrid.h"
#include "terms/morse.h"
#include "terms/nonbon_pairs.h"
#include "terms/restrain.h"
#include "terms/tether.h"
#include "terms/torsions.h"
#include "tests/support/test_host.h"

namespace {

// Each test feeds statement text through test_host::run, or calls read_eval_do directly, and then
// checks what it left behind: variables, the term table, the interpreter's flags, the echoed text
// and the error boxes. The fixture resets that shared state before each test, but successive runs
// inside one test build on each other, and several tests depend on this. A loop over cases that
// needs a clean start therefore calls reset itself.
class Reader : public ::testing::Test {
protected:
    void SetUp() override { test_host::reset(); }
};

TEST(WordClass, NumberFormAndIntegerLiterals) {
    // The two answers are independent: a word can be neither a name nor an integer, as "1e5" is a
    // number of non-integer form. An exponent after a decimal point turns the word into a name, so
    // "1.0e5" is looked up as a variable while "1e5" is not. A lone sign counts as an integer and
    // the empty word as a name.
    struct Case {
        const char* word;
        int is_name;
        int is_int;
    } cases[] = {
        {"12", 0, 1},  {"-3", 0, 1},      {"+", 0, 1},      {"-", 0, 1},     {".", 0, 0},
        {"-.5", 0, 0}, {"12.", 0, 0},     {"1.5", 0, 0},    {"1e5", 0, 0},   {"1e-5", 0, 0},
        {"1e", 0, 0},  {"3.14.15", 0, 0}, {"1.5e-3", 1, 0}, {"1.0e5", 1, 0}, {"12.x", 1, 0},
        {"1a", 1, 0},  {"e5", 1, 0},      {"x1", 1, 0},     {"", 1, 0},      {"5.", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tisvariable(c.word), c.is_name) << c.word;
        EXPECT_EQ(tisint(c.word), c.is_int) << c.word;
    }
}

// Conversion to int drops the fraction toward zero, for literals and for float variables alike:
// 2.9 gives 2, -2.9 gives -2, and v = 2.7 read by seti gives 2.
TEST_F(Reader, WordValuesOfNumbersNamesAndVariables) {
    // seti takes word 2's int value, setf its float value.
    test_host::run(
        "seti i7 7; setf f7 7; seti i29 2.9; setf f29 2.9; seti im29 -2.9; setf fm29 -2.9;"
        "seti ie 1.0e5; setf fe 1.0e5; setf v 2.7; seti iv v; setf fv v; seti big 1e20;"
        "seti ibig 3000000000; seti ismall -3000000000; setf fsmall -3000000000;");
    EXPECT_EQ(get_i_variable("i7"), 7);
    EXPECT_FLOAT_EQ(get_f_variable("f7"), 7.0f);
    EXPECT_EQ(get_i_variable("i29"), 2);
    EXPECT_FLOAT_EQ(get_f_variable("f29"), 2.9f);
    EXPECT_EQ(get_i_variable("im29"), -2);
    EXPECT_FLOAT_EQ(get_f_variable("fm29"), -2.9f);
    EXPECT_EQ(get_i_variable("ie"), 0);  // a name, no such variable
    EXPECT_FLOAT_EQ(get_f_variable("fe"), 0.0f);
    EXPECT_EQ(get_i_variable("iv"), 2);
    EXPECT_FLOAT_EQ(get_f_variable("fv"), 2.7f);
    EXPECT_EQ(get_i_variable("big"), 2147483647);  // saturates instead of undefined behaviour
    // Integer literals beyond the int range saturate too; they never change sign.
    EXPECT_EQ(get_i_variable("ibig"), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so the lowest int has no
    // direct literal.
    EXPECT_EQ(get_i_variable("ismall"), -2147483647 - 1);
    // An integer literal saturates even when setf asks for a float: -3000000000 becomes
    // -2147483648 and not -3e9.
    EXPECT_FLOAT_EQ(get_f_variable("fsmall"), -2147483648.0f);
}

// Commas, tabs and line ends separate words just as blanks do. Statement text is folded to lower
// case as it is read, but match_variable compares as given, so the capitalised name finds nothing.
TEST_F(Reader, SeparatorsCaseAndWordLimits) {
    test_host::run("setf,a,1.5;\nsetf\tb\n2.5;SETF MyVar 2;");
    EXPECT_FLOAT_EQ(get_f_variable("a"), 1.5f);
    EXPECT_FLOAT_EQ(get_f_variable("b"), 2.5f);
    EXPECT_FLOAT_EQ(get_f_variable("myvar"), 2.0f);
    EXPECT_EQ(match_variable("MyVar"), nullptr);

    // A word of 100 characters keeps 79.
    const std::string long_name(100, 'q');
    test_host::run("seti " + long_name + " 4;");
    EXPECT_EQ(get_i_variable(std::string(79, 'q').c_str()), 4);

    // Ten words are kept: bond as the tenth word is used, as the eleventh ignored.
    test_host::run("use none a b c d e f g bond;");
    // The keyword counts toward the ten: use, none and a to g make nine, which leaves bond as the
    // tenth. Adding h pushes it to eleventh.
    EXPECT_EQ(active_terms().nused, 1);
    test_host::run("use none a b c d e f g h bond;");
    EXPECT_EQ(active_terms().nused, 0);
}

TEST_F(Reader, EchoCommentsAndEmptyStatements) {
    const std::string out = test_host::run("  # note ;;seti x 1;echo off;seti y 2;echo on;");
    // The echo is written before the statement runs, so "echo off" still appears. A comment ends
    // at the first ';', and the second ';' closes an empty statement that is echoed too.
    EXPECT_EQ(out, "  # note ;\n;\nseti x 1;\necho off;\n");  // "echo on" runs unechoed
}

TEST_F(Reader, LongStatementKeepsItsFirst255Characters) {
    // The 5 follows 8 + 292 = 300 characters, well past the limit. The echo shows the kept text,
    // with its own ';' and line end added after the 255 characters.
    std::string statement = "setf x 1" + std::string(292, ' ') + "5";  // 300 characters
    const std::string out = test_host::run(statement + ";");
    EXPECT_EQ(out, statement.substr(0, 255) + ";\n");
    EXPECT_FLOAT_EQ(get_f_variable("x"), 1.0f);  // the trailing 5 was past 255
}

TEST_F(Reader, TextAfterTheLastSemicolonIsNotRun) {
    test_host::run("seti a 1; seti b 2");
    EXPECT_EQ(get_i_variable("a"), 1);
    EXPECT_EQ(match_variable("b"), nullptr);
}

TEST_F(Reader, ByteFFEndsTheInput) {
    // The byte 0xFF held in a signed char equals -1, the usual value of EOF.
    test_host::run(std::string("seti a 1;\xff seti b 2;"));
    EXPECT_EQ(get_i_variable("a"), 1);
    EXPECT_EQ(match_variable("b"), nullptr);
}

TEST_F(Reader, UnknownKeywordGoesToTheTextWithTheWholeWord) {
    const std::string out = test_host::run("echo off;frobnicate 1 2;");
    // The message belongs to the output text rather than to the error boxes, and it appears even
    // with echo off.
    EXPECT_EQ(out, "echo off;\n unrecognized token >frobnicate< \n");
}

TEST_F(Reader, ExecFlagIsClearAfterEveryStatement) {
    // Covers an ordinary statement, a comment, an empty statement and a label.
    test_host::run("seti a 1; # c; ; abc:;");
    EXPECT_EQ(interpreter().ORVAexecineval, 0);
}

TEST_F(Reader, NullStreamsAreReported) {
    read_eval_do(nullptr, stdout);
    read_eval_do(stdin, nullptr);
    ASSERT_EQ(test_host::errors().size(), 2u);
    EXPECT_EQ(test_host::errors()[0], " cannot use input file \n");
    EXPECT_EQ(test_host::errors()[1], " cannot use output file \n");
}

TEST_F(Reader, SharedLineBufferServesTheRestOfATypedLine) {
    // A typed line is served character by character; its line end is a blank.
    test_host::type_line("seti a 3; seti b\t4;\n");
    int status = 0;
    // An exit in the tested code arrives here as an exception, so the test process survives and
    // can check the variables.
    try {
        read_eval_do(stdin, stdout);
    } catch (const test_host::exit_request& e) {
        status = e.status;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(get_i_variable("a"), 3);
    EXPECT_EQ(get_i_variable("b"), 4);
}

TEST_F(Reader, SetiAndSetfWithoutAName) {
    test_host::run("seti; setf;");
    ASSERT_EQ(test_host::errors().size(), 2u);
    EXPECT_EQ(test_host::errors()[0], "seti requires a variable name: seti <name> value");
    EXPECT_EQ(test_host::errors()[1], "setf requires a variable name: setf <name> value");
}

TEST_F(Reader, EchoWords) {
    test_host::run("echo OFF;");
    EXPECT_EQ(interpreter().eval_echo, 0);
    test_host::run("echo on;");
    EXPECT_EQ(interpreter().eval_echo, 1);
    // A bare echo turns echoing on, whatever it was before.
    test_host::run("echo off; echo;");
    EXPECT_EQ(interpreter().eval_echo, 1);
}

TEST_F(Reader, ExitEndsTheRunNormally) {
    // Starts at -1 so that a 0 afterwards must have been set by the run.
    int status = -1;
    test_host::run("exit; seti a 1;", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(match_variable("a"), nullptr);
}

TEST_F(Reader, FirstStatementInstallsTheDefaultTermsOnce) {
    // -1 marks a table that was never filled, while 0 is a table emptied by "use none". Only the
    // first calls for the defaults, and even a comment statement triggers them.
    EXPECT_EQ(active_terms().nused, -1);
    test_host::run("# first;");
    EXPECT_GE(active_terms().nused, 0);
    test_host::run("use none;");
    EXPECT_EQ(active_terms().nused, 0);
    test_host::run("seti a 1;");
    EXPECT_EQ(active_terms().nused, 0);  // never back to the defaults
}

TEST_F(Reader, OneResetReturnsEveryModuleToItsStart) {
    test_host::run("echo off; use none; seti a 1;");
    interpreter_state& st = interpreter();
    // These values all differ from the starting ones, so a field that the reset skipped would show
    // up below.
    st.eval_inloop = -1;
    st.ORVAexecineval = 1;
    st.line.totalinbuffer = 3;
    st.line.whereinbuffer = 1;
    orva_reset_state();
    EXPECT_EQ(active_terms().nused, -1);
    EXPECT_EQ(st.eval_echo, 1);
    EXPECT_EQ(st.eval_inloop, 1);
    EXPECT_EQ(st.ORVAexecineval, 0);
    EXPECT_EQ(st.line.totalinbuffer, 0);
    EXPECT_EQ(st.line.whereinbuffer, 0);
    EXPECT_EQ(match_variable("a"), nullptr);
}

TEST_F(Reader, UseFillsTheTermTableInOrder) {
    // The first statement installs bond, angle, nonbon, torsion and hybrid;
    // use appends without a test for duplicates, none empties the table and
    // unknown words are passed over.
    struct Case {
        // In a case that opens with use, the defaults are installed before that statement runs:
        // "use bond angle" ends with 5 + 2 = 7 entries. Potentials and forces are filled in step,
        // so entry k of both belongs to one term.
        const char* statements;
        std::vector<energy_routine> v;
        std::vector<force_routine> f;
    } cases[] = {
        {"seti a 1;",
         {v_bond, v_angle, u_v_nonbon, v_torsion, v_hybrid},
         {f_bond, f_angle, u_f_nonbon, f_torsion, f_hybrid}},
        {"use bond angle;",
         {v_bond, v_angle, u_v_nonbon, v_torsion, v_hybrid, v_bond, v_angle},
         {f_bond, f_angle, u_f_nonbon, f_torsion, f_hybrid, f_bond, f_angle}},
        {"use none bond angle;", {v_bond, v_angle}, {f_bond, f_angle}},
        {"use none; use bond nonsense bond;", {v_bond, v_bond}, {f_bond, f_bond}},
        {"use none;", {}, {}},
        {"use none hybrid; use none torsion;", {v_torsion}, {f_torsion}},
    };
    for (const Case& c : cases) {
        test_host::reset();
        test_host::run(c.statements);
        // Must stop the test on a mismatch, because the loop below indexes the expected lists up
        // to nused.
        ASSERT_EQ(active_terms().nused, static_cast<int>(c.v.size())) << c.statements;
        for (int k = 0; k < active_terms().nused; k++) {
            EXPECT_EQ(active_terms().potentials[k], c.v[k]) << c.statements << " entry " << k;
            EXPECT_EQ(active_terms().forces[k], c.f[k]) << c.statements << " entry " << k;
        }
    }
}

// The table holds ten terms: a term word beyond them is refused with a box
// and the table stays as it was; unknown words stay silent, and "none" still
// empties a full table.
TEST_F(Reader, UseBeyondTenTermsIsRefused) {
    const auto full = [](const std::string& word) {
        return " the term table is full (10 terms): " + word + " not added ";
    };
    struct Case {
        // The first case adds five terms to the five defaults, and the sixth word is refused. The
        // second splits its terms over two statements because use, none and eight terms already
        // fill the ten words a statement keeps.
        const char* statements;
        std::vector<energy_routine> v;
        std::vector<std::string> boxes;
    } cases[] = {
        {"use bond angle torsion hybrid mmbond hobond;",
         {v_bond, v_angle, u_v_nonbon, v_torsion, v_hybrid, v_bond, v_angle, v_torsion, v_hybrid, v_mmbond},
         {full("hobond")}},
        {"use none bond angle torsion hybrid mmbond hobond tether restrain; use morse abc nonsense cangle bond;",
         {v_bond, v_angle, v_torsion, v_hybrid, v_mmbond, v_ho_bond, v_tether, v_restrain, v_morse, v_abc},
         {full("cangle"), full("bond")}},
        {"use none bond angle torsion hybrid mmbond hobond tether restrain; use morse abc; use none angle;",
         {v_angle},
         {}},
    };
    for (const Case& c : cases) {
        test_host::reset();
        test_host::run(c.statements);
        // Comparing the whole list checks the order of the boxes and also that unknown words raise
        // none.
        EXPECT_EQ(test_host::errors(), c.boxes) << c.statements;
        ASSERT_EQ(active_terms().nused, static_cast<int>(c.v.size())) << c.statements;
        for (int k = 0; k < active_terms().nused; k++)
            EXPECT_EQ(active_terms().potentials[k], c.v[k]) << c.statements << " entry " << k;
    }
}

}  // namespace
