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

using Atoms = std::vector<std::pair<int, std::string>>;

// Serial and label of every atom statement of a command file.
Atoms atoms_of(const std::string& text) {
  Atoms atoms;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, x, y, z, label;
    int serial;
    // A statement that lacks one of these fields, or has no integer in the serial's place, makes
    // the extraction fail and is skipped. The coordinates are read as plain words, since the tests
    // here do not look at their values.
    if (words >> key >> x >> y >> z >> serial >> label && key == "atom") atoms.emplace_back(serial, label);
  }
  return atoms;
}

// Each test fills the scripted answers, calls run, and then checks the result, the messages in
// host.out and host.err, and the written command file. A result of 1 means the run finished, 0
// that it stopped on a fatal error.
class PrepRun : public ::testing::Test {
 protected:
  void TearDown() override { test_host_remove(); }

  // The host is installed here and not in a SetUp, because the variant and the use of dialogs
  // differ between tests, and sometimes within one. Answers have to be in place before the call,
  // as the run consumes them.
  int run(int variant, bool dialogs) {
    test_host_install(host, variant, dialogs);
    return preorva_main();
  }
  // The four typed answers of a run with coordinates.
  void answers(const std::string& coords, const std::string& dir = prep_data("dicts")) {
    // The list is in the order of the questions: atom definitions, dictionary directory,
    // coordinates, output. It replaces whatever was there, so chain offsets must be pushed after
    // this call.
    host.typed = {prep_data("atoms.def"), dir, coords, out};
  }

  TestHost host;
  std::string out = write_temp("o.orq", "");
};

TEST_F(PrepRun, WindowedRunWithChainsAndRecordsBetweenAtoms) {
  answers(prep_data("mol.pdb"));
  host.typed.push_back("0");   // offset of chain A
  host.typed.push_back("10");  // offset of chain B
  ASSERT_EQ(run(PREP_WINDOWED, false), 1);
  // An answer left over would mean that a question was not asked.
  EXPECT_TRUE(host.typed.empty());
  EXPECT_EQ(read_written(out), read_file(prep_data("expected/windowed_mol.orq")));
  EXPECT_EQ(host.text, read_file(prep_data("expected/windowed_mol.txt")));
}

// The serial is (residue number + chain offset) * 100 + index within the residue. The index runs
// on when the chain changes: H11 is the third atom of residue 5, so with offset 20 it becomes 25 *
// 100 + 2 = 2502. The last residue reported for chain A is 5, without the offset of 10.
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
  Atoms atoms = atoms_of(read_file(out));
  ASSERT_GE(atoms.size(), 9u);
  // Residue 5: C1 and C2 of chain A (offset 10), H11 of chain B in the same
  // residue with the new offset 20; then the dictionary's other atoms.
  EXPECT_EQ(atoms[0], (Atoms::value_type{1500, "eth.c1"}));
  EXPECT_EQ(atoms[1], (Atoms::value_type{1501, "eth.c2"}));
  EXPECT_EQ(atoms[2], (Atoms::value_type{2502, "eth.h11"}));
  EXPECT_EQ(atoms[3], (Atoms::value_type{2503, "eth.h12"}));
  // Residue 5 fills eight places with the dictionary's atoms, so entry 8 opens residue 6: (6 + 20)
  // * 100 = 2600.
  EXPECT_EQ(atoms[8], (Atoms::value_type{2600, "eth.c1"}));
}

TEST_F(PrepRun, NoNumberKeepsTheOffset) {
  answers(prep_data("chain_mid.pdb"));
  host.typed.push_back("7");
  host.typed.push_back("none");
  ASSERT_EQ(run(PREP_WINDOWED, false), 1);
  Atoms atoms = atoms_of(read_file(out));
  // The offset 7 of chain A still holds in chain B: (5 + 7) * 100 + 2 = 1202. Had the answer reset
  // it to 0, this would be 502.
  EXPECT_EQ(atoms[2].first, 1202);
}

// The tables hold 300 atoms, so the first piece runs from serial 700 to 999, and the index starts
// again at 0 for the second.
TEST_F(PrepRun, AResidueLargerThanTheTablesIsWrittenInPieces) {
  answers(prep_data("big.pdb"));
  ASSERT_EQ(run(PREP_WINDOWED, false), 1);
  Atoms atoms = atoms_of(read_file(out));
  ASSERT_EQ(atoms.size(), 302u);
  EXPECT_EQ(atoms[0], (Atoms::value_type{700, "big.c1"}));
  EXPECT_EQ(atoms[299], (Atoms::value_type{999, "big.c300"}));
  EXPECT_EQ(atoms[300], (Atoms::value_type{700, "big.c1"}));
  EXPECT_EQ(atoms[301], (Atoms::value_type{701, "big.c301"}));
  std::string missing = " dictionary " + prep_data("dicts") + "\\BIG not found \n";
  // The dictionary is looked up once for each piece, hence the same message twice. A missing
  // dictionary is reported but does not stop the run, and the atoms are written all the same.
  EXPECT_EQ(host.err, missing + missing);
}

