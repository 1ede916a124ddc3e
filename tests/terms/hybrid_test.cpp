// The planarity (hybrid) term: the worked example, the sign of the height,
// degenerate planes, the force routine's clearing of inactive atoms,
// analysis lines, the dump and the definer.
#include <gtest/gtest.h>

#include <string>

#include "core/atoms.h"
#include "terms/hybrid.h"
#include "tests/support/test_host.h"

namespace {

// Checks a term that holds a fourth atom at a signed height over the plane of the first three,
// with E = k (height - target)^2. The fixture builds one geometry and takes the hybrid statements
// as an argument, and its helpers wrap the energy, force and analysis routines and check that they
// return 1. Tests then move atoms or change active flags in the global atom list, which SetUp
// resets. The force helper clears first; tests that plant forces call the routine themselves.
float energy() {
    float e = 0.0f;
    EXPECT_EQ(v_hybrid(&e, 0.0), 1);
    return e;
}

class Hybrid : public ::testing::Test {
protected:
    void SetUp() override { test_host::reset(); }
    // The plane z = 0 through (0,0,0), (1,0,0), (0,1,0); atom 4 at (0.3, 0.3, 0.5).
    void example(const char* terms = "hybrid 1 2 3 4 3 0;") {
        test_host::run(std::string("echo off; atom 0 0 0 1 c.n 0 0 0 14; atom 1 0 0 2 c.ca 0 0 0 12;"
                                   "atom 0 1 0 3 c.c 0 0 0 12; atom 0.3 0.3 0.5 4 c.h 0 0 0 1;") +
                       terms);
        // A failed ASSERT leaves only this helper, so the calling test would still go on.
        ASSERT_TRUE(test_host::errors().empty());
    }
    orvaATOM* at(int s) { return a_m_serial(s); }
    void forces() {
        a_f_zero();
        EXPECT_EQ(f_hybrid(0.0), 1);
    }
    std::string analysis(int lo = 1, int hi = 4) {
        float v = 0.0f;
        test_host::text().clear();
        EXPECT_EQ(a_hybrid(&v, 0.0, lo, hi, stdout), 1);
        return test_host::text();
    }
};

TEST_F(Hybrid, WorkedExample) {
    example();
    EXPECT_FLOAT_EQ(energy(), 0.75f);
    forces();
    // Atom 4 gets -2 k h = -2 * 3 * 0.5 = -3. The plane atoms share +3 by the weights of the foot
    // point (0.3, 0.3), which are 0.4, 0.3 and 0.3, so the forces sum to zero.
    const float expected_z[] = {1.2f, 0.9f, 0.9f, -3.0f};
    for (int s = 1; s <= 4; s++) {
        EXPECT_NEAR(at(s)->fz, expected_z[s - 1], 1e-5f) << s;
        EXPECT_NEAR(at(s)->fx, 0.0f, 1e-6f) << s;  // all along the normal
        EXPECT_NEAR(at(s)->fy, 0.0f, 1e-6f) << s;
    }
    EXPECT_EQ(analysis(), "Hybrid c.n 1 c.ca 2 c.c 3 c.h 4 E 0.750000 value 0.500000 error 0.500000\n");
}

TEST_F(Hybrid, ExchangingThePlaneAtomsFlipsTheHeight) {
    // Swapping the second and third atoms reverses the normal, so the height reads -0.5 and a
    // target must carry the matching sign. Only the first record is off its target.
    example("hybrid 1 3 2 4 3 0; hybrid 1 3 2 4 3 -0.5; hybrid 1 2 3 4 3 0.5;");
    EXPECT_EQ(analysis(),
              "Hybrid c.n 1 c.c 3 c.ca 2 c.h 4 E 0.750000 value -0.500000 error -0.500000\n"
              "Hybrid c.n 1 c.c 3 c.ca 2 c.h 4 E 0.000000 value -0.500000 error 0.000000\n"
              "Hybrid c.n 1 c.ca 2 c.c 3 c.h 4 E 0.000000 value 0.500000 error 0.000000\n");
    EXPECT_FLOAT_EQ(energy(), 0.75f);
}

TEST_F(Hybrid, InThePlaneThereIsNothing) {
    example();
    at(4)->z = 0.0f;
    EXPECT_EQ(energy(), 0.0f);
    forces();
    EXPECT_EQ(a_max_f(), 0.0f);
}

TEST_F(Hybrid, CollinearPlaneAtomsAreSkippedAndClearNothing) {
    example("hybrid 1 2 3 4 3 0; hybrid 1 2 2 4 3 0;");  // the second names an atom twice
    at(3)->x = 2.0f;
    at(3)->y = 0.0f;  // atoms 1, 2, 3 on the x axis
    // Atom 4 stays active, so the records are skipped for their missing normal and not for their
    // flags.
    test_host::run("inactive 1 3;");
    EXPECT_EQ(energy(), 0.0f);
    a_f_zero();
    // This marker sits on an inactive atom, where a handled record would wipe it.
    at(1)->fx = 5.0f;
    EXPECT_EQ(f_hybrid(0.0), 1);
    EXPECT_EQ(at(1)->fx, 5.0f);
    EXPECT_EQ(analysis(), "");
    ASSERT_NE(hybrid_first, hybrid_last);
    EXPECT_EQ(hybrid_last->atom2, hybrid_last->atom3);
}

TEST_F(Hybrid, InactiveAtomsOfAHandledRecordLoseTheirWholeForce) {
    example();
    test_host::run("inactive 1 3;");  // atom 4 alone is active
    EXPECT_FLOAT_EQ(energy(), 0.75f);
    a_f_zero();
    // The clearing also removes what earlier terms added, so the order of the terms matters for
    // inactive atoms. Atom 4 is active and keeps its 1.0, since the term pushes along z only.
    for (int s = 1; s <= 4; s++) at(s)->fx = at(s)->fy = 1.0f;  // left by earlier terms
    f_hybrid(0.0);
    for (int s = 1; s <= 3; s++) EXPECT_TRUE(at(s)->fx == 0.0f && at(s)->fy == 0.0f && at(s)->fz == 0.0f) << s;
    EXPECT_EQ(at(4)->fx, 1.0f);
    EXPECT_NEAR(at(4)->fz, -3.0f, 1e-5f);
    // A record whose atoms are all inactive is not handled and clears nothing.
    test_host::run("inactive 4;");
    EXPECT_EQ(energy(), 0.0f);
    a_f_zero();
    at(2)->fy = 2.0f;
    f_hybrid(0.0);
    EXPECT_EQ(at(2)->fy, 2.0f);
    EXPECT_EQ(at(4)->fz, 0.0f);
    EXPECT_NE(analysis(), "");  // printed all the same
}

TEST_F(Hybrid, RangeDumpAndDefiner) {
    example("hybrid 1 2 3 4 3 0.25; hybrid 4 3 2 1 0 -1.5;");
    // Both records name atom 4, so the range 4 to 4 prints as much as the full one.
    EXPECT_EQ(analysis(4, 4).size(), analysis().size());
    EXPECT_EQ(analysis(5, 8), "");
    EXPECT_EQ(test_host::run("dump hybrid;"),
              "hybrid 1 2 3 4 3.000000 0.250000 ;\n"
              "hybrid 4 3 2 1 0.000000 -1.500000 ;\n");
    int status = -1;
    test_host::run("hybrid 1 2 3 40 3 0;", &status);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(test_host::errors().size(), 2u);
    EXPECT_EQ(test_host::errors()[0], "undefined atom in hybrid 1 2 3 40 ");
    EXPECT_EQ(test_host::errors()[1], " cannot add to hybrid structure -data structure error");
    EXPECT_EQ(at(1)->dontuse, 1);  // no exclusions
}

}  // namespace
