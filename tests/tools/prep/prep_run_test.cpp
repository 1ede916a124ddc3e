// The whole conversion run, driven through a scripted front end: the file
// questions, chains and their offsets, residue blocks, template mode and the
// fatal stops, for the windowed and the console behaviour.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "prep.h"
#include "prep_test_host.h"

namespace {

using atom_list = std::vector<std::pair<int, std::string>>;

// Serial and label of every atom statement of a command file.
atom_list atoms_of(const std::string& text) {
    atom_list atoms;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, x, y, z, label;
        int serial;
        // An atom line has a whole number in the fifth place and a label in the sixth. Extraction
        // fails on a line without them, such as mompar, whose fifth word is the semicolon, and the
        // key is checked last. x, y and z are read as words because they are not compared here.
        if (words >> key >> x >> y >> z >> serial >> label && key == "atom") atoms.emplace_back(serial, label);
    }
    return atoms;
}

// A test scripts the front end through host: typed holds the answers, taken in order, and dialogs
// the files picked, while its out, err, text and titles collect what the program shows. The member
// out is the path of a temporary file, empty at first, that receives the statements.
class PrepRun : public ::testing::Test {
protected:
    void TearDown() override { test_host_remove(); }

    int run(int variant, bool dialogs) {
        // The host must be in place before the program starts, as its questions go through it.
        // Answers are set before this call, and a second run in one test begins with a fresh
        // prep_test_host so that nothing carries over.
        test_host_install(host, variant, dialogs);
        return preorva_main();
    }
    // The four typed answers of a run with coordinates.
    void answers(const std::string& coords, const std::string& dir = prep_data("dicts")) {
        // The order is that of the questions. Chain offsets or a dictionary name are added behind
        // these by the tests that need them.
        host.typed = {prep_data("atoms.def"), dir, coords, out};
    }

    prep_test_host host;
    std::string out = write_temp("o.orq", "");
};

TEST_F(PrepRun, WindowedRunWithChainsAndRecordsBetweenAtoms) {
    answers(prep_data("mol.pdb"));
    host.typed.push_back("0");   // offset of chain A
    host.typed.push_back("10");  // offset of chain B
    ASSERT_EQ(run(PREP_WINDOWED, false), 1);
    EXPECT_TRUE(host.typed.empty());
    EXPECT_EQ(read_written(out), read_file(prep_data("expected/windowed_mol.orq")));
    EXPECT_EQ(host.text, read_file(prep_data("expected/windowed_mol.txt")));
}

// The serial is (residue + offset) * 100 + index. The index counts through the residue and does
// not restart when the chain changes, so residue 5 gives (5 + 10) * 100 + 1 = 1501 and then (5 +
// 20) * 100 + 2 = 2502. Atoms added from the dictionary count on from there, 2503 first. The first
// question names residue 0 because no chain came before.
TEST_F(PrepRun, ChainChangeInsideAResidue) {
    answers(prep_data("chain_mid.pdb"));
    host.typed.push_back("10");
    host.typed.push_back("20");
    ASSERT_EQ(run(PREP_WINDOWED, false), 1);
    EXPECT_NE(host.out.find(" New chain identifier found, A, please enter the offset\n"
                            " the last residue in the last chain was 0\n"),
              std::string::npos);
    EXPECT_NE(host.out.find(" New chain identifier found, B, please enter the offset\n"
                            " the last residue in the last chain was 5\n"),
              std::string::npos);
    atom_list atoms = atoms_of(read_file(out));
    ASSERT_GE(atoms.size(), 9u);
    // Residue 5: C1 and C2 of chain A (offset 10), H11 of chain B in the same
    // residue with the new offset 20; then the dictionary's other atoms.
    EXPECT_EQ(atoms[0], (atom_list::value_type{1500, "eth.c1"}));
    EXPECT_EQ(atoms[1], (atom_list::value_type{1501, "eth.c2"}));
    EXPECT_EQ(atoms[2], (atom_list::value_type{2502, "eth.h11"}));
    EXPECT_EQ(atoms[3], (atom_list::value_type{2503, "eth.h12"}));
    EXPECT_EQ(atoms[8], (atom_list::value_type{2600, "eth.c1"}));
}