TEST_F(PrepRun, ExactlyAFullTableIsOnePiece) {
  std::string pdb = read_file(prep_data("big.pdb"));
  size_t cut = pdb.find("HETATM  301");
  // If the record were not found, substr would silently return the whole file and the test would
  // no longer be about a table that is exactly full.
  ASSERT_NE(cut, std::string::npos);
  answers(write_temp("big300.pdb", pdb.substr(0, cut)));
  ASSERT_EQ(run(PREP_WINDOWED, false), 1);
  EXPECT_EQ(atoms_of(read_file(out)).size(), 300u);
}

TEST_F(PrepRun, DialogsGiveTheFilesAndTheDirectory) {
  // For the second question only the directory of the picked file counts, so whatever.dic need not
  // exist.
  host.dialogs = {prep_data("atoms.def"), prep_data("dicts") + "\\whatever.dic", prep_data("chain_mid.pdb"), out};
  host.typed = {"0", "0"};
  ASSERT_EQ(run(PREP_WINDOWED, true), 1);
  EXPECT_EQ(host.titles, (std::vector<std::string>{"The atom definition file", "Find me a template",
                                                   "Find me the input coordinates", "Output ORVA file"}));
  EXPECT_EQ(host.starts[1], prep_data("atoms.def"));  // the directory question starts at the first file
  EXPECT_EQ(atoms_of(read_file(out)).size(), 8u + 8u);
  EXPECT_EQ(host.out.find(" atom definition file:>"), std::string::npos);  // nothing was typed
  // The text must stand at the very end of the output: its last occurrence has to start exactly
  // its own length before the end.
  EXPECT_EQ(host.out.rfind(" Program finished. exit from the menu bar\n"),
            host.out.size() - std::string(" Program finished. exit from the menu bar\n").size());
}

TEST_F(PrepRun, TemplateFromTheTemplateDialog) {
  // The coordinate dialog is cancelled and no file typed: template mode; the
  // picked template ala.dic would name ALA, here eth.dic names ETH.
  host.dialogs = {prep_data("atoms.def"), prep_data("dicts") + "\\x", "", out, "C:\\somewhere\\eth.dic"};
  // An empty dialog result counts as cancelled and leads to the typed question, and the empty
  // answer to that one means no coordinates. Only the base name of the picked template is used;
  // the dictionary itself comes from the directory given earlier.
  host.typed = {""};
  ASSERT_EQ(run(PREP_WINDOWED, true), 1);
  EXPECT_NE(host.out.find(" atom input coordinate file:<cr> if none:>\n"), std::string::npos);
  EXPECT_EQ(host.titles.back(), "Find me the template");
  EXPECT_EQ(read_written(out), read_file(prep_data("expected/template_eth.orq")));
  EXPECT_EQ(host.err, "");
}

TEST_F(PrepRun, EmptyDirectoryIsTheCurrentOne) {
  answers(prep_data("chain_mid.pdb"), "");
  host.typed.push_back("0");
  host.typed.push_back("0");
  ASSERT_EQ(run(PREP_WINDOWED, false), 1);
  // The separator follows the variant, a backslash when windowed and a slash on the console. The
  // message comes twice because the coordinates hold two residues.
  EXPECT_EQ(host.err, " dictionary .\\ETH not found \n dictionary .\\ETH not found \n");

  // The messages and answers of the first run must go before the second. The console asks for no
  // offsets, so four answers are enough.
  host = TestHost();
  answers(prep_data("chain_mid.pdb"), "");
  ASSERT_EQ(run(PREP_CONSOLE, false), 1);
  EXPECT_EQ(host.err, " dictionary ./ETH not found \n dictionary ./ETH not found \n");
}

