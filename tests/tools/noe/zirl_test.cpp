// The NOE restraint generator in process: line reading, atom lines, the pair
// window and the written statements.
#include "host/temp_file.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zirl.h"

namespace {

// Checks the restraint generator from its single steps up to a whole run, with temporary files
// standing in for its streams. Text stored by file_with goes through noe_read_line or
// noe_read_coordinates, atom_line supplies records for noe_parse_atom, and the resulting atoms go
// to noe_distinct_atoms or, through restraints, to noe_write_restraints. What was written is read
// back as one string and compared or searched. The last test hands zirl_run three such streams and
// also looks for the output file on disk. A stream has to be rewound between writing and reading.
FILE* file_with(const std::string& text) {
    FILE* f = orva_tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return f;
}

std::string contents(FILE* f) {
    std::rewind(f);
    std::string s;
    // c is an int so that a byte 0xff stays distinct from EOF; as a char the two could compare
    // equal and cut the text short.
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    return s;
}

// An ATOM record with the name in columns 12-15, the residue number in 22-25
// and x y z from column 30.
std::string atom_line(const char* name, int res, float x, float y, float z, const char* record = "ATOM",
                      char chain = 'A') {
    char line[128];
    // Record, serial and a blank fill columns 0 to 11. Behind the name, a blank, ALA and a blank
    // put the chain at 21, and four blanks after the residue number lead to x at 30, y at 38 and z
    // at 46. The widths are minimums, so a longer value moves what follows it to the right.
    std::snprintf(line, sizeof line, "%-6s%5d %-4s ALA %c%4d    %8.3f%8.3f%8.3f  1.00  0.00", record, 1, name,
                  chain, res, x, y, z);
    return line;
}

std::string restraints(const std::vector<NOE_ATOM>& atoms) {
    FILE* f = orva_tmpfile();
    noe_write_restraints(f, atoms);
    std::string s = contents(f);
    std::fclose(f);
    return s;
}

// A piece ends at a line feed, which is dropped, or after 79 characters, whichever comes first.
// The reader does not look past the 79th, so a line feed just behind it is left for the next call
// and gives an empty line. A carriage return stays in the text.
TEST(ZirlLines, SeventyNineCharactersALine) {
    const std::string most(79, 'x');
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"ab\ncd", {"ab", "cd"}},             // the last line needs no line feed
        {most + "\nz\n", {most, "", "z"}},    // 79 characters, then the line feed alone
        {most + "12345\n", {most, "12345"}},  // a longer line continues as the next
        {most + "x\n", {most, "x"}},          // an 80-column record: its last column alone
        {"ab\r\ncd\n", {"ab\r", "cd"}},
    };
    for (const Case& c : cases) {
        FILE* f = file_with(c.text);
        std::vector<std::string> got;
        // An empty file gives false at once, while a lone line feed first gives one empty line, so
        // an empty string is no sign of the end.
        for (std::string line; noe_read_line(f, line);) got.push_back(line);
        EXPECT_EQ(got, c.lines) << c.text;
        std::fclose(f);
    }
}

