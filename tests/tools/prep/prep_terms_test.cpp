// Bond, angle, abc, hybrid and torsion generation: UFF values against hand
// formulas, the statements written, and the terms that are left out.
#include "host/temp_file.h"
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "prep.h"
#include "prep_terms.h"
#include "prep_test_host.h"

namespace {

enum { TET, PLANAR, HYD, BARE };

class PrepTerms : public ::testing::Test {
protected:
    void SetUp() override {
        test_host_install(host, PREP_CONSOLE, false);
        p = std::make_unique<PREP>();
        prep_reset_residue(*p);
        p->resname = "TST";
        // r, theta, dr, dtheta, a, b, Z, X, jaa, mass, charge, V, U
        kind(TET, "ct", {{}, 0.75f, 109.5f, 0.0f, 0.0f, 0, 0, 1.9f, 5.3f, 5.0f, 12.0f, 0.0f, 2.119f, 2.0f});
        kind(PLANAR, "cr", {{}, 0.72f, 120.0f, 0.0f, 0.0f, 0, 0, 1.9f, 5.2f, 5.0f, 12.0f, 0.0f, -1.0f, 1.25f});
        kind(HYD, "h", {{}, 0.35f, 180.0f, 0.0f, 0.0f, 0, 0, 0.7f, 4.5f, 7.0f, 1.0f, 0.0f, 0.0f, 0.0f});
        kind(BARE, "zz", {{}, 0.7f, 100.0f, 0.1f, 100.0f, 0, 0, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f});
        p->inkinds = 4;
    }
    void TearDown() override { test_host_remove(); }

    void kind(int i, const char* type, ATOMDATA k) {
        std::snprintf(k.type, sizeof k.type, "%s", type);
        p->kinds[i] = k;
    }
    // An atom of the residue with its kind; its serial is 100 + index.
    int atom(const char* label, int kind) {
        int i = p->inres++;
        std::snprintf(p->name[i], PREP_LABEL, "%s", label);
        p->serial[i] = 100 + i;
        p->mykind[i] = kind;
        return i;
    }
    using generator = int (*)(PREP&, FILE*, int, FILE*);
    // Runs one generator on the section lines; returns what it wrote.
    std::string gen(generator g, const std::string& lines, int n, int* ok = nullptr) {
        FILE* dict = text_stream(lines);
        FILE* out = orva_tmpfile();
        int r = g(*p, dict, n, out);
        if (ok) *ok = r;
        std::rewind(out);
        std::string text;
        int c;
        while ((c = std::fgetc(out)) != EOF) text.push_back(static_cast<char>(c));
        std::fclose(dict);
        std::fclose(out);
        return text;
    }
    std::string bonds(const std::string& lines, int n) { return gen(do_bonds, lines, n); }