// Blanks before an answer, words after it and a carriage return at its end are all dropped, and a
// directory may end in a slash.
TEST_F(PrepRun, TypedAnswersTakeTheirFirstWord) {
  host.typed = {"   " + prep_data("atoms.def") + " more words", prep_data("dicts") + "/ trailing",
                prep_data("chain_mid.pdb") + "\r", out + " "};
  ASSERT_EQ(run(PREP_CONSOLE, false), 1);
  // The console has no chains: serial = residue number times 100 + index.
  Atoms atoms = atoms_of(read_file(out));
  ASSERT_EQ(atoms.size(), 16u);
  EXPECT_EQ(atoms[2], (Atoms::value_type{502, "eth.h11"}));
  EXPECT_EQ(atoms[8], (Atoms::value_type{600, "eth.c1"}));
  EXPECT_EQ(host.out,
            " atom definition file:>\n Residue dictionary directory:>\n"
            " atom input coordinate file:>\n ORVA file:>\n");
}

TEST_F(PrepRun, FileAnswersHoldEightyCharacters) {
  // The name has 87 characters, so the cut at 80 leaves the 78 letters a followed by "bc".
  std::string name = std::string(78, 'a') + "bcdef.def";
  host.typed = {name};
  EXPECT_EQ(run(PREP_CONSOLE, false), 0);
  EXPECT_EQ(host.err, " sorry i can't open " + name.substr(0, 80) + "\n");
  EXPECT_TRUE(host.typed.empty());  // the rest of the long line is no further answer
}

// A coordinate file without atoms is reported but is not fatal: the run asks for a dictionary name
// and goes on as if no file had been given. The typed eth is turned into the capitals of the file
// name ETH.
TEST_F(PrepRun, CoordinatesWithoutAtomsGiveTemplateMode) {
  answers(write_temp("remarks.pdb", "REMARK nothing\nEND\n"));
  host.typed.push_back(" \teth and more");
  ASSERT_EQ(run(PREP_CONSOLE, false), 1);
  EXPECT_EQ(host.err, " no atoms in input file ? \n");
  EXPECT_NE(host.out.find(" enter the dictionary name >\n"), std::string::npos);
  EXPECT_EQ(read_written(out), read_file(prep_data("expected/template_eth.orq")));
}

TEST_F(PrepRun, NoOutputFileShowsTheStatements) {
  host.typed = {prep_data("atoms.def"), prep_data("dicts"), "", prep_data("no-such-dir") + "/x.orq", "eth"};
  ASSERT_EQ(run(PREP_CONSOLE, false), 1);
  std::string expected = read_file(prep_data("expected/template_eth.orq"));
  // Searching for an empty string succeeds anywhere, so an empty expected file would make the
  // check below meaningless.
  ASSERT_FALSE(expected.empty());
  EXPECT_NE(host.out.find(expected), std::string::npos);
}

TEST_F(PrepRun, FatalStops) {
  struct Case {
    std::string name;
    std::string atoms;
    std::string dict;  // contents of the dictionary ETH
    std::string message;
  };
  // A dictionary gives a count before each section: atoms, then bonds, then angles. A count that
  // is missing or no number makes the dictionary bad, while a section shorter than its count ends
  // in the end of file error. In the last row there is one atom, no bond, and two angles that do
  // not follow.
  const Case cases[] = {
      {"no atom file", "missing.def", "", " sorry i can't open missing.def\n"},
      {"empty dictionary", "", "", "BAD DICTIONARY ETH\n"},
      {"no bond count", "", "1\nname eth.c1 type cx4\n", "BAD DICTIONARY ETH\n"},
      {"count is no number", "", "many\n", "BAD DICTIONARY ETH\n"},
      {"bond section ends", "", "1\nname eth.c1 type cx4\n3\neth.c1 eth.c2 1\n",
       " FATAL error, end of file in a dictionary "},
      {"angle section ends", "", "1\nname eth.c1 type cx4\n0\n2\n", " FATAL error, end of file in a dictionary "},
  };
  for (const Case& c : cases) {
    // A run that stops early leaves answers unused, and these would otherwise be taken by the next
    // row.
    host = TestHost();
    std::string dir = temp_dir();
    write_temp("ETH", c.dict);
    std::string atoms = c.atoms.empty() ? prep_data("atoms.def") : c.atoms;
    // The empty third answer means no coordinates, so eth is the dictionary name and leads to the
    // file written above.
    host.typed = {atoms, dir, "", out, "eth"};
    EXPECT_EQ(run(PREP_CONSOLE, false), 0) << c.name;
    // Just the end of the error text is compared, since warnings may come before the fatal
    // message. The min keeps the unsigned subtraction from wrapping when the text is shorter than
    // the message.
    EXPECT_EQ(host.err.substr(host.err.size() - std::min(host.err.size(), c.message.size())), c.message)
        << c.name << ": " << host.err;
  }
}

}  // namespace