// A coordinate of exactly zero drops the atom, minus zero included. Numbers must be finite in a
// float, so 1e40 is refused, and a name may not hold a comma, a semicolon, a control character or
// a byte above 0x7f.
TEST(ZirlAtoms, WhichLinesGiveAtoms) {
    struct Case {
        const char* what;
        std::string line;
        bool kept;
        int res = 0;
        float x = 0, y = 0, z = 0;
        const char* name = "";
    } cases[] = {
        {"atom", atom_line("CA", 7, 1.5f, -2.25f, 10.0f), true, 7, 1.5f, -2.25f, 10.0f, "CA"},
        {"hetatm", atom_line("ZN", 301, 3.0f, 4.0f, 5.0f, "HETATM"), true, 301, 3.0f, 4.0f, 5.0f, "ZN"},
        {"negative residue", atom_line("N", -5, 1.0f, 1.0f, 1.0f), true, -5, 1.0f, 1.0f, 1.0f, "N"},
        {"four-letter name", atom_line("HD21", 3, 1.0f, 2.0f, 3.0f), true, 3, 1.0f, 2.0f, 3.0f, "HD21"},
        {"case kept", atom_line("Ca", 3, 1.0f, 2.0f, 3.0f), true, 3, 1.0f, 2.0f, 3.0f, "Ca"},
        {"long name kept whole", "ATOM      1ABCDEFGHIJK  12       1.000   2.000   3.000", true, 12, 1, 2, 3,
         "ABCDEFGHIJK"},
        {"x zero", atom_line("CA", 7, 0.0f, 2.0f, 3.0f), false},
        {"y zero", atom_line("CA", 7, 1.0f, 0.0f, 3.0f), false},
        {"z minus zero", atom_line("CA", 7, 1.0f, 2.0f, -0.0f), false},
        {"ter", "TER       6      ALA A   3", false},
        {"end", "END", false},
        {"lower case record", "atom      1  CA  ALA A   7       1.500   2.000   3.000", false},
        {"anisou", "ANISOU    1  CA  ALA A   7     2406   1892   1688    -65    154   -104", false},
        {"helix", "HELIX    1   1 ALA A   10  ALA A   20  1                                  11", false},
        {"short", "ATOM      1  CA", false},
        {"ends at column 29", "ATOM      1  CA  ALA A   7     ", false},
        {"no z", "ATOM      1  CA  ALA A   7       1.500   2.000", false},
        {"bad y", "ATOM      1  CA  ALA A   7       1.500     abc   3.000", false},
        {"nan", "ATOM      1  CA  ALA A   7         nan   2.000   3.000", false},
        {"infinite", "ATOM      1  CA  ALA A   7       1.500    -inf   3.000", false},
        {"too big for a float", "ATOM      1  CA  ALA A   7       1.500   2.000    1e40", false},
        {"bad residue", "ATOM      1  CA  ALA A ABCD       1.500   2.000   3.000", false},
        {"residue too big", "ATOM      1  CA  ALA A 99999999999   1.500   2.000   3.000", false},
        {"semicolon in name", "ATOM      1  C;A ALA A   7       1.500   2.000   3.000", false},
        {"comma in name", "ATOM      1  C,A ALA A   7       1.500   2.000   3.000", false},
        {"control character in name",
         "ATOM      1  C\x01"
         "A ALA A   7       1.500   2.000   3.000",
         false},
        {"byte above 0x7f in name", "ATOM      1  C\xc3\xa9 ALA A   7       1.500   2.000   3.000", false},
        {"nul ends the line", std::string("ATOM      1  CA  ALA A   7 \0     1.500   2.000   3.000", 54), false},
    };
    // The last row states its length, 54, because a string built from the bare literal would stop
    // at the nul. The nul sits in column 27, ahead of x, so three readable numbers still stand
    // behind it and must not be used.
    for (const Case& c : cases) {
        NOE_ATOM a{};
        const bool kept = noe_parse_atom(c.line, a);
        EXPECT_EQ(kept, c.kept) << c.what;
        if (!kept || !c.kept) continue;
        EXPECT_EQ(a.myres, c.res) << c.what;
        EXPECT_EQ(a.x, c.x) << c.what;
        EXPECT_EQ(a.y, c.y) << c.what;
        EXPECT_EQ(a.z, c.z) << c.what;
        EXPECT_EQ(a.atype, c.name) << c.what;
    }
}