TEST_F(PrepRun, NoNumberKeepsTheOffset) {
    answers(prep_data("chain_mid.pdb"));
    host.typed.push_back("7");
    host.typed.push_back("none");
    ASSERT_EQ(run(PREP_WINDOWED, false), 1);
    atom_list atoms = atoms_of(read_file(out));
    // The word none is no number, so the 7 given for chain A still holds for chain B: (5 + 7) *
    // 100 + 2 = 1202.
    EXPECT_EQ(atoms[2].first, 1202);
}

// The table holds 300 atoms. Residue 7 fills it with indices 0 to 299, serials 700 to 999; that
// piece is written and the index starts again at 0, so 700 and 701 come a second time. The
// dictionary is looked for once per piece, hence two messages, and its absence does not stop the
// run.
TEST_F(PrepRun, AResidueLargerThanTheTablesIsWrittenInPieces) {
    answers(prep_data("big.pdb"));
    ASSERT_EQ(run(PREP_WINDOWED, false), 1);
    atom_list atoms = atoms_of(read_file(out));
    ASSERT_EQ(atoms.size(), 302u);
    EXPECT_EQ(atoms[0], (atom_list::value_type{700, "big.c1"}));
    EXPECT_EQ(atoms[299], (atom_list::value_type{999, "big.c300"}));
    EXPECT_EQ(atoms[300], (atom_list::value_type{700, "big.c1"}));
    EXPECT_EQ(atoms[301], (atom_list::value_type{701, "big.c301"}));
    std::string missing = " dictionary " + prep_data("dicts") + "\\BIG not found \n";
    EXPECT_EQ(host.err, missing + missing);
}

TEST_F(PrepRun, ExactlyAFullTableIsOnePiece) {
    std::string pdb = read_file(prep_data("big.pdb"));
    size_t cut = pdb.find("HETATM  301");
    ASSERT_NE(cut, std::string::npos);
    answers(write_temp("big300.pdb", pdb.substr(0, cut)));
    ASSERT_EQ(run(PREP_WINDOWED, false), 1);
    // A full table with nothing behind it must not lead to a second, empty piece.
    EXPECT_EQ(atoms_of(read_file(out)).size(), 300u);
}

// For the directory a file inside it is picked, and the part before the last backslash is used, so
// whatever.dic need not exist. The two typed answers are the chain offsets, which are asked by
// typing even with dialogs.
TEST_F(PrepRun, DialogsGiveTheFilesAndTheDirectory) {
    host.dialogs = {prep_data("atoms.def"), prep_data("dicts") + "\\whatever.dic", prep_data("chain_mid.pdb"),
                    out};
    host.typed = {"0", "0"};
    ASSERT_EQ(run(PREP_WINDOWED, true), 1);
    EXPECT_EQ(host.titles, (std::vector<std::string>{"The atom definition file", "Find me a template",
                                                     "Find me the input coordinates", "Output ORVA file"}));
    EXPECT_EQ(host.starts[1], prep_data("atoms.def"));  // the directory question starts at the first file
    EXPECT_EQ(atoms_of(read_file(out)).size(), 8u + 8u);
    EXPECT_EQ(host.out.find(" atom definition file:>"), std::string::npos);  // nothing was typed
    EXPECT_EQ(host.out.rfind(" Program finished. exit from the menu bar\n"),
              host.out.size() - std::string(" Program finished. exit from the menu bar\n").size());
}

TEST_F(PrepRun, TemplateFromTheTemplateDialog) {
    // The coordinate dialog is cancelled and no file typed: template mode; the
    // picked template ala.dic would name ALA, here eth.dic names ETH.
    host.dialogs = {prep_data("atoms.def"), prep_data("dicts") + "\\x", "", out, "C:\\somewhere\\eth.dic"};
    host.typed = {""};
    ASSERT_EQ(run(PREP_WINDOWED, true), 1);
    EXPECT_NE(host.out.find(" atom input coordinate file:<cr> if none:>\n"), std::string::npos);
    // The fifth dialog names a dictionary by a file: eth.dic loses its path and extension and
    // becomes ETH, looked up in the directory chosen earlier.
    EXPECT_EQ(host.titles.back(), "Find me the template");
    EXPECT_EQ(read_written(out), read_file(prep_data("expected/template_eth.orq")));
    EXPECT_EQ(host.err, "");
}

