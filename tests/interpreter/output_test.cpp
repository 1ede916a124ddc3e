// Files of output: a finished statement's text is in its file at once, and a
// file that cannot be written is reported once, with the system's reason,
// while the run goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/command_files.h"
#include "core/variable.h"
#include "tests/support/test_host.h"

namespace {

namespace fs = std::filesystem;

class OutputFiles : public ::testing::Test {
protected:
    void SetUp() override {
        test_host::reset();
        // Other builds may run the same tests at the same time. The name is
        // short: a word of a statement holds 79 characters, and the paths
        // of the files in it must fit (Windows's temporary folder is deep).
        dir = fs::temp_directory_path() / ("orva_out_" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        test_host::reset();
        fs::remove_all(dir);
    }
    std::string path(const char* name) const { return (dir / name).string(); }
    static std::string contents(const std::string& file) {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir;
};

const char* const full = " cannot write file /dev/full: No space left on device ";
const char* const atom_line = "atom 1.000000 2.000000 3.000000 7 ala.ca 0.000000 0.000000 0.000000 12.000000 ;\n";

// A full disk is /dev/full, which Windows lacks.
#ifdef _WIN32
#define NEEDS_DEV_FULL() GTEST_SKIP() << "no /dev/full"
#else
#define NEEDS_DEV_FULL() (void)0
#endif

TEST_F(OutputFiles, AFailedFileIsReportedOnceAndTheRunGoesOn) {
    NEEDS_DEV_FULL();
    struct Case {
        const char* what;
        std::string statements;  // @ stands for a writable file
        std::vector<std::string> errors;
        std::string in_file;  // what the writable file holds afterwards
    } cases[] = {
        {"several dumps", "output /dev/full;\ndump atom;\ndump pdb;\ndump atom;\nclose;\n", {full}, ""},
        {"echoed statements only",
         "echo on;\noutput /dev/full;\nseti x 1;\nseti y 2;\nclose;\necho off;\n",
         {full},
         ""},
        {"inside another file of output",
         "output @;\ndump atom;\noutput /dev/full;\ndump atom;\nclose;\ndump atom;\nclose;\n",
         {full},
         std::string(atom_line) + atom_line},
        {"a writable file", "output @;\ndump atom;\nclose;\n", {}, atom_line},
    };
    for (const Case& c : cases) {
        test_host::reset();
        const std::string file = path("out");
        std::string statements = c.statements;
        for (size_t at; (at = statements.find('@')) != std::string::npos;) statements.replace(at, 1, file);
        test_host::run("echo off;\natom 1 2 3 7 ala.ca 0 0 0 12;\n" + statements + "seti after 1;\n");
        EXPECT_EQ(test_host::errors(), c.errors) << c.what;
        EXPECT_EQ(get_i_variable("after"), 1) << c.what << ": the run goes on";
        EXPECT_EQ(output_files_finish(), c.errors.empty() ? 0 : 1) << c.what;
        if (!c.in_file.empty()) {
            EXPECT_EQ(contents(file), c.in_file) << c.what;
        }
        fs::remove(file);
    }
}

TEST_F(OutputFiles, AFinishedStatementsTextIsInTheFileAtOnce) {
    // The run ends inside the stretch (exit leaves the file open, unclosed):
    // the file is read back while it is still open for output, and the
    // variable dump must be there.
    const std::string file = path("vars");
    int status = -1;
    test_host::run("echo off;\nseti probe 5;\noutput " + file + ";\ndump variable;\nexit;\n", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(contents(file).find("seti probe 5 ;\n"), std::string::npos) << contents(file);
    EXPECT_TRUE(test_host::errors().empty());
}

// A file that is open for output, at any level of nesting and by any name
// that leads to it, is not read: the read is refused with a box and the run
// goes on. Once closed, it reads as any file.
TEST_F(OutputFiles, AFileOpenForOutputIsNotRead) {
    const std::string file = path("f");
    const std::string reader = path("reader.orq");
    std::ofstream(reader) << "read " << file << ";\n";
    fs::create_directories(dir / "sub");
    struct Case {
        const char* what;
        std::string statements;  // @ stands for the file f, & for the file g, % for reader.orq
        std::string refused;     // the name of the refused read; "" when the read runs
        int a;                   // the variable a afterwards
    } cases[] = {
        // (With echo on, a read that went ahead would take back every echoed
        // statement and grow the file without end; echo stays off here.)
        {"its own stretch", "output @;\ndump variable;\nseti a 1;\nread @;\nclose;\n", "@", 1},
        {"an outer stretch", "output @;\noutput &;\nread @;\nclose;\nclose;\n", "@", 0},
        {"inside a file run by read", "output @;\nread %;\nclose;\n", "@", 0},
        {"another spelling of its path", "output @;\nread " + path("sub") + "/../f;\nclose;\n",
         path("sub") + "/../f", 0},
        {"a numbered file", "output @ 2;\nread @.2;\nclose;\n", "@.2", 0},
        {"closed before the read", "echo on;\noutput @;\nseti a 1;\nclose;\necho off;\nseti a 0;\nread @;\n", "",
         1},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
#ifdef _WIN32
    // Names differing in case name one file.
    all.push_back({"its name in capitals", "output @;\nread " + path("F") + ";\nclose;\n", path("F"), 0});
#else
    // A link to the file is the same file.
    fs::create_symlink(file, dir / "link");
    all.push_back({"a link to it", "output @;\nread " + path("link") + ";\nclose;\n", path("link"), 0});
#endif
    auto fill = [&](std::string text) {
        const std::pair<char, std::string> marks[] = {{'@', file}, {'&', path("g")}, {'%', reader}};
        for (const auto& [mark, name] : marks)
            for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 1, name);
        return text;
    };
    for (const Case& c : all) {
        test_host::reset();
        test_host::run(fill("echo off;\nseti a 0;\n" + c.statements + "seti after 1;\n"));
        std::vector<std::string> boxes;
        if (!c.refused.empty())
            boxes.push_back(" cannot read file " + fill(c.refused) + ": it is open for output");
        EXPECT_EQ(test_host::errors(), boxes) << c.what;
        EXPECT_EQ(get_i_variable("after"), 1) << c.what << ": the run goes on";
        EXPECT_EQ(get_i_variable("a"), c.a) << c.what;
        EXPECT_LT(contents(file).size(), 100u) << c.what;
        fs::remove(file);
        fs::remove(file + ".2");
    }
}

TEST_F(OutputFiles, ARunEndedInsideAStretchIsWrittenOutAtTheEnd) {
    NEEDS_DEV_FULL();
    int status = 0;
    test_host::run("echo off;\natom 1 2 3 7 ala.ca 0 0 0 12;\noutput /dev/full;\nexit;\n", &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(test_host::errors().empty());  // nothing was written yet
    test_host::reset();
    test_host::run("echo on;\noutput /dev/full;\nexit;\n", &status);
    // The echoed exit is still in the open file when the run ends.
    EXPECT_EQ(output_files_finish(), 1);
    EXPECT_EQ(test_host::errors(), std::vector<std::string>{full});
}

}  // namespace