// The engine finds an atom by residue number and name alone: the first chain
// to use a residue number keeps it, and an atom named twice is taken once.
TEST(ZirlAtoms, DistinctAtomsForTheEngine) {
    // The two rules differ in reach. A residue number taken by chain A shuts out the whole residue
    // of that number in chain B: OXT of B 5 goes although A 5 has no OXT, while B 6 stays. Inside
    // one chain just the repeated name goes, and CA and ca count as the same. A chain that loses
    // two atoms is still reported once, with the first case met.
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<size_t> kept;  // indices into lines
        std::string err;
    } cases[] = {
        {"one chain",
         {atom_line("N", 1, 1, 1, 1), atom_line("CA", 1, 2, 1, 1), atom_line("CA", 2, 3, 1, 1)},
         {0, 1, 2},
         ""},
        {"a later chain repeats a number",
         {atom_line("CA", 5, 1, 1, 1), atom_line("CB", 6, 2, 1, 1, "ATOM", 'B'),
          atom_line("OXT", 5, 3, 1, 1, "ATOM", 'B'), atom_line("CA", 5, 4, 1, 1, "ATOM", 'B'),
          atom_line("N", 7, 5, 1, 1)},
         {0, 1, 4},
         "zirl: chain B repeats residue numbers of chain A (residue 5 first); the engine finds atoms by residue "
         "number and name alone, so the atoms of chain B with those numbers are left out\n"},
        {"the same atom twice, case aside",
         {atom_line("CA", 3, 1, 1, 1), atom_line("ca", 3, 2, 1, 1), atom_line("CA", 3, 3, 1, 1),
          atom_line("CA", 4, 4, 1, 1)},
         {0, 3},
         "zirl: chain A holds atoms more than once (atom ca of residue 3 first); only the first copy of each is "
         "restrained\n"},
        {"blank chains after named ones",
         {atom_line("CA", 8, 1, 1, 1), atom_line("CA", 8, 2, 1, 1, "HETATM", ' '),
          atom_line("CB", 8, 3, 1, 1, "HETATM", ' ')},
         {0},
         "zirl: chain (blank) repeats residue numbers of chain A (residue 8 first); the engine finds atoms by "
         "residue number and name alone, so the atoms of chain (blank) with those numbers are left out\n"},
    };
    for (const Case& c : cases) {
        std::vector<NOE_ATOM> atoms;
        for (const std::string& line : c.lines) {
            NOE_ATOM a{};
            // A refused line stops the test here: a missing atom would shift the ones after it,
            // and the indices in kept would point at the wrong lines.
            ASSERT_TRUE(noe_parse_atom(line, a)) << line;
            atoms.push_back(a);
        }
        FILE* err = orva_tmpfile();
        const std::vector<NOE_ATOM> kept = noe_distinct_atoms(atoms, err);
        EXPECT_EQ(contents(err), c.err) << c.what;
        std::fclose(err);
        ASSERT_EQ(kept.size(), c.kept.size()) << c.what;
        for (size_t k = 0; k < kept.size(); k++) {
            EXPECT_EQ(kept[k].myres, atoms[c.kept[k]].myres) << c.what;
            EXPECT_EQ(kept[k].atype, atoms[c.kept[k]].atype) << c.what;
            // Within a row the lines have different x, so x tells the first copy of an atom from a
            // later one with the same name and number.
            EXPECT_EQ(kept[k].x, atoms[c.kept[k]].x) << c.what;
            EXPECT_EQ(kept[k].chain, atoms[c.kept[k]].chain) << c.what;
        }
    }
}

// Two atoms d apart along one axis: restrained exactly when 4 <= d <= 15.
TEST(ZirlPairs, DistanceWindow) {
    // noel stays empty when the pair lies outside the window. The sixth row moves by 2, 4 and 4,
    // so 4 + 16 + 16 = 36 and the distance is 6; the last row reaches the same 36 with other
    // signs.
    struct Case {
        float x2, y2, z2;
        bool restrained;
        const char* noel;
    } cases[] = {
        {4.9f, 1.0f, 1.0f, false, ""},  // 3.9 A
        {5.0f, 1.0f, 1.0f, true, "noel i j 4.000000 0.000000 0.000000 klow khigh;\n"},
        {16.0f, 1.0f, 1.0f, true, "noel i j 15.000000 0.000000 0.000000 klow khigh;\n"},
        {16.1f, 1.0f, 1.0f, false, ""},  // 15.1 A
        {1.0f, 1.0f, 16.0f, true, "noel i j 15.000000 0.000000 0.000000 klow khigh;\n"},
        {3.0f, 5.0f, 5.0f, true, "noel i j 6.000000 0.000000 0.000000 klow khigh;\n"},  // 2, 4, 4
        {-1.0f, -3.0f, 5.0f, true, "noel i j 6.000000 0.000000 0.000000 klow khigh;\n"},
    };
    for (const Case& c : cases) {
        const std::vector<NOE_ATOM> atoms = {{12, 1.0f, 1.0f, 1.0f, "N"}, {-3, c.x2, c.y2, c.z2, "HD21"}};
        // Both atoms get their serial i line even without a partner, but serial j comes just ahead
        // of a noel that uses it. The second atom has no later atom, so nothing follows its own
        // line.
        const std::string expected = std::string("serial i 12 N;\n") +
                                     (c.restrained ? std::string("serial j -3 HD21;\n") + c.noel : "") +
                                     "serial i -3 HD21;\n";
        EXPECT_EQ(restraints(atoms), expected) << c.x2 << " " << c.y2 << " " << c.z2;
    }
}

