// Distance restraints: E = k (r - length)^2 by hand, the update of a pair's
// record in place, the indifference to the active flags, the coincident-atom
// push along x, the analysis lines and the statements that reach them.
#include <gtest/gtest.h>

#include <string>

#include "core/atoms.h"
#include "terms/restrain.h"
#include "tests/support/test_host.h"

namespace {

// The tests share the global atoms and the list headed by restrain_first, and reuse small serials,
// so each starts from a reset host.
class Restraints : public ::testing::Test {
protected:
    void SetUp() override { test_host::reset(); }
};

// Starts from zero, so the result is this one call's energy. A return other than 1 fails the test
// but the value is still handed back.
float restraint_energy(double lambda = 0.0) {
    float e = 0.0f;
    EXPECT_EQ(v_restrain(&e, lambda), 1);
    return e;
}

// The last record may link to itself instead of to null. The loop takes either as the end; testing
// for null alone would spin on a self-linked record.
int record_count() {
    int n = 0;
    for (RESTRAIN* r = restrain_first; r; r = r->next == r ? nullptr : r->next) n++;
    return n;
}

TEST_F(Restraints, HandComputedEnergyAndForces) {
    // 3-4-5 triangle: r = 5, length 4, k 10: E = 10, |f| = 20 along the pair.
    test_host::run("echo off; atom 0 0 0 1 a 0 0 0 1; atom 3 4 0 2 b 0 0 0 1; restrain 1 2 4 10;");
    // 10 * (5 - 4)^2 = 10. The force 2 * 10 * 1 = 20 splits by the direction (3/5, 4/5) into 12
    // and 16, with opposite signs on the two atoms.
    EXPECT_FLOAT_EQ(restraint_energy(), 10.0f);
    a_f_zero();
    EXPECT_EQ(f_restrain(0.0), 1);
    EXPECT_FLOAT_EQ(a_m_serial(1)->fx, 12.0f);  // pulled towards atom 2
    EXPECT_FLOAT_EQ(a_m_serial(1)->fy, 16.0f);
    EXPECT_FLOAT_EQ(a_m_serial(2)->fx, -12.0f);
    EXPECT_FLOAT_EQ(a_m_serial(2)->fy, -16.0f);
    EXPECT_EQ(a_m_serial(2)->fz, 0.0f);
    a_m_serial(2)->dx = -3.0f;  // at lambda 1 atom 2 stands at (0, 4, 0): r = length
    a_m_serial(2)->dy = 0.0f;
    EXPECT_FLOAT_EQ(restraint_energy(1.0), 0.0f);
    EXPECT_FLOAT_EQ(restraint_energy(2.0), 10.0f * (5.0f - 4.0f) * (5.0f - 4.0f));  // (-3, 4, 0): r = 5
}

TEST_F(Restraints, SecondStatementForThePairUpdatesTheRecord) {
    test_host::run(
        "echo off; atom 0 0 0 4 a 0 0 0 1; atom 2 0 0 9 b 0 0 0 1; atom 0 3 0 5 c 0 0 0 1;"
        "restrain 4 9 1.0 5; restrain 4 5 2.0 1; restrain 9 4 1.5 20;");
    // Three statements leave two records: "9 4" finds the pair stored as "4 9" and replaces its
    // length and constant. The dump shows that the record keeps its place and its first atom
    // order.
    EXPECT_EQ(record_count(), 2);
    EXPECT_EQ(test_host::run("dump restrain;"),
              "restrain 4 9 1.500000 20.000000 ;\n"
              "restrain 4 5 2.000000 1.000000 ;\n");
    // Pair 4-9 is 2 apart: 20 * (2 - 1.5)^2 = 5. Pair 4-5 is 3 apart: 1 * (3 - 2)^2 = 1.
    EXPECT_FLOAT_EQ(restraint_energy(), 20.0f * 0.25f + 1.0f);
    EXPECT_EQ(a_m_serial(4)->dontuse, 1);  // no exclusions
}

TEST_F(Restraints, InactiveAtomsStillCountAndGetForces) {
    test_host::run(
        "echo off; atom 0 0 0 1 a 0 0 0 1; atom 2 0 0 2 b 0 0 0 1; restrain 1 2 1.0 10; inactive 1 2;");
    EXPECT_FLOAT_EQ(restraint_energy(), 10.0f);
    a_f_zero();
    f_restrain(0.0);
    EXPECT_FLOAT_EQ(a_m_serial(1)->fx, 20.0f);
    EXPECT_FLOAT_EQ(a_m_serial(2)->fx, -20.0f);
}

TEST_F(Restraints, CoincidentAtomsArePushedApartAlongX) {
    test_host::run("echo off; atom 1 2 3 1 a 0 0 0 1; atom 1 2 3 2 b 0 0 0 1; restrain 1 2 1.5 10;");
    // With r = 0 the pair has no direction to divide out, so the force of size 2 * 10 * 1.5 = 30
    // goes along x, the first atom to the negative side.
    EXPECT_FLOAT_EQ(restraint_energy(), 22.5f);  // k length^2
    a_f_zero();
    f_restrain(0.0);
    EXPECT_FLOAT_EQ(a_m_serial(1)->fx, -30.0f);
    EXPECT_FLOAT_EQ(a_m_serial(2)->fx, 30.0f);
    EXPECT_EQ(a_m_serial(1)->fy, 0.0f);
    EXPECT_EQ(a_m_serial(2)->fz, 0.0f);
}

TEST_F(Restraints, AnalysisLinesRangeAndReport) {
    test_host::run(
        "echo off; atom 0 0 0 10 r.a 0 0 0 1; atom 0 2 0 20 r.b 0 0 0 1; atom 0 2 1.2 30 r.c 0 0 0 1;"
        "restrain 10 20 1.5 3; restrain 30 20 1.25 4; inactive 10 30;");
    // 3 * (2 - 1.5)^2 = 0.75. The error is r - length with its sign, hence -0.05 for the second
    // pair, whose energy is 4 * 0.05^2 = 0.01.
    const std::string one = "Restrain 10 20 E 0.750000 value 2.000000 error 0.500000\n";
    const std::string two = "Restrain 30 20 E 0.010000 value 1.200000 error -0.050000\n";
    const struct {
        int lo, hi;
        std::string lines;
    } cases[] = {{10, 10, one}, {30, 30, two}, {20, 20, one + two}, {11, 19, ""}, {21, 29, ""}};
    // A restraint is listed when either of its atoms lies in the range, ends included: 20 is in
    // both pairs, while 11 to 19 falls between the serials of the first and prints nothing.
    for (const auto& c : cases) {
        float v = 0.0f;
        test_host::text().clear();
        EXPECT_EQ(a_restrain(&v, 0.0, c.lo, c.hi, stdout), 1);
        EXPECT_EQ(test_host::text(), c.lines) << c.lo << " " << c.hi;
    }
    // The sum 0.75 + 0.01 = 0.76 includes inactive atoms 10 and 30. With no kinetic energy the
    // action is 0 - 0.76.
    EXPECT_EQ(test_host::run("use none restrain; analyze 1 100; monitor;"),
              one + two +
                  " 0.760000 restraint bond energy\n"
                  " 0.760000 total potential energy\n"
                  " 0.760000 restraint bond energy\n"
                  " 0.760000 total potential energy\n"
                  " 0.000000 total kinetic energy\n"
                  " 0.760000 total energy\n"
                  " -0.760000 total action\n");
}

TEST_F(Restraints, UndefinedAtomEndsTheRun) {
    test_host::run("echo off; atom 0 0 0 1 a 0 0 0 1;");
    // Starts at -1 so that the 1 checked below must come from the run.
    int status = -1;
    test_host::run("restrain 1 99 1.5 10;", &status);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(test_host::errors().size(), 2u);
    EXPECT_EQ(test_host::errors()[0], "undefined atom in restrain 1 99 ");
    EXPECT_EQ(test_host::errors()[1], " cannot add to restrain structure -data structure error");
    EXPECT_EQ(restrain_first, nullptr);
}

}  // namespace
