// The statements zirl writes, read back by the engine: every statement splits
// into the words the engine expects, each serial statement finds the atom of
// its residue number and name, and each noel statement names the pair at the
// distance it restrains.
#include "host/temp_file.h"
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "interpreter/eval.h"
#include "core/variable.h"
#include "tests/support/test_host.h"
#include "zirl.h"

namespace {

std::vector<NOE_ATOM> atoms_of(const std::string& file) {
    FILE* f = std::fopen((std::string(NOE_DATA_DIR) + "/" + file).c_str(), "r");
    EXPECT_NE(f, nullptr) << file;
    if (!f) return {};
    std::vector<NOE_ATOM> atoms = noe_read_coordinates(f);
    std::fclose(f);
    return atoms;
}

std::string restraints(const std::vector<NOE_ATOM>& atoms) {
    FILE* f = orva_tmpfile();
    noe_write_restraints(f, atoms);
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
    return s;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The statements of a text as the engine's reader cuts them: at ';', with
// line feeds as blanks; the words of one statement are separated by blanks.
std::vector<std::vector<std::string>> statements_of(const std::string& text, std::vector<std::string>& raw) {
    std::vector<std::vector<std::string>> out;
    std::string current;
    for (char c : text) {
        if (c != ';') {
            current += c;
            continue;
        }
        raw.push_back(current);
        std::vector<std::string> words;
        std::string w;
        for (char d : current + " ") {
            const bool blank = d == ' ' || d == ',' || static_cast<unsigned char>(d) < 0x20 ||
                               static_cast<unsigned char>(d) >= 0x80;
            if (!blank) {
                w += d;
            } else if (!w.empty()) {
                words.push_back(w);
                w.clear();
            }
        }
        out.push_back(words);
        current.clear();
    }
    EXPECT_EQ(current, "\n") << "text after the last ';'";
    return out;
}

class ZirlEngine : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { test_host::reset(); }
};

TEST_P(ZirlEngine, StatementsReadBack) {
    const std::vector<NOE_ATOM> atoms = atoms_of(GetParam());
    ASSERT_GE(atoms.size(), 3u);
    FILE* err = orva_tmpfile();
    const std::vector<NOE_ATOM> distinct = noe_distinct_atoms(atoms, err);
    std::fclose(err);
    const std::string text = restraints(distinct);

    // The engine's atoms: each zirl atom in its residue block (100 per
    // residue, counted from 0 in file order within the residue), named
    // "r.name"; the atoms of repeated residue numbers (several chains) share
    // the block, as one residue. Before each one stands a decoy of the same name at serial
    // 100*res + 99, which the serial lookup must never find. An engine atom
    // name holds 8 characters, so a longer atom name is found nowhere.
    std::string define = "echo off;";
    std::vector<int> serial_of(atoms.size());
    std::vector<int> in_residue(atoms.size(), 0);
    for (size_t k = 0; k < atoms.size(); k++) {
        for (size_t m = 0; m < k; m++) in_residue[k] += atoms[m].myres == atoms[k].myres;
        serial_of[k] = 100 * atoms[k].myres + in_residue[k];
        char line[256];
        std::snprintf(line, sizeof line, "atom 0 0 0 %d d.%s; atom %.9g %.9g %.9g %d r.%s;",
                      100 * atoms[k].myres + 99, lower(atoms[k].atype).c_str(), atoms[k].x, atoms[k].y,
                      atoms[k].z, serial_of[k], atoms[k].atype.c_str());
        define += line;
    }
    test_host::run(define);
    ASSERT_TRUE(test_host::errors().empty());

    std::vector<std::string> raw;
    const std::vector<std::vector<std::string>> statements = statements_of(text, raw);
    int serials = 0, noels = 0, unfound = 0;
    for (size_t s = 0; s < statements.size(); s++) {
        const std::vector<std::string>& w = statements[s];
        ASSERT_FALSE(w.empty()) << raw[s];
        EXPECT_LE(raw[s].size(), 255u) << raw[s];
        for (const std::string& word : w) EXPECT_LE(word.size(), static_cast<size_t>(WORDLEN - 1)) << raw[s];
        if (w[0] == "serial") {
            ASSERT_EQ(w.size(), 4u) << raw[s];
            ASSERT_TRUE(w[1] == "i" || w[1] == "j") << raw[s];
            EXPECT_TRUE(tisint(w[2].c_str())) << raw[s];
            // The atom the statement means: the first zirl atom of that
            // residue number and name.
            int expected = -1;
            for (size_t k = 0; k < atoms.size() && expected < 0; k++)
                if (atoms[k].myres == std::atoi(w[2].c_str()) && atoms[k].atype == w[3]) expected = serial_of[k];
            if (w[3].size() > 6) expected = -1;
            test_host::run(raw[s] + ";");
            EXPECT_EQ(get_i_variable(w[1].c_str()), expected) << raw[s];
            serials++;
        } else {
            ASSERT_EQ(w.size(), 8u) << raw[s];
            EXPECT_EQ(w[0], "noel");
            EXPECT_EQ(w[1], "i");
            EXPECT_EQ(w[2], "j");
            for (int k = 3; k < 6; k++) EXPECT_FALSE(tisvariable(w[k].c_str())) << raw[s];
            EXPECT_EQ(w[4], "0.000000");
            EXPECT_EQ(w[5], "0.000000");
            EXPECT_EQ(w[6], "klow");
            EXPECT_EQ(w[7], "khigh");
            // The pair the variables name lies at the restrained distance; a
            // pair with an atom not found names serial -1, which no atom has.
            if (get_i_variable("i") < 0 || get_i_variable("j") < 0) {
                unfound++;
                continue;
            }
            const orvaATOM* a = a_m_serial(get_i_variable("i"));
            const orvaATOM* b = a_m_serial(get_i_variable("j"));
            ASSERT_TRUE(a && b) << raw[s];
            const double r = std::sqrt((double(a->x) - b->x) * (double(a->x) - b->x) +
                                       (double(a->y) - b->y) * (double(a->y) - b->y) +
                                       (double(a->z) - b->z) * (double(a->z) - b->z));
            EXPECT_NEAR(std::atof(w[3].c_str()), r, 1e-5) << raw[s];
            EXPECT_GE(r, 4.0 - 1e-6);
            EXPECT_LE(r, 15.0 + 1e-6);
            noels++;
        }
    }
    EXPECT_GE(serials, static_cast<int>(distinct.size()));
    EXPECT_GE(noels, 1);
    EXPECT_EQ(unfound, GetParam() == std::string("bad.pdb") ? 2 : 0);  // the 11-character name
    EXPECT_TRUE(test_host::errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, ZirlEngine, ::testing::Values("window.pdb", "bad.pdb", "chains.pdb"));

}  // namespace