TEST_F(PrepRun, EmptyDirectoryIsTheCurrentOne) {
    answers(prep_data("chain_mid.pdb"), "");
    host.typed.push_back("0");
    host.typed.push_back("0");
    ASSERT_EQ(run(PREP_WINDOWED, false), 1);
    // An empty answer becomes a dot, joined to the name with a backslash in the windowed program
    // and a slash in the console one. The message comes twice, once for each residue.
    EXPECT_EQ(host.err, " dictionary .\\ETH not found \n dictionary .\\ETH not found \n");

    host = prep_test_host();
    answers(prep_data("chain_mid.pdb"), "");
    ASSERT_EQ(run(PREP_CONSOLE, false), 1);
    EXPECT_EQ(host.err, " dictionary ./ETH not found \n dictionary ./ETH not found \n");
}

TEST_F(PrepRun, TypedAnswersTakeTheirFirstWord) {
    host.typed = {"   " + prep_data("atoms.def") + " more words", prep_data("dicts") + "/ trailing",
                  prep_data("chain_mid.pdb") + "\r", out + " "};
    ASSERT_EQ(run(PREP_CONSOLE, false), 1);
    // The console has no chains: serial = residue number times 100 + index.
    atom_list atoms = atoms_of(read_file(out));
    // Two residues of eight. The coordinates alone do not hold all of these, so the count also
    // shows that the dictionary was found through a directory typed with a closing slash.
    ASSERT_EQ(atoms.size(), 16u);
    EXPECT_EQ(atoms[2], (atom_list::value_type{502, "eth.h11"}));
    EXPECT_EQ(atoms[8], (atom_list::value_type{600, "eth.c1"}));
    EXPECT_EQ(host.out,
              " atom definition file:>\n Residue dictionary directory:>\n"
              " atom input coordinate file:>\n ORVA file:>\n");
}

TEST_F(PrepRun, FileAnswersHoldEightyCharacters) {
    // The name has 87 characters; 78 of a and then bc make up the 80 that are kept.
    std::string name = std::string(78, 'a') + "bcdef.def";
    host.typed = {name};
    EXPECT_EQ(run(PREP_CONSOLE, false), 0);
    EXPECT_EQ(host.err, " sorry i can't open " + name.substr(0, 80) + "\n");
    EXPECT_TRUE(host.typed.empty());  // the rest of the long line is no further answer
}

TEST_F(PrepRun, CoordinatesWithoutAtomsGiveTemplateMode) {
    answers(write_temp("remarks.pdb", "REMARK nothing\nEND\n"));
    // This fifth answer is needed because no atoms were found. The blank and the tab in front are
    // skipped, the first word is taken, and eth leads to the dictionary ETH.
    host.typed.push_back(" \teth and more");
    ASSERT_EQ(run(PREP_CONSOLE, false), 1);
    EXPECT_EQ(host.err, " no atoms in input file ? \n");
    EXPECT_NE(host.out.find(" enter the dictionary name >\n"), std::string::npos);
    EXPECT_EQ(read_written(out), read_file(prep_data("expected/template_eth.orq")));
}

// Both show the statements instead; the console program says why on
// standard error and ends unwritten, the windowed one says nothing.
TEST_F(PrepRun, NoOutputFileShowsTheStatements) {
    const std::string name = prep_data("no-such-dir") + "/x.orq";
    const std::string told = " cannot open the output file " + name +
                             ": No such file or directory; the statements are shown here instead\n";
    const struct {
        int variant;
        int ends;
        std::string err;
    } rows[] = {
        {PREP_CONSOLE, PREP_RUN_UNWRITTEN, told},
        {PREP_WINDOWED, PREP_RUN_DONE, ""},
    };
    std::string expected = read_file(prep_data("expected/template_eth.orq"));
    // An empty string is found in any text, so an empty reference would let the search below pass
    // without showing a thing.
    ASSERT_FALSE(expected.empty());
    for (const auto& r : rows) {
        host = prep_test_host{};
        host.typed = {prep_data("atoms.def"), prep_data("dicts"), "", name, "eth"};
        EXPECT_EQ(run(r.variant, false), r.ends) << r.variant;
        EXPECT_NE(host.out.find(expected), std::string::npos) << r.variant;
        EXPECT_EQ(host.err, r.err) << r.variant;
    }
}