    prep_test_host host;
    std::unique_ptr<PREP> p;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

TEST_F(PrepTerms, UffRulesFollowTheirFormulas) {
    const ATOMDATA& t = p->kinds[TET];
    const ATOMDATA& h = p->kinds[HYD];
    // Length: r1 + r2 - 0.1332 (r1 + r2) ln n + r1 r2 (sqrt X1 - sqrt X2)^2 / (X1 r1 + X2 r2).
    double rad = t.r + h.r;
    double ren = t.r * h.r * std::pow(std::sqrt(t.X) - std::sqrt(h.X), 2) / (t.X * t.r + h.X * h.r);
    EXPECT_NEAR(uff_bondlength(*p, TET, HYD, 1.5), rad - 0.1332 * rad * std::log(1.5) + ren, 1e-6);
    EXPECT_NEAR(uff_bondlength(*p, TET, HYD, 1.0), rad + ren, 1e-6);
    EXPECT_NEAR(uff_bondlength(*p, TET, TET, 1.0), 2 * t.r, 1e-6);
    // Force constant: 332.06 Z1 Z2 / r^3.
    EXPECT_NEAR(uff_bondforce(*p, TET, HYD, 1.1), 332.06 * t.Z * h.Z / std::pow(1.1, 3), 1e-3);
    // Angle: 0.5 * 664.12 Z1 Z3 (3 (1 - c^2) / rik^2 - c) / rik^3.
    double c = std::cos(t.theta * M_PI / 180.0);
    double rik = std::sqrt(1.5 * 1.5 + 1.1 * 1.1 - 2 * 1.5 * 1.1 * c);
    double k = 0.5 * 664.12 * t.Z * h.Z * (3.0 * (1 - c * c) / (rik * rik) - c) / std::pow(rik, 3);
    EXPECT_NEAR(uff_angleforce(*p, TET, TET, HYD, 1.5, 1.1), k, 1e-4 * k);
}

TEST_F(PrepTerms, UffLogarithmAndRootsInDoublePrecision) {
    // ln n and the square roots of the electronegativities are taken in double
    // precision; held in single precision they move the written value by one in
    // the last place shown.
    kind(BARE, "xa", {{}, 0.36f, 109.5f, 0.0f, 0.0f, 0, 0, 1.0f, 2.11f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f});
    kind(HYD, "xb", {{}, 0.7f, 109.5f, 0.0f, 0.0f, 0, 0, 1.0f, 4.5f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f});
    atom("tst.a", BARE);
    atom("tst.b", HYD);
    // 0.36 + 0.7 + 0.36 0.7 (sqrt 2.11 - sqrt 4.5)^2 / (2.11 0.36 + 4.5 0.7) = 1.0888256
    EXPECT_EQ(bonds("tst.a tst.b 1\n", 1).substr(0, 23), " bond 100 101 1.088826 ");

    // Planar-planar bond of order 3 with U = 1.25 on both sides and one
    // neighbour on each: k = 5 1.25 (1 + 4.18 ln 3) = 34.9512460.
    prep_reset_residue(*p);
    atom("tst.h1", TET);
    atom("tst.p", PLANAR);
    atom("tst.q", PLANAR);
    atom("tst.h2", TET);
    p->kinds[PLANAR].U = 1.25f;
    bonds("tst.h1 tst.p 1\ntst.p tst.q 3\ntst.q tst.h2 1\n", 3);
    std::vector<std::string> l = lines_of(gen(do_torsion, "", 0));
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0], " torsion 100 101 102 103 34.951244 2 180.000000 ;");
}

TEST_F(PrepTerms, BondForms) {
    atom("tst.n", TET);
    atom("tst.ca", TET);
    atom("tst.h", HYD);
    std::string out = bonds(
        "tst.n tst.ca 1.5\n"
        "bond, TST.N, tst.h 1.45  300. ;\n"
        "tst.ca tst.h 0.5\n"
        "tst.h tst.n\n",
        4);
    float r15 = uff_bondlength(*p, TET, TET, 1.5);
    float r1 = uff_bondlength(*p, TET, HYD, 1.0);
    char expected[512];
    std::snprintf(
        expected, sizeof expected,
        " bond 100 101 %f %f ;\n bond 100 102 1.45 300. ;\n bond 101 102 %f %f ;\n bond 102 100 %f %f ;\n", r15,
        uff_bondforce(*p, TET, TET, r15), r1, uff_bondforce(*p, TET, HYD, r1), r1,
        uff_bondforce(*p, HYD, TET, r1));
    EXPECT_EQ(out, expected);
    ASSERT_EQ(p->inbondlist, 4);
    EXPECT_EQ(p->orderlist[0], 1.5f);
    EXPECT_EQ(p->orderlist[1], 1.0f);  // explicit bonds have order 1 and the UFF length at order 1
    EXPECT_EQ(p->rijlist[1], r1);
    EXPECT_EQ(p->orderlist[2], 1.0f);  // an order below 1 counts 1
    EXPECT_EQ(p->orderlist[3], 1.0f);  // no order word: 1
    EXPECT_EQ(host.err, " warning - bond tst.h tst.n is duplicated\n");
}

