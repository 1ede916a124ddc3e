// Bonds: the definer and its exclusions, hand-computed energies and forces of
// the three forms (E = k (r - length)^2, no factor 1/2), analysis lines, the
// list helpers and the statements that reach them.
#include "host/temp_file.h"
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/atoms.h"
#include "interpreter/eval.h"
#include "terms/bonds.h"
#include "tests/support/test_host.h"

namespace {

// Small models are typed in as statements, after which the bond routines are called directly and
// their energies, forces, printed text and list links are held against values worked out by hand.
// The store, the interpreter's variables and the term table are global, so the reset before each
// test keeps one model from leaking into the next. Force routines add to what the atoms already
// hold, hence an a_f_zero ahead of each force call whose result is read.
class Bonds : public ::testing::Test {
protected:
    void SetUp() override { test_host::reset(); }
    // Two atoms on the x axis, 1.5 A apart, bonded with length 1 and k 100.
    void diatomic() {
        test_host::run("echo off; atom 0 0 0 1 d.a 0 0 0 12; atom 1.5 0 0 2 d.b 0 0 0 12; bond 1 2 1.0 100;");
    }
};

// The sum starts at zero because the forms add into the caller's variable. The lambda argument
// moves atoms along their directions; it is not the interpreter variable of the same name that
// v_ho_bond reads.
float energy_of(int (*v)(float*, double), double lambda = 0.0) {
    float e = 0.0f;
    v(&e, lambda);
    return e;
}

TEST_F(Bonds, HandComputedEnergies) {
    diatomic();
    EXPECT_FLOAT_EQ(energy_of(v_bond), 25.0f);  // 100 * 0.5^2
    // 100 * 0.25 * (1 - 2.55*0.5 + 1.4875*0.25)
    EXPECT_FLOAT_EQ(energy_of(v_mmbond), 25.0f * (1.0f - 1.275f + 0.371875f));
    // This sets the weight of the homotopy form while the lambda argument stays 0, so the geometry
    // is unchanged: (1 - 0.4)^2 = 0.36 and 25 * 0.36 = 9.
    test_host::run("setf lambda 0.4;");
    EXPECT_FLOAT_EQ(energy_of(v_ho_bond), 25.0f * 0.36f);  // (1 - hol)^2 times the harmonic energy
}

TEST_F(Bonds, HandComputedForces) {
    diatomic();
    orvaATOM* a = a_m_serial(1);
    orvaATOM* b = a_m_serial(2);
    a_f_zero();
    f_bond(0.0);
    EXPECT_FLOAT_EQ(a->fx, 100.0f);  // 2 k (r - length): a stretched bond pulls the atoms together
    EXPECT_FLOAT_EQ(b->fx, -100.0f);
    EXPECT_EQ(a->fy, 0.0f);
    a_f_zero();
    f_mmbond(0.0);
    // With d = r - length = 0.5, the slope of k d^2 (1 - 2.55 d + 1.4875 d^2) is k d (2 - 7.65 d +
    // 5.95 d^2) = 50 * (2 - 3.825 + 1.4875) = -16.875. The sign is opposite to the harmonic
    // form's: this far out the quartic is past its maximum and pushes the atoms apart.
    EXPECT_FLOAT_EQ(a->fx, 50.0f * (2.0f - 3.825f + 5.95f * 0.25f));
}

TEST_F(Bonds, TrialPositionsFollowTheDirection) {
    diatomic();
    // The trial position is x + lambda * dx: 1.5 - 0.5 = 1.0 at lambda 0.5, and 1.5 - 1.0 = 0.5 at
    // lambda 1, where the bond is as much too short as it was too long and costs 25 again.
    a_m_serial(2)->dx = -1.0f;  // at lambda 0.5 the bond is at its length
    EXPECT_FLOAT_EQ(energy_of(v_bond, 0.5), 0.0f);
    EXPECT_FLOAT_EQ(energy_of(v_bond, 1.0), 25.0f);  // r = 0.5
    EXPECT_FLOAT_EQ(a_m_serial(2)->x, 1.5f);         // not moved
}

TEST_F(Bonds, AtTheLengthEveryFormIsAtRest) {
    // Offsets 0.8 and 0.6 give r = 1 on a slanted bond, up to float rounding, hence the tolerances
    // below. Lambda 0.5 leaves the homotopy form a weight of 0.25, so its zero comes from the
    // geometry and not from a vanished weight.
    test_host::run(
        "echo off; atom 0 0 0 1 a 0 0 0 1; atom 0 0.8 0.6 2 b 0 0 0 1; bond 1 2 1.0 300;"
        "setf lambda 0.5;");
    for (auto v : {v_bond, v_mmbond, v_ho_bond}) EXPECT_NEAR(energy_of(v), 0.0f, 1e-10f);
    for (auto f : {f_bond, f_mmbond, f_ho_bond}) {
        a_f_zero();
        f(0.0);
        EXPECT_LT(std::fabs(a_max_f()), 1e-8f);
    }
}

// At r = 0 the separation has no direction to divide out, so the force is laid along x. Its size
// is still 2 k (r - length) = 2 * 10 * (0 - 1.5) = -30 on the first atom, with the opposite on the
// second.
TEST_F(Bonds, CoincidentAtomsArePushedApartAlongX) {
    test_host::run("echo off; atom 1 1 1 1 a 0 0 0 1; atom 1 1 1 2 b 0 0 0 1; bond 1 2 1.5 10;");
    EXPECT_FLOAT_EQ(energy_of(v_bond), 22.5f);  // k length^2
    a_f_zero();
    f_bond(0.0);
    EXPECT_FLOAT_EQ(a_m_serial(1)->fx, -30.0f);
    EXPECT_FLOAT_EQ(a_m_serial(2)->fx, 30.0f);
    EXPECT_EQ(a_m_serial(1)->fy, 0.0f);
}

TEST_F(Bonds, HomotopyWeightIsClamped) {
    diatomic();
    // Unclamped, lambda 2.5 would give (1 - 2.5)^2 * 25 = 56.25 and lambda -1 would give 100;
    // clamping to 0..1 makes them 0 and 25. The last case shows that an integer variable is read
    // as well as a float one.
    const struct {
        const char* set;
        float energy;
    } cases[] = {{"setf lambda 2.5;", 0.0f}, {"setf lambda -1;", 25.0f}, {"seti lambda 1;", 0.0f}};
    for (const auto& c : cases) {
        test_host::run(c.set);
        EXPECT_FLOAT_EQ(energy_of(v_ho_bond), c.energy) << c.set;
        a_f_zero();
        f_ho_bond(0.0);
        // Energy is 25 w and force 2 * 100 * 0.5 * w = 100 w for the same weight w, so the force
        // is four times the energy in each case.
        EXPECT_FLOAT_EQ(a_m_serial(1)->fx, 4.0f * c.energy) << c.set;
    }
}

TEST_F(Bonds, RepeatedBondCountsTwice) {
    diatomic();
    test_host::run("bond 2 1 1.0 100;");
    EXPECT_FLOAT_EQ(energy_of(v_bond), 50.0f);
    // The count is one for the atom's own entry plus one for the partner; the second record, with
    // its atoms reversed, adds energy but no further entry.
    EXPECT_EQ(a_m_serial(1)->dontuse, 2);  // one exclusion entry, not two
    EXPECT_EQ(get_bond_pointer(a_m_serial(2), a_m_serial(1)), bond_first);
}

// A bond contributes while at least one of its atoms is active, and an inactive atom receives no
// force. With both inactive the three energies are zero, yet a_mmbond still writes its line and
// adds the full energy.
TEST_F(Bonds, ActiveRule) {
    diatomic();
    test_host::run("inactive 2;");
    EXPECT_FLOAT_EQ(energy_of(v_bond), 25.0f);
    a_f_zero();
    f_bond(0.0);
    EXPECT_FLOAT_EQ(a_m_serial(1)->fx, 100.0f);
    EXPECT_EQ(a_m_serial(2)->fx, 0.0f);

    test_host::run("inactive 1;");
    EXPECT_EQ(energy_of(v_bond), 0.0f);
    EXPECT_EQ(energy_of(v_mmbond), 0.0f);
    EXPECT_EQ(energy_of(v_ho_bond), 0.0f);
    test_host::run("echo off; use none bond; echo;");
    EXPECT_EQ(test_host::run("analyze 1 2;"),
              "analyze 1 2;\n"  // the bond has no line; the mm form is printed anyway
              " 0.000000 bond energy\n"
              " 0.000000 total potential energy\n");
    float v = 0.0f;
    FILE* out = orva_tmpfile();
    a_mmbond(&v, 0.0, 1, 1, out);
    EXPECT_GT(std::ftell(out), 0);
    std::fclose(out);
    EXPECT_FLOAT_EQ(v, 25.0f * (1.0f - 1.275f + 0.371875f));
}

TEST_F(Bonds, AnalysisLinesAndRange) {
    test_host::run(
        "echo off; atom 0 0 0 10 gly.ca 0 0 0 12; atom 0 2 0 20 gly.c 0 0 0 12;"
        "atom 0 2 1.2 30 gly.o 0 0 0 16; bond 10 20 1.5 300; bond 20 30 1.25 500;");
    const char* bond1 = "Bond gly.ca 10 gly.c 20 E 75.000000 value 2.000000 error 0.500000\n";
    const char* bond2 = "Bond gly.c 20 gly.o 30 E 1.249998 value 1.200000 error -0.050000\n";
    // A bond is reported when either of its atoms has a serial in lo..hi, ends included. Serial 20
    // is shared and brings out both bonds, 11..19 hits neither, and a range holding both atoms of
    // a bond still prints it once.
    const struct {
        int lo, hi;
        std::string lines;
    } cases[] = {
        {10, 10, bond1},
        {30, 30, bond2},
        {20, 20, std::string(bond1) + bond2},
        {11, 19, ""},
        {1, 100, std::string(bond1) + bond2},
    };
    for (const auto& c : cases) {
        float v = 0.0f;
        test_host::text().clear();
        EXPECT_EQ(a_bond(&v, 0.0, c.lo, c.hi, stdout), 1);
        EXPECT_EQ(test_host::text(), c.lines) << c.lo << " " << c.hi;
    }
    float v = 0.0f;
    test_host::text().clear();
    a_mmbond(&v, 0.0, 30, 30, stdout);
    EXPECT_EQ(test_host::text().substr(0, 27), "mmBond gly.c 20 gly.o 30 E ");
}

// Two messages come out: the definer's own, naming the serials, then the interpreter's as it ends
// the run. The failed record must leave no trace, so the list stays empty and atom 1 keeps its
// single starting entry.
TEST_F(Bonds, DefinerReportsAnUndefinedAtomAndTheRunEnds) {
    test_host::run("echo off; atom 0 0 0 1 a 0 0 0 1;");
    int status = -1;
    test_host::run("bond 1 99 300 1.5;", &status);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(test_host::errors().size(), 2u);
    EXPECT_EQ(test_host::errors()[0], "undefined atom in bond 1 99 ");
    EXPECT_EQ(test_host::errors()[1], " cannot add to bond structure -data structure error");
    EXPECT_EQ(bond_first, nullptr);
    EXPECT_EQ(a_m_serial(1)->dontuse, 1);
}

TEST_F(Bonds, DefinerAddsTheExclusionsBothWays) {
    test_host::run("echo off; atom 0 0 0 1 a 0 0 0 1; atom 1 0 0 2 b 0 0 0 1; bond 1 2 1 1; bond 1 1 1 1;");
    orvaATOM* a = a_m_serial(1);
    orvaATOM* b = a_m_serial(2);
    ASSERT_EQ(a->dontuse, 2);
    EXPECT_EQ(a_excluded(a, 1), b);
    EXPECT_EQ(a->exkind[1], 0);
    ASSERT_EQ(b->dontuse, 2);
    EXPECT_EQ(a_excluded(b, 1), a);
    ASSERT_NE(bond_last, nullptr);
    EXPECT_EQ(bond_last->atom1, bond_last->atom2);  // a bond of an atom to itself is made
    // The last record points to itself instead of to null, so a walk has to stop where next equals
    // the record; testing for null alone would loop for ever.
    EXPECT_EQ(bond_last->next, bond_last);
    EXPECT_EQ(bond_first->next, bond_last);
}

TEST_F(Bonds, AFullExclusionListEndsTheRun) {
    std::string model = "echo off; atom 0 0 0 1 hub 0 0 0 1;";
    // The atom's own entry and the 31 partners 2 to 32 fill the list to 32. The next bond fails
    // even though its partner is already listed, so a full list is refused whether or not a new
    // entry is needed.
    for (int s = 2; s <= 32; s++)
        model += "atom 0 0 0 " + std::to_string(s) + " x 0 0 0 1; bond 1 " + std::to_string(s) + " 1 1;";
    test_host::run(model);
    ASSERT_TRUE(test_host::errors().empty());
    EXPECT_EQ(a_m_serial(1)->dontuse, 32);
    int status = -1;
    test_host::run("bond 1 2 1 1;", &status);  // the partner is listed already
    EXPECT_EQ(status, 1);
    ASSERT_EQ(test_host::errors().size(), 1u);
    EXPECT_EQ(test_host::errors()[0], " too many bonds to an atom increase NEXCLUDE in orva");
    int n = 0;
    for (BOND* b = bond_first; b; b = b->next == b ? nullptr : b->next) n++;
    EXPECT_EQ(n, 31);  // the record is not linked
}

TEST_F(Bonds, ListHelpersOnAnEmptyList) {
    test_host::run("echo off; atom 0 0 0 1 a 0 0 0 1;");
    orvaATOM* a = a_m_serial(1);
    orvaATOM* bonded[10];
    int n = -1;
    // The count is written even when nothing is found, and -1 stands for "no such bond" in
    // bond_length.
    get_bond(a, bonded, 10, &n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(bond_length(a, a), -1.0f);
    EXPECT_EQ(get_bond_pointer(a, a), nullptr);
    orvaATOM* p1 = a;
    orvaATOM* p2 = a;
    EXPECT_EQ(bond_next(0, &p1, &p2), 0);
    EXPECT_EQ(p1, nullptr);
    EXPECT_EQ(p2, a);  // untouched
}

TEST_F(Bonds, PartnersLengthsIteratorAndTargets) {
    test_host::run(
        "echo off; atom 0 0 0 1 a 0 0 0 1; atom 1 0 0 2 b 0 0 0 1; atom 2 0 0 3 c 0 0 0 1;"
        "atom 3 0 0 4 d 0 0 0 1; bond 2 1 1.1 10; bond 2 3 1.2 20; bond 4 2 1.3 30; bond 1 2 1.4 40;");
    orvaATOM* at[5] = {nullptr, a_m_serial(1), a_m_serial(2), a_m_serial(3), a_m_serial(4)};
    orvaATOM* bonded[10];
    int n = 0;
    get_bond(at[2], bonded, 10, &n);
    // Partners come in record order whichever end the atom is on, and a repeated bond yields its
    // partner twice.
    ASSERT_EQ(n, 4);
    EXPECT_EQ(bonded[0], at[1]);
    EXPECT_EQ(bonded[1], at[3]);
    EXPECT_EQ(bonded[2], at[4]);
    EXPECT_EQ(bonded[3], at[1]);
    get_bond(at[2], bonded, 2, &n);  // stops at the capacity
    EXPECT_EQ(n, 2);
    EXPECT_FLOAT_EQ(bond_length(at[1], at[2]), 1.1f);  // the first record joining them
    EXPECT_FLOAT_EQ(bond_length(at[2], at[4]), 1.3f);
    EXPECT_EQ(bond_length(at[1], at[3]), -1.0f);

    orvaATOM *p1 = nullptr, *p2 = nullptr;
    std::string walk;
    int more = bond_next(0, &p1, &p2);
    walk += std::to_string(10 * p1->serial + p2->serial);
    // The return value tells whether more bonds follow, not whether this pair is valid. The last
    // pair arrives together with 0, so each pair has to be used before the flag is tested.
    while (more) {
        more = bond_next(1, &p1, &p2);
        walk += ' ';
        walk += std::to_string(10 * p1->serial + p2->serial);
    }
    EXPECT_EQ(walk, "21 23 42 12");
    EXPECT_EQ(bond_next(1, &p1, &p2), 0);  // the cursor stays on the last bond
    EXPECT_EQ(p1->serial, 1);

    // Each partner's vx receives the squared length and its vy the force constant, overwriting
    // what was there. Atom 1 has two records, 1.1/10 and 1.4/40, and ends with 1.96 and 40; the
    // centre atom itself is not written.
    gsdg_bond(at[2]);
    EXPECT_FLOAT_EQ(at[1]->vx, 1.4f * 1.4f);  // the later record wins
    EXPECT_FLOAT_EQ(at[1]->vy, 40.0f);
    EXPECT_FLOAT_EQ(at[3]->vx, 1.2f * 1.2f);
    EXPECT_FLOAT_EQ(at[4]->vy, 30.0f);
    EXPECT_EQ(at[2]->vx, 0.0f);
}

TEST_F(Bonds, SingleBondIteratorGivesItsPairWithZero) {
    diatomic();
    orvaATOM *p1 = nullptr, *p2 = nullptr;
    // A return of 0 also comes from an empty list; what tells the two apart is the first pointer,
    // which is null there and set here.
    EXPECT_EQ(bond_next(0, &p1, &p2), 0);
    EXPECT_EQ(p1, a_m_serial(1));
    EXPECT_EQ(p2, a_m_serial(2));
}

TEST_F(Bonds, StatementsUseAndDump) {
    diatomic();
    EXPECT_EQ(test_host::run("dump bond;"), "bond 1 2 1.000000 100.000000 ;\n");
    // Names are entered in the order given after "none" empties the table, and the unknown "frob"
    // takes no slot. Energy and force routines of one term share an index.
    test_host::run("use none bond mmbond hobond frob;");
    ASSERT_EQ(active_terms().nused, 3);
    EXPECT_EQ(active_terms().potentials[0], v_bond);
    EXPECT_EQ(active_terms().forces[1], f_mmbond);
    EXPECT_EQ(active_terms().potentials[2], v_ho_bond);
}

TEST_F(Bonds, DefaultTableStartsWithTheBond) {
    test_host::run("#first;");
    ASSERT_GE(active_terms().nused, 1);
    EXPECT_EQ(active_terms().potentials[0], v_bond);
    EXPECT_EQ(active_terms().forces[0], f_bond);
}

}  // namespace