// ANISOU records are no atoms, only the first location of an atom is taken,
// and the inserted residue 9A is a residue of its own, numbered on after 9.
TEST_F(PrepRun, CrystalRecords) {
    atom_list eth, pln, amx, later;
    for (const char* n : {"c1", "c2", "h11", "h12", "h13", "h21", "h22", "h23"}) {
        // The size before the insertion is the index, so the names get 900 to 907. Residue 9A
        // follows at 908, residue 10 starts its own block at 1000 and 11 at 1100, which stands
        // after TER and is read in the windowed run alone.
        eth.emplace_back(900 + static_cast<int>(eth.size()), std::string("eth.") + n);
        later.emplace_back(1100 + static_cast<int>(later.size()), std::string("eth.") + n);
    }
    for (const char* n : {"c1", "c2", "h1", "h2", "h3", "o1"}) {
        pln.emplace_back(908 + static_cast<int>(pln.size()), std::string("pln.") + n);
    }
    for (const char* n : {"c1", "h1", "h2", "h3", "c2", "o1", "n1", "n2", "hn"}) {
        amx.emplace_back(1000 + static_cast<int>(amx.size()), std::string("amx.") + n);
    }
    atom_list console = eth;
    console.insert(console.end(), pln.begin(), pln.end());
    console.insert(console.end(), amx.begin(), amx.end());
    atom_list windowed = console;  // the windowed run reads on after TER
    windowed.insert(windowed.end(), later.begin(), later.end());
    const std::string inserted =
        " residue 9A has no serial block of its own (residue 9 holds 900 to 999): its atoms follow on from serial 908\n";
    struct row {
        int variant;
        atom_list atoms;
    } cases[] = {{PREP_CONSOLE, console}, {PREP_WINDOWED, windowed}};
    // The windowed row has to stay last: the check after the loop reads the output it left in
    // host.
    for (const row& c : cases) {
        host = prep_test_host();
        answers(prep_data("real.pdb"));
        ASSERT_EQ(run(c.variant, false), PREP_RUN_DONE) << c.variant;
        std::string written = read_file(out);
        EXPECT_EQ(atoms_of(written), c.atoms) << c.variant;
        // The first location seen: A for C2, B for H11.
        EXPECT_NE(written.find("atom 1.540000 0.000000 0.000000 901 eth.c2 "), std::string::npos) << c.variant;
        EXPECT_NE(written.find("atom -0.363000 1.027000 0.000000 902 eth.h11 "), std::string::npos) << c.variant;
        EXPECT_NE(written.find(" bond 908 909 "), std::string::npos) << c.variant;  // 9A has its bonds
        EXPECT_NE(host.err.find(inserted), std::string::npos) << c.variant;
        EXPECT_EQ(host.err.find("Serious Warning"), std::string::npos) << c.variant;
    }
    // The windowed run shows the records between atoms, ANISOU among them.
    EXPECT_NE(host.out.find("ANISOU   10  C1  PLN     9A    1574"), std::string::npos);
}

// A residue that follows another of its number must end inside the block of
// 100 serials; one that would run into the next number's serials is left out.
TEST_F(PrepRun, InsertedResiduesShareTheBlock) {
    std::string pdb;
    auto add = [&](int res, char icode, int n) {
        for (int k = 0; k < n; ++k) {
            char line[96];
            std::snprintf(line, sizeof line, "ATOM  %5d  X%-2d QQQ  %4d%c   %8.3f%8.3f%8.3f  1.00  0.00\n", k + 1,
                          k + 1, res, icode, 1.0 + k, 2.0, 3.0);
            pdb += line;
        }
    };
    // Residue 9 takes 900 to 989 and 9A the eight from 990 to 997. 9B would need 998 to 1002 and
    // so run into residue 10, whose block starts at 1000; it is dropped whole, not cut after 999.
    // That leaves 90 + 8 + 1 atoms.
    add(9, ' ', 90);
    add(9, 'A', 8);
    add(9, 'B', 5);
    add(10, ' ', 1);
    answers(write_temp("inserted.pdb", pdb));
    ASSERT_EQ(run(PREP_CONSOLE, false), PREP_RUN_DONE);
    atom_list atoms = atoms_of(read_file(out));
    ASSERT_EQ(atoms.size(), 90u + 8u + 1u);
    EXPECT_EQ(atoms[89], (atom_list::value_type{989, "qqq.x90"}));
    EXPECT_EQ(atoms[90], (atom_list::value_type{990, "qqq.x1"}));
    EXPECT_EQ(atoms[97], (atom_list::value_type{997, "qqq.x8"}));
    EXPECT_EQ(atoms[98], (atom_list::value_type{1000, "qqq.x1"}));
    const std::string missing = " dictionary " + prep_data("dicts") + "/QQQ not found \n";
    // The dictionary is looked for before the room is checked, so 9B too has its not found line
    // ahead of the refusal.
    EXPECT_EQ(
        host.err,
        missing +
            " residue 9A has no serial block of its own (residue 9 holds 900 to 999): its atoms follow on from"
            " serial 990\n" +
            missing +
            " residue 9B has no serial block of its own (residue 9 holds 900 to 999): its atoms follow on from"
            " serial 998\n" +
            missing + " residue 9B does not fit after residue 9 in the serials 900 to 999: not written\n" +
            missing);
}

