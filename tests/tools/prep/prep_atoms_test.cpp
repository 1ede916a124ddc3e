// Atom kinds, dictionary atoms and the atom statements.
#include "host/temp_file.h"
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "prep.h"
#include "prep_test_host.h"

namespace {

// Follows one residue from its kind table to its written statements. SetUp loads the three kinds
// below through prep_read_kinds; a test may then place coordinate atoms, let read_atoms match
// dictionary lines to them and to the kinds, and take the statements of write_atoms back as text.
// These steps share the one PREP in p, and messages collect in host.err. The kinds must be loaded
// before a dictionary is read, because an unknown type is fatal.
const char* kinds_text =
    "c_3 0.75 109.5 0.1 120.0 3.8 0.1 1.9 5.3 5.0 12.0 0.0 2.1 1.0\n"
    "n_r 0.700 120.0 0.0 0.0 3.6 0.07 2.0 6.9 6.0 14.0 -0.2 -1.0 1.5\n"
    "h_ 0.35 180.0 0.0 0.0 2.9 0.04 0.7 0.0 7.0 1.0 0.05 0.0 0.0\n";

class PrepAtoms : public ::testing::Test {
protected:
    void SetUp() override {
        test_host_install(host, PREP_CONSOLE, false);
        p = std::make_unique<PREP>();
        prep_reset_residue(*p);
        p->resname = "ALA";
        FILE* f = text_stream(kinds_text);
        ASSERT_EQ(prep_read_kinds(*p, f), 1);
        std::fclose(f);
    }
    void TearDown() override { test_host_remove(); }

    // An atom of the coordinates, as the residue loop leaves it.
    void coord_atom(const char* label, int serial, float x = 1.0f) {
        int i = p->inres++;
        std::snprintf(p->name[i], PREP_LABEL, "%s", label);
        p->serial[i] = serial;
        p->x[i] = x;
        p->defined[i] = 0;
    }
    // n is the count of atom lines to read: further lines stay unread and too few are an error.
    // The result is 1 for success and 0 for a fatal dictionary.
    int read(const std::string& dict, int n) {
        FILE* f = text_stream(dict);
        int ok = read_atoms(*p, f, n);
        std::fclose(f);
        return ok;
    }
    std::string written() {
        FILE* f = orva_tmpfile();
        write_atoms(*p, f);
        std::rewind(f);
        std::string all;
        int c;
        while ((c = std::fgetc(f)) != EOF) all.push_back(static_cast<char>(c));
        std::fclose(f);
        return all;
    }
    int find(const char* label) {
        for (int i = 0; i < p->inres; ++i) {
            if (std::string(p->name[i]) == label) return i;
        }
        return -1;
    }

