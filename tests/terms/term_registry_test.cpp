// The term registry against the statements that read it: every `use` word is
// unique and installs its own routines, every definer keyword reaches its
// family's handler (and a record that cannot be made ends the run with the
// family's kind), every dump word writes its family's records in the order of
// the words, the menu's dump lists are the registry's, and terms_reset
// forgets every family's records.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "interpreter/eval.h"
#include "terms/term_index.h"
#include "tests/support/test_host.h"

namespace {

// Four atoms of a bent, twisted chain, none at the origin.
constexpr const char* four_atoms =
    "echo off; atom 0.1 0 0 1 r.a 0 0 0 12; atom 1.5 0.2 0 2 r.b 0 0 0 12;"
    "atom 2.0 1.4 0.3 3 r.c 0 0 0 12; atom 3.4 1.6 1.1 4 r.d 0 0 0 12;";

// One record statement per family with a definer, and the same statement
// naming atom 99, which does not exist.
struct definer_case {
    const char* family;
    const char* record;
    const char* missing;
};
const definer_case definer_cases[] = {
    {"bond", "bond 1 2 1.5 300;", "bond 1 99 1.5 300;"},
    {"angle", "angle 1 2 3 100 109.5;", "angle 1 2 99 100 109.5;"},
    {"hybrid", "hybrid 1 2 3 4 10 0;", "hybrid 1 2 3 99 10 0;"},
    {"torsion", "torsion 1 2 3 4 5 3 0;", "torsion 1 2 3 99 5 3 0;"},
    {"tether", "tether 1 10 0 0 0;", "tether 99 10 0 0 0;"},
    {"restrain", "restrain 1 3 2.5 20;", "restrain 1 99 2.5 20;"},
    {"morse", "morse 1 2 1.5 50 2;", "morse 99 2 1.5 50 2;"},
    {"abc", "abc 1 2 3 100 110 0.1 1 1;", "abc 1 2 99 100 110 0.1 1 1;"},
    {"noel", "noel 1 4 3 2 4 10 10;", "noel 1 99 3 2 4 10 10;"},
};

std::vector<const term_family*> families() {
    std::vector<const term_family*> all;
    for (const term_family* t = term_families_begin(); t != term_families_end(); ++t) all.push_back(t);
    return all;
}

// The first word of every line of a text.
std::vector<std::string> first_words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string w;
        in >> w;
        words.push_back(w);
    }
    return words;
}

std::string all_records() {
    std::string s;
    for (const definer_case& c : definer_cases) s += c.record;
    return s;
}

TEST(TermRegistry, EveryWordIsUniqueAndFindsItsOwnRow) {
    std::set<std::string> names, definers, dumps, uses;
    int use_count = 0;
    for (const term_family* t : families()) {
        EXPECT_TRUE(names.insert(t->name).second) << t->name << " is two families";
        EXPECT_EQ(t->definer == nullptr, t->define == nullptr) << t->name;
        EXPECT_EQ(t->dump_word == nullptr, t->dump == nullptr) << t->name;
        if (t->definer) {
            EXPECT_TRUE(definers.insert(t->definer).second) << t->definer;
            EXPECT_EQ(find_definer(t->definer), t);
        }
        if (t->dump_word) {
            EXPECT_TRUE(dumps.insert(t->dump_word).second) << t->dump_word;
            EXPECT_EQ(find_dump(t->dump_word), t);
        }
        for (const term_routines& u : t->uses) {
            if (!u.word) continue;
            use_count++;
            EXPECT_TRUE(uses.insert(u.word).second) << u.word << " is two use words";
            ASSERT_NE(u.v, nullptr) << u.word;
            ASSERT_NE(u.f, nullptr) << u.word;
            // The analysis prints the label after the term's records.
            if (u.a) {
                EXPECT_NE(u.label, nullptr) << u.word;
            }
            const term_routines* found = find_term(u.word);
            ASSERT_NE(found, nullptr) << u.word;
            EXPECT_EQ(found->v, u.v) << u.word;
            EXPECT_EQ(found->f, u.f) << u.word;
            // The monitor and the analysis find the entry by its energy routine.
            EXPECT_EQ(find_term_by_energy(u.v), found) << u.word;
        }
    }
    EXPECT_EQ(term_index_end() - term_index_begin(), use_count);
    EXPECT_EQ(find_term("none"), nullptr);
    EXPECT_EQ(find_definer("atom"), nullptr);
    EXPECT_EQ(find_dump("pdb"), nullptr);
}