#ifdef __linux__
// Every write to /dev/full fails: the run says so with the system's reason.
TEST_F(PrepRun, OutputThatCannotBeWritten) {
    const std::string failed = " cannot write the output file /dev/full: No space left on device\n";
    // In the third row the atom statement is out before the missing bond count stops the run, so
    // both complaints appear and the stop decides the result. In the last row the dictionary ends
    // before any statement, and an output that got no text is not reported as a failure.
    struct row {
        int variant;
        std::string dict;  // contents of the dictionary ETH
        int result;
        std::string err;
    } cases[] = {
        {PREP_CONSOLE, read_file(prep_data("dicts/ETH")), PREP_RUN_UNWRITTEN, failed},
        {PREP_WINDOWED, read_file(prep_data("dicts/ETH")), PREP_RUN_UNWRITTEN, failed},
        {PREP_CONSOLE, "1\nname eth.c1 type cx4\n", PREP_RUN_STOPPED, "BAD DICTIONARY ETH\n" + failed},
        {PREP_CONSOLE, "", PREP_RUN_STOPPED, "BAD DICTIONARY ETH\n"},  // nothing was written
    };
    for (const row& c : cases) {
        host = prep_test_host();
        std::string dir = temp_dir();
        write_temp("ETH", c.dict);
        host.typed = {prep_data("atoms.def"), dir, "", "/dev/full", "eth"};
        EXPECT_EQ(run(c.variant, false), c.result) << c.variant;
        EXPECT_EQ(host.err, c.err) << c.variant;
        EXPECT_EQ(host.out.find("Program finished"), std::string::npos) << c.variant;
    }
}
#endif

// The dictionary is read as an atom count, the atom lines, a bond count, the bonds, an angle count
// and the angles. The rows break off at successive places, up to 3 bonds announced with one given
// and 2 angles with none. A missing count is a bad dictionary, a missing bond or angle line the
// end of file error.
TEST_F(PrepRun, FatalStops) {
    struct row {
        std::string name;
        std::string atoms;
        std::string dict;  // contents of the dictionary ETH
        std::string message;
    };
    const row cases[] = {
        {"no atom file", "missing.def", "", " sorry i can't open missing.def\n"},
        {"empty dictionary", "", "", "BAD DICTIONARY ETH\n"},
        {"no bond count", "", "1\nname eth.c1 type cx4\n", "BAD DICTIONARY ETH\n"},
        {"count is no number", "", "many\n", "BAD DICTIONARY ETH\n"},
        {"bond section ends", "", "1\nname eth.c1 type cx4\n3\neth.c1 eth.c2 1\n",
         " FATAL error, end of file in a dictionary "},
        {"angle section ends", "", "1\nname eth.c1 type cx4\n0\n2\n",
         " FATAL error, end of file in a dictionary "},
    };
    for (const row& c : cases) {
        host = prep_test_host();
        std::string dir = temp_dir();
        write_temp("ETH", c.dict);
        std::string atoms = c.atoms.empty() ? prep_data("atoms.def") : c.atoms;
        host.typed = {atoms, dir, "", out, "eth"};
        EXPECT_EQ(run(PREP_CONSOLE, false), 0) << c.name;
        // Just the tail of the messages is compared, so a row may print others earlier. min keeps
        // the start from going below zero, which would wrap round in an unsigned size, when the
        // text is shorter than the message.
        EXPECT_EQ(host.err.substr(host.err.size() - std::min(host.err.size(), c.message.size())), c.message)
            << c.name << ": " << host.err;
    }
}

}  // namespace
