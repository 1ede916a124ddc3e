// Angle-bond correlation: the corrected bond energies by hand, the bond term
// it becomes without records, records waiting for their bonds, the mean of
// several corrections, the active rule, the analysis lines and the dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "terms/abc.h"
#include "terms/bonds.h"
#include "tests/support/test_host.h"

namespace {

// The engine's lists are global, so each test starts from a reset and builds its own atoms and
// bonds.
class AngleBond : public ::testing::Test {
protected:
    void SetUp() override { test_host::reset(); }
    // A right angle at atom 2: arms of 1.5 (to atom 1) and 2 (to atom 3).
    void right_angle(const std::string& records) {
        // Both bonds are stretched by 0.5 (1.5 against 1.0, 2 against 1.5), so uncorrected they
        // give 100 * 0.25 + 50 * 0.25 = 37.5. The records follow the bonds they refer to; the test
        // of the other order writes its own statements.
        test_host::run(
            "echo off; atom 1.5 0 0 1 c.a 0 0 0 12; atom 0 0 0 2 c.b 0 0 0 12; atom 0 2 0 3 c.c 0 0 0 12;"
            "bond 1 2 1.0 100; bond 3 2 1.5 50;" +
            records);
    }
};

float energy_of(int (*v)(float*, double), double lambda = 0.0) {
    float e = 0.0f;
    EXPECT_EQ(v(&e, lambda), 1);
    return e;
}

// Runs the force routine at lambda 0 on cleared forces, so nothing from an earlier call remains,
// and returns x, y and z of each atom in list order. Atom n of the right angle starts at index 3(n
// - 1).
std::vector<float> forces_of(int (*f)(double)) {
    a_f_zero();
    EXPECT_EQ(f(0.0), 1);
    std::vector<float> v;
    for (orvaATOM* a = a_next(0); a; a = a_next(1)) v.insert(v.end(), {a->fx, a->fy, a->fz});
    return v;
}

TEST_F(AngleBond, HandComputedCorrectedEnergy) {
    right_angle("abc 1 2 3 80 30 0.5 100 200;");
    const double delta = (90.0 - 80.0) * M_PI / 180.0;
    // The deviation is 10 degrees, 0.17453 rad, so D = 0.17453 * (0.52360 - 0.17453) = 0.06092.
    // The first bond gets k 106.09 and length 1.0305, the second 62.18 and 1.5305, for energies of
    // about 23.39 and 13.71.
    const double D = delta * (30.0 * M_PI / 180.0 - delta);
    const double e1 = (100 + 100 * D) * std::pow(1.5 - (1.0 + 0.5 * D), 2);
    const double e2 = (50 + 200 * D) * std::pow(2.0 - (1.5 + 0.5 * D), 2);
    EXPECT_NEAR(energy_of(v_abc), e1 + e2, 1e-4 * (e1 + e2));
    EXPECT_EQ(bond_first->ndiff, 1);
    EXPECT_NEAR(bond_first->dk, 100 * D, 1e-5);
    EXPECT_NEAR(bond_last->dlength, 0.5 * D, 1e-6);
}

// A correction of zero is still counted on the bond, unlike a record that is skipped. With the
// range 1 to 1 the analysis prints bond 1 2 but not bond 3 2, which has no end in it.
TEST_F(AngleBond, AtTheReferenceAngleTheBondsKeepTheirParameters) {
    right_angle("abc 1 2 3 90 0 0.5 100 200;");  // D = -(theta - 90)^2: nothing at 90 degrees
    EXPECT_NEAR(energy_of(v_abc), 25.0f + 50.0f * 0.25f, 1e-4f);
    EXPECT_EQ(bond_first->ndiff, 1);  // the record still counts
    float v = 0.0f;
    test_host::text().clear();
    EXPECT_EQ(a_abc(&v, 0.0, 1, 1, stdout), 1);
    EXPECT_EQ(test_host::text(), "abc bond 1 2  E 25.000000 r 1.500000 k 100.000000 error 0.500000\n");
}

// Exact equality, not a tolerance, holds both terms to the same result when no record exists. The
// energies are compared at lambda 0.5 with atom 3 given an offset, the forces at lambda 0.
TEST_F(AngleBond, WithoutRecordsTheTermIsTheBondTerm) {
    right_angle("");
    a_m_serial(3)->dx = 0.3f;
    EXPECT_EQ(energy_of(v_abc, 0.5), energy_of(v_bond, 0.5));
    EXPECT_EQ(forces_of(f_abc), forces_of(f_bond));
    float v = 0.0f;
    test_host::text().clear();
    EXPECT_EQ(a_abc(&v, 0.0, 1, 3, stdout), 1);
    EXPECT_EQ(test_host::text(), "");
    EXPECT_EQ(v, 0.0f);
}

TEST_F(AngleBond, RecordsWaitForTheirBonds) {
    test_host::run(
        "echo off; atom 1.5 0 0 1 c.a 0 0 0 12; atom 0 0 0 2 c.b 0 0 0 12; atom 0 2 0 3 c.c 0 0 0 12;"
        "abc 1 2 3 80 30 0.5 100 200;");
    EXPECT_EQ(energy_of(v_abc), 0.0f);  // no bond at all
    for (float f : forces_of(f_abc)) EXPECT_EQ(f, 0.0f);
    test_host::run("bond 1 2 1.0 100;");  // one bond: the record is still skipped
    EXPECT_FLOAT_EQ(energy_of(v_abc), 25.0f);
    EXPECT_EQ(bond_first->ndiff, 0);
    test_host::run("bond 3 2 1.5 50;");
    // Defining the bond does not attach the record. The next energy call finds both bonds, sets b1
    // and b2 in the order of the arms and counts the correction.
    EXPECT_EQ(bond_first->ndiff, 0);
    energy_of(v_abc);
    EXPECT_EQ(bond_first->ndiff, 1);
    EXPECT_EQ(abc_first->b1, bond_first);
    EXPECT_EQ(abc_first->b2, bond_last);
}

TEST_F(AngleBond, SeveralRecordsOnABondTakeTheMean) {
    right_angle("abc 1 2 3 80 30 0.5 100 200;");
    const float once = energy_of(v_abc);
    const std::vector<float> f_once = forces_of(f_abc);
    // Ends and force constants are swapped together, so each bond receives the same correction
    // twice. The mean leaves energy and forces as they were, where a sum would double dk and
    // dlength.
    test_host::run("abc 3 2 1 80 30 0.5 200 100;");  // the same correction, seen from the other end
    EXPECT_NEAR(energy_of(v_abc), once, 1e-5f * once);
    EXPECT_EQ(bond_first->ndiff, 2);
    const std::vector<float> f_twice = forces_of(f_abc);
    // The absolute part of the tolerance covers components near zero, where a relative bound would
    // leave no room for rounding.
    for (size_t k = 0; k < f_once.size(); k++)
        EXPECT_NEAR(f_twice[k], f_once[k], 1e-4f * std::fabs(f_once[k]) + 1e-5f);
}

// An inactive atom receives no force. Once the energy and all forces have dropped to zero, the
// analysis still adds the bonds' energy to v.
TEST_F(AngleBond, ActiveRule) {
    right_angle("abc 1 2 3 80 30 0.5 100 200; inactive 3;");
    const std::vector<float> f = forces_of(f_abc);
    for (int k = 6; k < 9; k++) EXPECT_EQ(f[k], 0.0f);
    test_host::run("inactive 1 3;");
    EXPECT_EQ(energy_of(v_abc), 0.0f);
    for (float x : forces_of(f_abc)) EXPECT_EQ(x, 0.0f);
    float v = 0.0f;
    test_host::text().clear();
    a_abc(&v, 0.0, 1, 3, stdout);  // both bonds still printed
    EXPECT_EQ(std::count(test_host::text().begin(), test_host::text().end(), '\n'), 2);
    EXPECT_GT(v, 0.0f);
}

TEST_F(AngleBond, AnalysisOfAnUncorrectedBondAndTheRange) {
    // Bond 2 4 shares the vertex but is no arm of the record, so it keeps its plain values: 10 *
    // (1.2 - 1.0)^2 = 0.4. The range 4 to 4 selects it through one end.
    right_angle("atom 0 0 -1.2 4 c.d 0 0 0 12; bond 2 4 1.0 10; abc 1 2 3 80 30 0.5 100 200;");
    float v = 0.0f;
    test_host::text().clear();
    a_abc(&v, 0.0, 4, 4, stdout);
    EXPECT_EQ(test_host::text(), "abc bond 2 4  E 0.400000 r 1.200000 k 10.000000 error 0.200000\n");
    EXPECT_NEAR(v, 0.4f, 1e-6f);
    test_host::text().clear();
    a_abc(&v, 0.0, 5, 9, stdout);
    EXPECT_EQ(test_host::text(), "");
}

// The angles pass through single precision both ways: 30 degrees comes back
// as 30.000001, 90 as 90.000004.
TEST_F(AngleBond, DumpWritesDegreesAndEndsTheLastRecordWithoutABlank) {
    right_angle("abc 1 2 3 109.5 30 0.5 100 200;");
    EXPECT_EQ(test_host::run("dump abc;"), "abc 1 2 3 109.500003 30.000001 0.500000 100.000000 200.000000;\n");
    test_host::run("abc 3 2 1 90 -10 -0.1 5 6;");
    EXPECT_EQ(test_host::run("dump abc;"),
              "abc 1 2 3 109.500003 30.000001 0.500000 100.000000 200.000000 ;\n"
              "abc 3 2 1 90.000004 -10.000000 -0.100000 5.000000 6.000000;\n");
}

TEST_F(AngleBond, UndefinedAtomEndsTheRun) {
    test_host::run("echo off; atom 0 0 0 1 a 0 0 0 1; atom 1 0 0 2 b 0 0 0 1;");
    int status = -1;
    test_host::run("abc 1 2 99 100 20 0.1 1 1;", &status);
    EXPECT_EQ(status, 1);
    // One failed statement leaves two messages, first the atoms it named, then the failure to add,
    // and the record does not enter the list.
    ASSERT_EQ(test_host::errors().size(), 2u);
    EXPECT_EQ(test_host::errors()[0], "undefined atom in abc 1 2 99 ");
    EXPECT_EQ(test_host::errors()[1], " cannot add to abc structure -data structure error");
    EXPECT_EQ(abc_first, nullptr);
}

TEST_F(AngleBond, ArmOfZeroLengthGivesNoCorrection) {
    right_angle("abc 1 2 3 80 30 0.5 100 200;");
    a_m_serial(1)->x = 0.0f;  // atom 1 on the vertex: the angle is undefined
    EXPECT_TRUE(std::isfinite(energy_of(v_abc)));
    EXPECT_EQ(bond_first->ndiff, 0);
    // Bond 1 2 now has length 0 and gives 100 * (0 - 1)^2 = 100. The record is skipped for both
    // bonds, so the other keeps its 12.5.
    EXPECT_FLOAT_EQ(energy_of(v_abc), 100.0f + 50.0f * 0.25f);  // the plain bonds
    for (float x : forces_of(f_abc)) EXPECT_TRUE(std::isfinite(x));
}

}  // namespace