// `use` installs the routines of the word's row; the monitor prints its line.
TEST(TermRegistry, UseInstallsTheRowsRoutinesAndTheMonitorPrintsItsLine) {
    for (const term_routines* u = term_index_begin(); u != term_index_end(); ++u) {
        test_host::reset();
        const std::string out = test_host::run(std::string(four_atoms) + "use none; use " + u->word +
                                               "; monitor;");
        ASSERT_EQ(active_terms().nused, 1) << u->word;
        EXPECT_EQ(active_terms().potentials[0], u->v) << u->word;
        EXPECT_EQ(active_terms().forces[0], u->f) << u->word;
        const std::string label = u->label ? u->label : " %f unknown potential type\n";
        // The monitor's first line follows the echo of "echo off;".
        const std::string monitor_lines = out.substr(out.find('\n') + 1);
        const std::string first_line = monitor_lines.substr(0, monitor_lines.find('\n') + 1);
        ASSERT_GT(first_line.size(), label.size() - 3) << u->word;
        EXPECT_EQ(first_line.substr(first_line.size() - (label.size() - 3)), label.substr(3)) << u->word;
    }
}

TEST(TermRegistry, EveryDefinerKeywordMakesOneRecordOfItsFamily) {
    for (const term_family* t : families()) {
        if (!t->definer) continue;
        const definer_case* c = nullptr;
        for (const definer_case& d : definer_cases)
            if (std::string(d.family) == t->name) c = &d;
        ASSERT_NE(c, nullptr) << t->name << " has no row in definer_cases";

        test_host::reset();
        test_host::run(std::string(four_atoms) + c->record);
        EXPECT_TRUE(test_host::errors().empty()) << c->record;
        const std::vector<std::string> lines = first_words(
            test_host::run(std::string("dump ") + t->dump_word + ";"));
        EXPECT_EQ(lines, std::vector<std::string>{t->definer}) << c->record;
        for (const term_family* other : families()) {
            if (other != t && other->dump_word) {
                EXPECT_EQ(test_host::run(std::string("dump ") + other->dump_word + ";"), "") << c->record;
            }
        }
    }
}

// A record on a missing atom: the family's own box, then the dispatcher's box
// with the family's kind, and the run ends. The NOE definer ignores it.
TEST(TermRegistry, ARecordThatCannotBeMadeEndsTheRunWithItsKind) {
    for (const definer_case& c : definer_cases) {
        test_host::reset();
        int status = -1;
        test_host::run(std::string(four_atoms) + c.missing, &status);
        const std::vector<std::string>& errors = test_host::errors();
        if (std::string(c.family) == "noel") {
            EXPECT_EQ(status, -1);
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(test_host::run("dump noel;"), "");
            continue;
        }
        EXPECT_EQ(status, 1) << c.missing;
        ASSERT_EQ(errors.size(), 2u) << c.missing;
        EXPECT_EQ(errors[0].rfind(std::string("undefined atom in ") + c.family + " ", 0), 0u) << errors[0];
        EXPECT_EQ(errors[1], std::string(" cannot add to ") + c.family + " structure -data structure error");
    }
    // tether all with no atom at all.
    test_host::reset();
    int status = -1;
    test_host::run("echo off; tether all 10;", &status);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(test_host::errors().size(), 1u);
    EXPECT_EQ(test_host::errors()[0], " cannot add to tether structure -data structure error");
}

// The menu's dump lists are the registry's dump words in registry order. A
// statement holds ten words, so one statement of the whole model's list stops
// before its eleventh word (the NOE bounds); the geometry list, without atom,
// has them, and the menu writes the whole model as "dump atom" followed by it.
TEST(TermRegistry, DumpWritesInTheOrderOfTheWordsAndTheMenuListsAreTheRegistrys) {
    const std::string whole = std::string("dump atom") + term_dump_words();
    const std::string geometry = std::string("dump ") + term_dump_words();
    EXPECT_EQ(whole, "dump atom bond angle hybrid torsion tether restrain morse abc noel");
    EXPECT_EQ(geometry, "dump  bond angle hybrid torsion tether restrain morse abc noel");

    test_host::reset();
    test_host::run(std::string(four_atoms) + all_records());
    ASSERT_TRUE(test_host::errors().empty());
    const std::vector<std::string> written = first_words(test_host::run(whole + ";"));
    const std::vector<std::string> expected = {"atom",  "atom",   "atom",    "atom",   "bond",
                                               "angle", "hybrid", "torsion", "tether", "restrain",
                                               "morse", "abc",    "noel"};
    EXPECT_EQ(written, std::vector<std::string>(expected.begin(), expected.end() - 1));
    EXPECT_EQ(first_words(test_host::run(geometry + ";")),
              std::vector<std::string>(expected.begin() + 4, expected.end()));
    EXPECT_EQ(first_words(test_host::run("dump noel nonsense velocity bond;")),
              (std::vector<std::string>{"noel", "velocity", "velocity", "velocity", "velocity", "bond"}));
}

TEST(TermRegistry, ResetForgetsTheRecordsOfEveryFamily) {
    test_host::reset();
    test_host::run(std::string(four_atoms) + all_records());
    ASSERT_TRUE(test_host::errors().empty());
    terms_reset();
    for (const term_family* t : families()) {
        if (t->dump_word) {
            EXPECT_EQ(test_host::run(std::string("dump ") + t->dump_word + ";"), "") << t->name;
        }
    }
    // The atoms are the core's and stay.
    EXPECT_EQ(first_words(test_host::run("dump atom;")).size(), 4u);
}

}  // namespace
