// The atom store: creation and redefinition, lookup, the iterator, the vector
// helpers and the activity statements.
#include <gtest/gtest.h>

#include "core/atoms.h"
#include "tests/support/test_host.h"

namespace {

// The reset drops atoms, cursor and recorded errors of the test before, so serials can be used
// again.
class Atoms : public ::testing::Test {
protected:
    void SetUp() override { test_host::reset(); }
};

TEST_F(Atoms, RedefinitionKeepsPlaceFlagAndExclusions) {
    test_host::run(
        "atom 0 0 0 10 a.a 0 0 0 1; atom 1 0 0 20 a.b 0 0 0 1; atom 2 0 0 30 a.c 0 0 0 1;"
        "inactive 20; tailor exclude 20 30; velocity 20 1 2 3;");
    orvaATOM* b = a_m_serial(20);
    // Set by hand to show what a redefinition leaves alone: gx survives below, while the velocity
    // given by the script goes back to 0.
    b->gx = 4.0f;
    test_host::run("atom 5 6 7 20 x.y 0.5 1 2 3;");
    EXPECT_EQ(a_number(), 3);
    EXPECT_EQ(a_m_serial(20), b);
    // Atom 20 is still second in the list, so the redefinition neither moved nor appended it.
    EXPECT_EQ(a_next(0)->next, b);
    EXPECT_EQ(b->active, 0);
    // Two entries: the atom itself, which every new atom lists first, and atom 30 from the tailor
    // statement.
    EXPECT_EQ(b->dontuse, 2);
    EXPECT_EQ(a_excluded(b, 1), a_m_serial(30));
    EXPECT_FLOAT_EQ(b->vx, 0.0f);
    EXPECT_FLOAT_EQ(b->gx, 4.0f);
    EXPECT_FLOAT_EQ(b->x, 5.0f);
    EXPECT_FLOAT_EQ(b->q, 0.5f);
    EXPECT_FLOAT_EQ(b->chi, -1.0f);
    EXPECT_STREQ(b->name, "x.y");
}

TEST_F(Atoms, NewAtomDefaultsAndCreationOrder) {
    test_host::run("atom 0 0 0 10 a 0 0 0 1; atom 0 0 0 20 b 0 0 0 1; atom 0 0 0 5 abcdefghijk 0 0 0 1;");
    orvaATOM* a = a_m_serial(5);
    ASSERT_NE(a, nullptr);
    // The name has eleven characters, of which eight are kept.
    EXPECT_STREQ(a->name, "abcdefgh");
    EXPECT_EQ(a->dontuse, 1);
    EXPECT_EQ(a_excluded(a, 0), a);
    EXPECT_EQ(a->active, 1);
    EXPECT_FLOAT_EQ(a->tf().px, 1e11f);
    // The last record points to itself, so a walk over next must stop there and not wait for a
    // null pointer.
    EXPECT_EQ(a->next, a);  // appended last
    EXPECT_EQ(a_next(0)->serial, 10);
    EXPECT_EQ(a_next(1)->serial, 20);
    EXPECT_EQ(a_next(2)->serial, 5);
    // Unlike the next pointer, the iterator returns null after the last atom.
    EXPECT_EQ(a_next(3), nullptr);
    EXPECT_EQ(a_m_serial(7), nullptr);
}

TEST_F(Atoms, IndexIsTheCreationPlaceAndSurvivesRedefinition) {
    test_host::run("atom 0 0 0 30 a 0 0 0 1; atom 0 0 0 10 b 0 0 0 1; atom 0 0 0 20 c 0 0 0 1;");
    int i = 0;
    for (orvaATOM* a : all_atoms()) {
        EXPECT_EQ(a->index, i);
        EXPECT_EQ(a_at(i), a);
        // Exclusion lists hold creation indices, not serials: the first atom, serial 30, has 0 as
        // its own entry.
        EXPECT_EQ(a->excluded[0], i);
        i++;
    }
    test_host::run("atom 1 1 1 30 a 0 0 0 1; tailor exclude 30 20;");  // redefined: same record, same place
    EXPECT_EQ(a_m_serial(30)->index, 0);
    // One exclude statement writes both lists, so the pair is found from either atom.
    EXPECT_EQ(a_excluded(a_m_serial(30), 1), a_m_serial(20));
    EXPECT_EQ(a_excluded(a_m_serial(20), 1), a_m_serial(30));
    test_host::reset();  // a new store numbers from 0 again
    test_host::run("atom 0 0 0 7 d 0 0 0 1;");
    EXPECT_EQ(a_m_serial(7)->index, 0);
    EXPECT_EQ(a_at(0), a_m_serial(7));
}

TEST_F(Atoms, IteratorStartsAtTheFirstAtomWhenNeverSet) {
    EXPECT_EQ(a_next(0), nullptr);
    test_host::run("atom 0 0 0 1 a 0 0 0 1;");
    EXPECT_EQ(a_next(1), nullptr);  // only one atom
    test_host::reset();
    test_host::run("atom 0 0 0 1 a 0 0 0 1; atom 0 0 0 2 b 0 0 0 1;");
    // With no a_next(0) before it, the walk takes the first atom as its place and steps on from
    // there, which gives atom 2. With a single atom the same call gives null.
    EXPECT_EQ(a_next(1)->serial, 2);
}

TEST_F(Atoms, HelpersOnAnEmptyList) {
    EXPECT_EQ(a_number(), 0);
    // The maxima are squared lengths and so cannot be negative; -1 therefore tells an empty list
    // from one whose vectors are all zero.
    EXPECT_FLOAT_EQ(a_max_f(), -1.0f);
    EXPECT_FLOAT_EQ(a_max_d(), -1.0f);
    EXPECT_FLOAT_EQ(a_l2_f(), 0.0f);
    EXPECT_FLOAT_EQ(a_pr_beta(), 0.0f);
    EXPECT_EQ(a_f_zero(), 0);
    EXPECT_EQ(a_inc_d(1.0), 0);
}

TEST_F(Atoms, VectorHelpers) {
    test_host::run("atom 1 2 3 1 a 0 0 0 1; atom 0 0 0 2 b 0 0 0 1;");
    orvaATOM* a = a_m_serial(1);
    orvaATOM* b = a_m_serial(2);
    a->fx = 3;
    a->fy = 4;
    a->fw = 12;  // |f|^2 = 169
    b->fx = 1;
    EXPECT_FLOAT_EQ(a_max_f(), 169.0f);
    // The sum over both atoms: 9 + 16 + 144 = 169 for a, plus 1 for b.
    EXPECT_FLOAT_EQ(a_l2_f(), 170.0f);
    // The first factor scales f and the second the old d, so dx = 2 * 3 + 0 and dw = 2 * 12 + 0.
    a_ftodx(2.0, 0.0);
    EXPECT_FLOAT_EQ(a->dx, 6.0f);
    EXPECT_FLOAT_EQ(a->dw, 24.0f);
    EXPECT_FLOAT_EQ(a_max_d(), 36.0f + 64.0f + 576.0f);
    a_inc_d(0.5);
    // Each coordinate moves by 0.5 d: x = 1 + 3, y = 2 + 4, and w = 0 + 12.
    EXPECT_FLOAT_EQ(a->x, 4.0f);
    EXPECT_FLOAT_EQ(a->y, 6.0f);
    EXPECT_FLOAT_EQ(a->w, 12.0f);
    a_ftogx(1.0, 0.0);
    a_ftodx(1.0, 1.0);
    // The old step is kept with weight 1 here: 1 * 3 + 1 * 6 = 9.
    EXPECT_FLOAT_EQ(a->dx, 9.0f);
    // Polak-Ribiere with g == f is 0; with g = 0 it is 0 too.
    EXPECT_FLOAT_EQ(a_pr_beta(), 0.0f);
    a->fx = 6;
    a->fy = 8;
    a->fw = 24;
    b->fx = 2;  // f = 2g
    // (f.f - f.g) / g.g, where g.g is the 170 saved by a_ftogx: (680 - 340) / 170 = 2.
    EXPECT_FLOAT_EQ(a_pr_beta(), (4.0f * 170 - 2.0f * 170) / 170.0f);
    a_g_zero();
    // A zero g would make the divisor 0; the result is then 0 instead of a division by zero.
    EXPECT_FLOAT_EQ(a_pr_beta(), 0.0f);
    a_ftovx(1.0, 0.0);
    a_inc_v(-1.0);
    // v was set to f, so vx = 6, and a step of -1 takes x from 4 to -2.
    EXPECT_FLOAT_EQ(a->x, -2.0f);
    a_v_zero();
    EXPECT_FLOAT_EQ(a->vx, 0.0f);
    b->active = 0;
    // Clears forces of inactive atoms only: b loses its force while a keeps fx = 6.
    a_inactive_f_zero();
    EXPECT_FLOAT_EQ(b->fx, 0.0f);
    EXPECT_FLOAT_EQ(a->fx, 6.0f);
    a_f_zero();
    EXPECT_FLOAT_EQ(a_l2_f(), 0.0f);
}

TEST_F(Atoms, ActivityStatements) {
    test_host::run(
        "atom 1 1 1 1 a 0 0 0 1; atom 1 1 1 3 a 0 0 0 1; atom 1 1 1 5 a 0 0 0 1;"
        "atom 1 1 1 7 a 0 0 0 1; atom 1.5 0 2 9 a 0 0 0 1;");
    // One character per atom in creation order. The call with i = 0 rewinds the iterator and the
    // later ones step it, so the loop must start at 0.
    auto flags = [] {
        std::string s;
        for (int i = 0; i < a_number(); i++) s += a_next(i)->active ? '1' : '0';
        return s;
    };
    test_host::run("inactive 3 7;");
    // Two serials are the ends of a range, so atom 5 between them is switched off too.
    EXPECT_EQ(flags(), "10001");
    test_host::run("active 7 3;");
    // The ends may come in either order: 7 3 covers the same atoms as 3 7.
    EXPECT_EQ(flags(), "11111");
    test_host::run("inactive 3;");
    EXPECT_EQ(flags(), "10111");
    test_host::run("active 1 100; nzinactive 1 100;");
    EXPECT_EQ(flags(), "00001");  // atom 9 has y = 0 and stays active
    test_host::run("active 1 100; nzinactive 9;");
    EXPECT_EQ(flags(), "11110");  // one atom: no coordinate test
    test_host::run("inactive 42;");
    // A serial that no atom has changes no flag.
    EXPECT_EQ(flags(), "11110");
}

TEST_F(Atoms, VelocityOfAMissingAtomIsFatal) {
    int status = -1;
    test_host::run("atom 0 0 0 1 a 0 0 0 1; velocity 1 1 2 3; velocity 99 1 2 3;", &status);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(test_host::errors().size(), 1u);
    EXPECT_EQ(test_host::errors()[0], " cannot update velocity -is this atom defined? ");
    // Statements before the failing one keep their effect: atom 1 has its new velocity.
    EXPECT_FLOAT_EQ(a_m_serial(1)->vz, 3.0f);
}

TEST_F(Atoms, PdbNamesAndTheSkippedAtom) {
    const std::string out = test_host::run(
        "echo off; atom 1 2 3 1203 ala.ca 0 0 0 1; atom 0 0 0 5 sna.rkq 0 0 0 1; atom 0 0 0 7 ca 0 0 0 1;"
        "atom 0 0 0 8 .o 0 0 0 1; atom 0 0 0 9 abcdefgh 0 0 0 1; atom 0 0 0 10 gly.hxyz1 0 0 0 1;"
        "atom 0 0 0 11 sna.rkq 0 0 0 1; dump pdb;");
    // The name is split at the dot into residue and atom name; without a dot the first five
    // characters are the residue, so abcdefgh gives ABCDE and FGH, and ca fills only the residue
    // column. The residue number is the serial divided by 100, 1203 giving 12 and 5 giving 0. Both
    // sna.rkq atoms are left out and the written numbers run on without a gap.
    EXPECT_EQ(out,
              "echo off;\n"
              "ATOM      1  CA  ALA    12       1.000   2.000   3.000  1.00 10.00\n"
              "ATOM      2      CA      0       0.000   0.000   0.000  1.00 10.00\n"
              "ATOM      3  O           0       0.000   0.000   0.000  1.00 10.00\n"
              "ATOM      4  FGH ABCDE     0       0.000   0.000   0.000  1.00 10.00\n"
              "ATOM      5 HXYZ GLY     0       0.000   0.000   0.000  1.00 10.00\n"
              "END   \n");
}

}  // namespace