TEST(ZirlPairs, EveryLaterAtomInFileOrder) {
    // Three atoms pairwise 5, 10 and 5 A apart: three restraints, each pair once.
    const std::vector<NOE_ATOM> atoms = {
        {1, 1.0f, 1.0f, 1.0f, "A"}, {2, 6.0f, 1.0f, 1.0f, "B"}, {3, 11.0f, 1.0f, 1.0f, "C"}};
    EXPECT_EQ(restraints(atoms),
              "serial i 1 A;\n"
              "serial j 2 B;\n"
              "noel i j 5.000000 0.000000 0.000000 klow khigh;\n"
              "serial j 3 C;\n"
              "noel i j 10.000000 0.000000 0.000000 klow khigh;\n"
              "serial i 2 B;\n"
              "serial j 3 C;\n"
              "noel i j 5.000000 0.000000 0.000000 klow khigh;\n"
              "serial i 3 C;\n");
    EXPECT_EQ(restraints({}), "");
}

// The distance is the square root of the single-precision squared distance.
TEST(ZirlPairs, SinglePrecisionDistance) {
    const NOE_ATOM a{1, 0.1f, 0.2f, 0.3f, "A"}, b{2, 4.4f, 5.5f, 6.6f, "B"};
    const float dx = 0.1f - 4.4f, dy = 0.2f - 5.5f, dz = 0.3f - 6.6f;
    const float dx2 = dx * dx, dy2 = dy * dy, dz2 = dz * dz;
    // x and y are summed before z is added. Float addition is not associative, so another order,
    // or sums held in double, can change the last bits and fail the exact comparison.
    const float xy = dx2 + dy2;
    const float r2 = xy + dz2;
    EXPECT_EQ(noe_distance2(a, b), r2);
    EXPECT_EQ(noe_distance2(b, a), r2);
}

// More atoms than the 800 of a fixed store: all of them are kept.
TEST(ZirlAtoms, NoFixedLimit) {
    std::string text;
    const int n = 900;
    // Neighbours stand 20 A apart, outside the window. From k = 500 on x is 10001.000 or more,
    // nine characters in a field of eight, so y and z move one column right; the test needs the
    // reader to take such records too.
    for (int k = 0; k < n; k++) text += atom_line("CA", k + 1, 1.0f + 20.0f * k, 1.0f, 1.0f) + "\n";
    // One more atom 5 A beyond the last: the only pair in range.
    text += atom_line("CB", n + 1, 1.0f + 20.0f * (n - 1) + 5.0f, 1.0f, 1.0f) + "\n";
    FILE* f = file_with(text);
    const std::vector<NOE_ATOM> atoms = noe_read_coordinates(f);
    std::fclose(f);
    ASSERT_EQ(atoms.size(), static_cast<size_t>(n + 1));
    const std::string out = restraints(atoms);
    EXPECT_NE(out.find("serial i 900 CA;\nserial j 901 CB;\nnoel i j 5.000000"), std::string::npos);
    size_t lines = 0;
    for (char c : out) lines += c == '\n';
    // 901 serial i lines, plus one serial j and one noel.
    EXPECT_EQ(lines, static_cast<size_t>(n + 1 + 2));
}