    prep_test_host host;
    std::unique_ptr<PREP> p;
};

// The numbers follow the name as r, theta, dr, dtheta, sigma, emin, Z, X, jaa, mass, charge, V and
// U. sigma and emin are checked through a and b.
TEST_F(PrepAtoms, KindsTakeTheirFieldsAndDeriveAB) {
    ASSERT_EQ(p->inkinds, 3);
    const ATOMDATA& c = p->kinds[0];
    EXPECT_STREQ(c.type, "c_3");
    EXPECT_FLOAT_EQ(c.r, 0.75f);
    EXPECT_FLOAT_EQ(c.theta, 109.5f);
    EXPECT_FLOAT_EQ(c.dr, 0.1f);
    EXPECT_FLOAT_EQ(c.dtheta, 120.0f);
    EXPECT_FLOAT_EQ(c.Z, 1.9f);
    EXPECT_FLOAT_EQ(c.X, 5.3f);
    EXPECT_FLOAT_EQ(c.jaa, 5.0f);
    EXPECT_FLOAT_EQ(c.mass, 12.0f);
    EXPECT_FLOAT_EQ(c.charge, 0.0f);
    EXPECT_FLOAT_EQ(c.V, 2.1f);
    EXPECT_FLOAT_EQ(c.U, 1.0f);
    // sigma 3.8, emin 0.1: sigma^6 = 3010.936; a = sqrt(2 emin sigma^6), b = sqrt(emin) sigma^6.
    EXPECT_NEAR(c.a, 24.539503, 2e-5);
    EXPECT_NEAR(c.b, 952.1416, 2e-3);
    EXPECT_FLOAT_EQ(p->kinds[1].charge, -0.2f);
    EXPECT_FLOAT_EQ(p->kinds[1].V, -1.0f);
}

// Five lines give five kinds, the blank one included, and fields a line lacks are 0. With sigma 2
// the sixth power is 64, so emin 0.5 gives a = sqrt(64) = 8 and b = sqrt(2048), about 45.25. A
// carriage return at the end must not spoil the last number.
TEST_F(PrepAtoms, OddDefinitionLines) {
    FILE* f = text_stream(
        "\n"
        "short 0.5 100\n"
        "averylongkindname 1 2 3 4 2.0 0.5 1 1 1 1 1 1 1\r\n"
        "neg 1 2 3 4 2.0 -0.5 1 1 1 1 1 1 1\n"
        "last 1 2 3 4 2.0 0.5 1 1 1 1 1 1 7.5\r\n");
    ASSERT_EQ(prep_read_kinds(*p, f), 1);
    std::fclose(f);
    ASSERT_EQ(p->inkinds, 5);
    EXPECT_STREQ(p->kinds[0].type, "");  // a blank line is a kind that no atom names
    EXPECT_STREQ(p->kinds[1].type, "short");
    EXPECT_FLOAT_EQ(p->kinds[1].r, 0.5f);
    EXPECT_FLOAT_EQ(p->kinds[1].theta, 100.0f);
    EXPECT_EQ(p->kinds[1].a, 0.0f);  // no sigma and emin: no van der Waals coefficients
    EXPECT_EQ(p->kinds[1].b, 0.0f);
    EXPECT_EQ(p->kinds[1].U, 0.0f);
    EXPECT_STREQ(p->kinds[2].type, "averylon");  // kind names are cut to 8 characters
    EXPECT_NEAR(p->kinds[2].a, std::sqrt(2.0 * 0.5 * 64.0), 1e-5);
    EXPECT_NEAR(p->kinds[2].b, std::sqrt(0.5 * 64.0 * 64.0), 1e-4);
    // A negative emin has no square root: warned, and a and b stay 0 (no nan is written).
    EXPECT_EQ(p->kinds[3].a, 0.0f);
    EXPECT_EQ(p->kinds[3].b, 0.0f);
    EXPECT_EQ(host.err, " warning - kind neg: sigma and emin give no finite a and b, both 0\n");
    EXPECT_FLOAT_EQ(p->kinds[4].U, 7.5f);
}

TEST_F(PrepAtoms, AtMostAHundredKinds) {
    std::string lines;
    for (int i = 0; i < 100; ++i)
        lines.append("k").append(std::to_string(i)).append(" 1 2 3 4 2.0 0.5 1 1 1 1 1 1 1\n");
    FILE* f = text_stream(lines);
    EXPECT_EQ(prep_read_kinds(*p, f), 1);
    std::fclose(f);
    // The three kinds of SetUp are gone: a new reading starts the table again, otherwise the count
    // would be 103.
    EXPECT_EQ(p->inkinds, 100);
    EXPECT_EQ(host.err, "");

    f = text_stream(lines + "\n");  // the 101st line, blank or not, is one too many
    EXPECT_EQ(prep_read_kinds(*p, f), 0);
    std::fclose(f);
    EXPECT_EQ(host.err, " too many kinds of atoms in dictionary\n");
}

// Five lines name four atoms, since ala.n comes twice. Commas separate like blanks and upper case
// is folded, so the first line reaches ala.ca and c_3. A usable value on the line replaces the
// kind's, and the rest is copied from the kind.
TEST_F(PrepAtoms, DictionaryNamesKindsAndOverrides) {
    coord_atom("ala.n", 500);
    coord_atom("ala.ca", 501);
    coord_atom("ala.c", 502);
    coord_atom("ala.o", 503);
    ASSERT_EQ(read("Name, ALA.CA, Type, C_3, Charge, 0.1\n"
                   "name ala.n type n_r sigma 3.0\n"
                   "name ala.c type c_3 sigma 3.0 e 0.2 a 5\n"
                   "name ala.hx type h_\n"
                   "name ala.n type n_r mass 15 charge x\n",
                   5),
              1);
    const ATOMDATA& c3 = p->kinds[0];
    const ATOMDATA& nr = p->kinds[1];

    int ca = find("ala.ca");
    EXPECT_EQ(p->mykind[ca], 0);
    EXPECT_FLOAT_EQ(p->q[ca], 0.1f);
    EXPECT_EQ(p->a[ca], c3.a);
    EXPECT_EQ(p->mass[ca], 12.0f);

    // sigma without e changes nothing; the second line of ala.n wins, its
    // charge is no number and stays the kind's.
    int n = find("ala.n");
    EXPECT_EQ(p->mykind[n], 1);
    EXPECT_EQ(p->a[n], nr.a);
    EXPECT_EQ(p->b[n], nr.b);
    EXPECT_FLOAT_EQ(p->mass[n], 15.0f);
    EXPECT_FLOAT_EQ(p->q[n], -0.2f);

    // sigma and e replace a and b (b = sqrt(4 e sigma^12)); an explicit a wins.
    int c = find("ala.c");
    EXPECT_FLOAT_EQ(p->a[c], 5.0f);
    // 3.0 to the sixth is 729. The factor 4 stands here and not in the kind table, so an e of 0.2
    // weighs as an emin of 0.8 would there: b is about 652.
    EXPECT_NEAR(p->b[c], std::sqrt(0.8) * 729.0, 1e-3);

    // A dictionary atom the coordinates lack follows the residue's last atom.
    int hx = find("ala.hx");
    EXPECT_EQ(hx, 4);
    EXPECT_EQ(p->inres, 5);
    EXPECT_EQ(p->serial[hx], 504);
    EXPECT_EQ(p->defined[hx], -1);
    EXPECT_EQ(p->x[hx], 0.0f);

    EXPECT_EQ(host.err,
              "Serious Warning atom ala.o in coordinates but not dictionary \n"
              "Mild Warning atom ala.hx in dictionary but not coordinates \n");
}

// The dictionary line goes to slot 0; slot 1 keeps -1, the mark for no kind, and is reported as if
// the dictionary did not know it.
TEST_F(PrepAtoms, OnlyTheFirstOfTwoEqualLabelsIsNamed) {
    coord_atom("ala.cb", 500);
    coord_atom("ala.cb", 501);
    ASSERT_EQ(read("name ala.cb type c_3\n", 1), 1);
    EXPECT_EQ(p->mykind[0], 0);
    EXPECT_EQ(p->mykind[1], -1);
    EXPECT_EQ(host.err, "Serious Warning atom ala.cb in coordinates but not dictionary \n");
}

// With no coordinates the dictionary supplies all the atoms, so their absence from the coordinates
// is not reported, and numbering starts at 1 as there is no last serial to follow.
TEST_F(PrepAtoms, TemplateAtomsNumberFromOneWithoutWarnings) {
    p->template_mode = 1;
    ASSERT_EQ(read("name ala.n type n_r\nname ala.ca type c_3\nname ala.h type h_\n", 3), 1);
    ASSERT_EQ(p->inres, 3);
    EXPECT_EQ(p->serial[0], 1);
    EXPECT_EQ(p->serial[1], 2);
    EXPECT_EQ(p->serial[2], 3);
    EXPECT_EQ(host.err, "");
}

TEST_F(PrepAtoms, FatalDictionaries) {
    struct row {
        std::string dict;
        int n;
        std::string message;
    };
    const row cases[] = {
        {"name ala.n\n", 1, " corrupt dictionary  name and type fields required\n"},
        {"type c_3 mass 3\n", 1, " corrupt dictionary  name and type fields required\n"},
        {"name ala.n type c_3\n", 2, " corrupt dictionary - not enough atoms \n"},
        {"name ALA.N type C_3x\n", 1, "atom ala.n kind c_3x is undefined\n sorry - must exit "},
        {"name ala.n type\n", 1, "atom ala.n kind  is undefined\n sorry - must exit "},
    };
    for (const row& c : cases) {
        host.err.clear();
        prep_reset_residue(*p);
        EXPECT_EQ(read(c.dict, c.n), 0) << c.dict;
        // The whole text is compared. ala.n is not among the coordinates, yet no mild warning may
        // appear, so the stop has to come before such warnings are given.
        EXPECT_EQ(host.err, c.message) << c.dict;
    }
}

TEST_F(PrepAtoms, ADictionaryCannotGrowTheResiduePastItsTable) {
    std::string dict;
    for (int i = 0; i < 301; ++i) dict.append("name ala.a").append(std::to_string(i)).append(" type h_\n");
    // Reading 300 of the 301 lines fills the table exactly. Asked for the last one too, the reader
    // fails with the count still at 300.
    EXPECT_EQ(read(dict, 300), 1);
    EXPECT_EQ(p->inres, 300);
    prep_reset_residue(*p);
    host.err.clear();
    EXPECT_EQ(read(dict, 301), 0);
    EXPECT_EQ(p->inres, 300);
    EXPECT_EQ(host.err, " too many atoms in residue ALA, at most 300\n");
}

TEST_F(PrepAtoms, AtomAndMomparStatements) {
    coord_atom("ala.ca", 501, 1.5f);
    coord_atom("ala.x", 502, -2.25f);  // not in the dictionary: no kind, no mompar
    ASSERT_EQ(read("name ala.ca type c_3 charge 0.1\nname ala.h type h_\n", 2), 1);
    // After the label come charge, a, b and mass. An atom without a kind gets 0, 0, 0 and 1. For
    // ala.h, sigma 2.9 to the sixth is 594.823, so b = sqrt(0.04) * 594.823 = 118.965; its X of 0
    // keeps it without a mompar line.
    EXPECT_EQ(written(),
              "atom 1.500000 0.000000 0.000000 501 ala.ca 0.100000 24.539503 952.141602 12.000000 ; \n"
              "mompar 501 5.300000 5.000000 ;\n"
              "atom -2.250000 0.000000 0.000000 502 ala.x 0.000000 0.000000 0.000000 1.000000 ; \n"
              "atom 0.000000 0.000000 0.000000 503 ala.h 0.050000 6.898252 118.964684 1.000000 ; \n");
}

TEST_F(PrepAtoms, MomparOnlyWithPositiveElectronegativityAndHardness) {
    coord_atom("ala.ca", 501);
    ASSERT_EQ(read("name ala.ca type c_3\n", 1), 1);
    const std::string atom_line =
        "atom 1.000000 0.000000 0.000000 501 ala.ca 0.000000 24.539503 952.141602 12.000000 ; \n";
    struct row {
        float X, jaa;
        const char* mompar;
    };
    const row cases[] = {
        {5.3f, 5.0f, "mompar 501 5.300000 5.000000 ;\n"},
        {5.3f, 0.0f, ""},
        {0.0f, 5.0f, ""},
        {-1.0f, 5.0f, ""},
        {5.3f, -2.0f, ""},
    };
    for (const row& c : cases) {
        // write_atoms takes X and jaa from the kind at the time of writing, so a change made after
        // the dictionary was read still shows, while the atom line stays the same. Both have to be
        // above 0; zero is not enough.
        p->kinds[0].X = c.X;
        p->kinds[0].jaa = c.jaa;
        EXPECT_EQ(written(), atom_line + c.mompar) << c.X << " " << c.jaa;
    }
}

}  // namespace