TEST_F(PrepTerms, DuplicatesWarnOncePerEarlierCopy) {
    atom("tst.a", TET);
    atom("tst.b", TET);
    std::string out = bonds("tst.a tst.b 1\ntst.b tst.a 1\ntst.a tst.b 1\n", 3);
    EXPECT_EQ(lines_of(out).size(), 3u);
    EXPECT_EQ(p->inbondlist, 3);
    EXPECT_EQ(host.err,
              " warning - bond tst.b tst.a is duplicated\n"
              " warning - bond tst.a tst.b is duplicated\n"
              " warning - bond tst.a tst.b is duplicated\n");
}

TEST_F(PrepTerms, LabelsThatNameNoAtomSkipTheirTerm) {
    atom("tst.a", TET);
    atom("tst.b", TET);
    EXPECT_EQ(match_label(*p, "TST.B"), 1);
    EXPECT_EQ(host.err, "");
    EXPECT_EQ(match_label(*p, "Tst.X"), -1);
    EXPECT_EQ(host.err, "warning atom >Tst.X< in geometry but not defined");
    host.err.clear();
    std::string out = bonds("tst.a tst.x 1\nbond tst.y tst.b 1 2\ntst.a tst.b 1\n", 3);
    EXPECT_EQ(lines_of(out).size(), 1u);
    EXPECT_EQ(p->inbondlist, 1);
    EXPECT_EQ(host.err,
              "warning atom >tst.x< in geometry but not defined - bond skipped\n"
              "warning atom >tst.y< in geometry but not defined - bond skipped\n");
    host.err.clear();
    EXPECT_EQ(gen(do_angle, "tst.a tst.b tst.q 40 110\n", 1), "");
    EXPECT_EQ(p->inanglelist, 0);
    EXPECT_EQ(host.err, "warning atom >tst.q< in geometry but not defined - angle skipped\n");
}

TEST_F(PrepTerms, GeneratedAnglesAndTheirCrossTerms) {
    // A tetrahedral centre with an abc step, three partners.
    p->kinds[TET].dr = 0.05f;
    p->kinds[TET].dtheta = 115.0f;
    int c = atom("tst.c", TET);
    atom("tst.h1", HYD);
    atom("tst.h2", HYD);
    atom("tst.c2", TET);
    bonds("tst.c tst.h1 1\ntst.h2 tst.c 1\ntst.c tst.c2 1\n", 3);
    ASSERT_EQ(p->inbondlist, 3);
    std::string out = gen(do_angle, "tst.c2 tst.c tst.h1 40.0 110.0\n", 1);
    std::vector<std::string> l = lines_of(out);
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[0], "angle 103 100 101 40.0 110.0 ;");
    // Pairs 1-2 and 2-3 (1-3 is the dictionary's, given in the other end order).
    float rh = p->rijlist[0], rc = p->rijlist[2];
    char line[256];
    std::snprintf(line, sizeof line, " angle 101 100 102 %f %f ;", uff_angleforce(*p, HYD, TET, HYD, rh, rh),
                  109.5);
    EXPECT_EQ(l[1], line);
    // D = 0.25 ((theta - dtheta) pi / 180)^2; dk = k(r) - k(r + dr).
    double D = 0.25 * std::pow((109.5 - 115.0) * 3.14159265 / 180.0, 2);
    double dk1 = uff_bondforce(*p, HYD, TET, rh) - uff_bondforce(*p, HYD, TET, rh + 0.05);
    std::istringstream abc(l[2]);
    std::string key;
    int s1, s2, s3;
    double v[5];
    abc >> key >> s1 >> s2 >> s3 >> v[0] >> v[1] >> v[2] >> v[3] >> v[4];
    EXPECT_EQ(key, "abc");
    EXPECT_EQ(s1 * 10000 + s2 * 100 + s3, 1010000 + 10000 + 102);
    EXPECT_NEAR(v[0], 109.5, 1e-4);
    EXPECT_NEAR(v[1], 115.0 - 109.5, 1e-4);
    EXPECT_NEAR(v[2], 0.05 / D, 1e-3 * 0.05 / D);
    EXPECT_NEAR(v[3], -dk1 / D, 1e-3 * std::fabs(dk1 / D));
    EXPECT_NEAR(v[4], -dk1 / D, 1e-3 * std::fabs(dk1 / D));
    EXPECT_EQ(l[2].back(), ';');
    EXPECT_NE(l[2].find(" ;"), l[2].size() - 2);  // "...%f;" with no blank
    std::snprintf(line, sizeof line, " angle 102 100 103 %f %f ;", uff_angleforce(*p, HYD, TET, TET, rh, rc),
                  109.5);
    EXPECT_EQ(l[3], line);
    EXPECT_EQ(l[4].substr(0, 16), " abc 102 100 103");
    ASSERT_EQ(p->inanglelist, 3);
    EXPECT_EQ(p->anglelist[0][1], c);
    EXPECT_EQ(p->aijklist[0], -1.0f);
}