// Blanks in front are skipped and the word ends at a blank, carriage return or line feed, with its
// case kept. An answer without a word gives an empty string, and a file name that holds a blank is
// cut there.
TEST(ZirlDialogue, AnswerWord) {
    struct Case {
        const char* answer;
        const char* word;
    } cases[] = {
        {"mol.pdb", "mol.pdb"},
        {"   mol.pdb", "mol.pdb"},
        {"mol.pdb other", "mol.pdb"},
        {"mol.pdb\n", "mol.pdb"},
        {"mol.pdb\r", "mol.pdb"},
        {"", ""},
        {"    ", ""},
        {"My File.pdb", "My"},
        {"dir/Mol.PDB ", "dir/Mol.PDB"},
    };
    for (const Case& c : cases) EXPECT_EQ(noe_answer_word(c.answer), c.word) << c.answer;
}

// The whole run in process: prompts, the file written, troubles reported.
TEST(ZirlDialogue, Run) {
    const std::string data = NOE_DATA_DIR;
    const std::string written = "zirl_run_test.orq";
    struct Case {
        std::string answers;
        int status;
        const char* out;
        const char* err;
        bool writes;
    } cases[] = {
        {data + "/nopairs.pdb\n" + written + "\n", 0,
         "Please enter the coordinate file name:\nPlease enter the output file name:\n", "", true},
        {data + "/nothere.pdb\n" + written + "\n", 1, "Please enter the coordinate file name:\n",
         "zirl: cannot open the coordinate file \"" NOE_DATA_DIR "/nothere.pdb\"\n", false},
        {"", 1, "Please enter the coordinate file name:\n", "zirl: cannot open the coordinate file \"\"\n",
         false},
        {data + "/nopairs.pdb\n", 1,
         "Please enter the coordinate file name:\nPlease enter the output file name:\n",
         "zirl: cannot open the output file \"\"\n", false},
        // No atom records: said so, and no empty file left.
        {data + "/noatoms.pdb\n" + written + "\n", 1,
         "Please enter the coordinate file name:\nPlease enter the output file name:\n",
         "zirl: the coordinate file \"" NOE_DATA_DIR
         "/noatoms.pdb\" holds no ATOM or HETATM records: nothing written\n",
         false},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
#ifdef __linux__
    // A directory opens but cannot be read; every write to /dev/full fails.
    all.push_back({data + "\n" + written + "\n", 1,
                   "Please enter the coordinate file name:\nPlease enter the output file name:\n",
                   "zirl: cannot read the coordinate file \"" NOE_DATA_DIR "\"\n", false});
    // writes is false here because the output goes to the device, and the file named by written is
    // not touched.
    all.push_back({data + "/window.pdb\n/dev/full\n", 1,
                   "Please enter the coordinate file name:\nPlease enter the output file name:\n",
                   "zirl: cannot write the output file \"/dev/full\": No space left on device\n", false});
#endif
    // The expected prompts show the order of work: the coordinate file is opened before the output
    // name is asked, so a missing one ends the run after one prompt, while a file that cannot be
    // read or has no atoms is found out after both answers.
    for (const Case& c : all) {
        std::remove(written.c_str());
        FILE* in = file_with(c.answers);
        FILE* out = orva_tmpfile();
        FILE* err = orva_tmpfile();
        EXPECT_EQ(zirl_run(in, out, err), c.status) << c.answers;
        EXPECT_EQ(contents(out), c.out) << c.answers;
        EXPECT_EQ(contents(err), c.err) << c.answers;
        FILE* w = std::fopen(written.c_str(), "r");
        EXPECT_EQ(w != nullptr, c.writes) << c.answers;
        if (w) {
            EXPECT_EQ(contents(w), c.status ? "" : "serial i 12 N;\nserial i 12 CA;\nserial i 12 C;\n");
            std::fclose(w);
        }
        // The run must leave its three streams open: they are read back above and closed here.
        for (FILE* f : {in, out, err}) std::fclose(f);
    }
    std::remove(written.c_str());
}

}  // namespace