TEST_F(PrepTerms, NoCrossTermWithoutBothSteps) {
    for (int which = 0; which < 2; ++which) {
        prep_reset_residue(*p);
        p->kinds[TET].dr = which == 0 ? 0.0f : 0.05f;
        p->kinds[TET].dtheta = which == 0 ? 115.0f : 0.0f;
        atom("tst.c", TET);
        atom("tst.h1", HYD);
        atom("tst.h2", HYD);
        bonds("tst.c tst.h1 1\ntst.c tst.h2 1\n", 2);
        std::string out = gen(do_angle, "", 0);
        EXPECT_EQ(lines_of(out).size(), 1u) << out;
        EXPECT_EQ(out.find("abc"), std::string::npos);
    }
}

TEST_F(PrepTerms, NonFiniteValuesAreNotWritten) {
    // Two kinds of electronegativity 0: the length is 0/0.
    atom("tst.z1", BARE);
    atom("tst.z2", BARE);
    atom("tst.c", TET);
    std::string out = bonds("tst.z1 tst.z2 1\ntst.z2 tst.c 1\n", 2);
    EXPECT_EQ(lines_of(out).size(), 1u);
    EXPECT_EQ(host.err, " warning - bond 100 101 not written, its parameters are not finite\n");
    EXPECT_EQ(p->inbondlist, 2);  // still a bond of the residue
    host.err.clear();
    // At z2 the angle takes the length 0/0; its kind has theta = dtheta, so the
    // cross term would divide by 0.
    out = gen(do_angle, "", 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(host.err,
              " warning - angle 100 101 102 not written, its parameters are not finite\n"
              " warning - abc 100 101 102 not written, its parameters are not finite\n");
    for (const std::string& l : lines_of(out)) EXPECT_EQ(l.find("nan"), std::string::npos);

    // theta = dtheta alone: the angle is written, the cross term is not.
    prep_reset_residue(*p);
    host.err.clear();
    p->kinds[TET].dr = 0.1f;
    p->kinds[TET].dtheta = p->kinds[TET].theta;
    atom("tst.c", TET);
    atom("tst.h1", HYD);
    atom("tst.h2", HYD);
    bonds("tst.c tst.h1 1\ntst.c tst.h2 1\n", 2);
    out = gen(do_angle, "", 0);
    EXPECT_EQ(lines_of(out).size(), 1u);
    EXPECT_EQ(out.substr(0, 19), " angle 101 100 102 ");
    EXPECT_EQ(host.err, " warning - abc 101 100 102 not written, its parameters are not finite\n");
}

TEST_F(PrepTerms, HybridsAtPlanarAtomsWithThreeBonds) {
    int c1 = atom("tst.c1", PLANAR);  // three bonds: generated
    atom("tst.c2", PLANAR);           // three bonds, named first by the dictionary: none
    atom("tst.h1", HYD);
    atom("tst.h2", HYD);
    atom("tst.h3", HYD);
    atom("tst.h4", HYD);
    atom("tst.c3", PLANAR);  // four bonds: none
    atom("tst.c4", PLANAR);  // two bonds: none
    atom("tst.c5", PLANAR);  // three bonds, named second by the dictionary: generated
    atom("tst.c6", TET);     // tetrahedral with three bonds: none
    bonds(
        "tst.c1 tst.c2 2\ntst.h1 tst.c1 1\ntst.c1 tst.h2 1\n"
        "tst.c2 tst.h3 1\ntst.c2 tst.c3 1\n"
        "tst.c3 tst.h4 1\ntst.c3 tst.c4 1\ntst.c3 tst.c5 1\n"
        "tst.c4 tst.c5 1\ntst.c5 tst.c6 1\n"
        "tst.c6 tst.h1 1\ntst.c6 tst.h2 1\n",
        12);
    std::string out = gen(do_hybrid,
                          "tst.c2 tst.c3 tst.c1 tst.h3 4.0 0.1\n"
                          "tst.c3 tst.c5 tst.c4 tst.c6 5.0 0.0\n",
                          2);
    EXPECT_EQ(out,
              "hybrid 101 106 100 104 4.0 0.1 ;\n"
              "hybrid 106 108 107 109 5.0 0.0 ;\n"
              " hybrid 101 102 103 100 6.000000 0.000000;\n"
              " hybrid 106 107 109 108 6.000000 0.000000;\n");
    EXPECT_EQ(p->inhybridlist, 2);
    EXPECT_EQ(c1, 0);
}

TEST_F(PrepTerms, EthaneLikeTorsions) {
    atom("eth.c1", TET);
    atom("eth.c2", TET);
    const char* hs[6] = {"eth.h11", "eth.h12", "eth.h13", "eth.h21", "eth.h22", "eth.h23"};
    for (const char* h : hs) atom(h, HYD);
    bonds(
        "eth.c1 eth.c2 1\neth.c1 eth.h11 1\neth.c1 eth.h12 1\neth.c1 eth.h13 1\n"
        "eth.h21 eth.c2 1\neth.c2 eth.h22 1\neth.c2 eth.h23 1\n",
        7);
    std::string out = gen(do_torsion, "eth.h11 eth.c1 eth.c2 eth.h21 1.0 3 0.0\n", 1);
    std::vector<std::string> l = lines_of(out);
    ASSERT_EQ(l.size(), 10u);
    EXPECT_EQ(l[0], "torsion 102 100 101 105 1.0 3 0.0 ;");
    char line[128];
    int at = 1;
    for (int a = 102; a <= 104; ++a) {
        for (int d = 105; d <= 107; ++d) {
            std::snprintf(line, sizeof line, " torsion %d 100 101 %d %f 3 %f ;", a, d, 2.119f / 9.0f, 0.0);
            EXPECT_EQ(l[at++], line);
        }
    }
    EXPECT_EQ(l[1], " torsion 102 100 101 105 0.235444 3 0.000000 ;");  // the dictionary's torsion comes again
    EXPECT_EQ(p->intorsionlist, 1);
}

TEST_F(PrepTerms, MixedAndPlanarTorsions) {
    atom("tst.a", HYD);
    atom("tst.t", TET);
    atom("tst.p", PLANAR);
    atom("tst.b", HYD);
    atom("tst.c", HYD);
    atom("tst.q", PLANAR);
    atom("tst.d", HYD);
    // a-t-p(-b,-c): tetrahedral-planar; p=q of order 2 with d on q.
    bonds("tst.a tst.t 1\ntst.t tst.p 1\ntst.p tst.b 1\ntst.p tst.c 1\ntst.p tst.q 2\ntst.q tst.d 1\n", 6);
    std::vector<std::string> l = lines_of(gen(do_torsion, "", 0));
    ASSERT_EQ(l.size(), 6u);
    // About t-p: R = {a}, L = {b, c, q}: k = 1.0 / 3, n 6, offset 180.
    EXPECT_EQ(l[0], " torsion 100 101 102 103 0.333333 6 180.000000 ;");
    EXPECT_EQ(l[2], " torsion 100 101 102 105 0.333333 6 180.000000 ;");
    // About p=q: R = {t, b, c}, L = {d}: k = 5 * 1.25 * (1 + 4.18 ln 2) / 3.
    char line[128];
    float k = static_cast<float>(5.0 * 1.25f * (1 + 4.18 * std::log(2.0)));  // held as a float, then shared
    std::snprintf(line, sizeof line, " torsion 101 102 105 106 %f 2 180.000000 ;", k / 3.0f);
    EXPECT_EQ(l[3], line);
    EXPECT_EQ(l[5].substr(0, 25), " torsion 104 102 105 106 ");
    // Bonds with an end of no other bond (a-t, p-b, ...) give none.
}

TEST_F(PrepTerms, TorsionCasesOutsideTheTableWriteNothing) {
    // V = 0 on one side of the axis.
    atom("tst.a", HYD);
    atom("tst.b", TET);
    atom("tst.z", BARE);
    atom("tst.d", HYD);
    bonds("tst.a tst.b 1\ntst.b tst.z 1\ntst.z tst.d 1\n", 3);
    EXPECT_EQ(gen(do_torsion, "", 0), "");
    EXPECT_EQ(host.err, "");
    // Planar kinds whose barriers have no common square root.
    p->kinds[PLANAR].U = -1.0f;
    prep_reset_residue(*p);
    atom("tst.a", HYD);
    atom("tst.p", PLANAR);
    atom("tst.q", PLANAR);
    atom("tst.d", HYD);
    p->kinds[TET] = p->kinds[PLANAR];
    p->kinds[TET].U = 1.0f;
    p->mykind[2] = TET;
    bonds("tst.a tst.p 1\ntst.p tst.q 1\ntst.q tst.d 1\n", 3);
    EXPECT_EQ(gen(do_torsion, "", 0), "");
    EXPECT_EQ(host.err, " warning - torsions about bond 101 102 not written, their parameters are not finite\n");
}

TEST_F(PrepTerms, DuplicatedBondsMakeNoDegenerateTerms) {
    atom("tst.c", TET);
    atom("tst.h", HYD);
    atom("tst.d", TET);
    atom("tst.e", HYD);
    bonds("tst.c tst.h 1\ntst.h tst.c 1\ntst.c tst.d 1\ntst.d tst.e 1\n", 4);
    std::string angles = gen(do_angle, "", 0);
    for (const std::string& l : lines_of(angles)) {
        std::istringstream w(l);
        std::string key;
        int a, b, c;
        w >> key >> a >> b >> c;
        if (key == "angle") {
            EXPECT_NE(a, c) << l;
        }
    }
    std::string torsions = gen(do_torsion, "", 0);
    for (const std::string& l : lines_of(torsions)) {
        std::istringstream w(l);
        std::string key;
        int a, b, c, d;
        w >> key >> a >> b >> c >> d;
        EXPECT_NE(a, c) << l;
        EXPECT_NE(d, b) << l;
    }
    EXPECT_EQ(lines_of(torsions).size(), 2u);  // h-c-d-e once for each copy of the c-h bond
}

TEST_F(PrepTerms, SectionsAndTables) {
    atom("tst.a", TET);
    atom("tst.b", TET);
    int ok = 1;
    gen(do_bonds, "tst.a tst.b 1\n", 2, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(host.err, " FATAL error, end of file in a dictionary ");
    for (generator g : {do_angle, do_hybrid, do_torsion}) {
        host.err.clear();
        gen(g, "", 1, &ok);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(host.err, " FATAL error, end of file in a dictionary ");
    }

    std::string many;
    for (int i = 0; i < 401; ++i) many += "tst.a tst.b 1\n";
    host.err.clear();
    gen(do_bonds, many, 400, &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(p->inbondlist, 400);
    host.err.clear();
    gen(do_bonds, many, 401, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(host.err.substr(host.err.size() - 44), " too many bonds in residue TST, at most 400\n");
}

}  // namespace
