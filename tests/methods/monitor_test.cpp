// The energy monitor, the per-term analysis and the dipole moment, through
// their statements, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "core/atoms.h"
#include "interpreter/eval.h"
#include "core/variable.h"
#include "methods/analyze.h"
#include "methods/monitor.h"
#include "terms/bonds.h"
#include "tests/support/test_host.h"

namespace {

// Each test starts from a reset host and compares the whole returned text, so a change in wording,
// digits or line order fails it.
class Reports : public ::testing::Test {
protected:
    void SetUp() override {
        test_host::reset();
        test_host::run("echo off; setf mxdq 0.05;");
    }
    // Echo is switched off again ahead of the statements because echoed statement text would land
    // in the returned output.
    std::string quiet(const std::string& statements) { return test_host::run("echo off;" + statements); }
};

TEST_F(Reports, MonitorKineticEnergy) {
    // 12 * 100^2 / 2 / 4.184e6 = 0.014340; with no potential energy, the action (kinetic minus
    // potential) equals it.
    EXPECT_EQ(quiet("use none; atom 0 0 0 1 c 0 0 0 12; velocity 1 100 0 0; monitor;"),
              " 0.000000 total potential energy\n"
              " 0.014340 total kinetic energy\n"
              " 0.014340 total energy\n"
              " 0.014340 total action\n");
}

TEST_F(Reports, MonitorTermLinesTotalsAndForces) {
    // bond is listed twice on purpose: every table entry gets its own line and is summed again.
    // The stretch is 0.5, so a harmonic entry gives 100 * 0.5^2 = 25, and hobond counts in the
    // total even though its line has no name.
    quiet(
        "use none bond mmbond hobond bond; atom 0 0 0 1 a 0 0 0 1; atom 1.5 0 0 2 b 0 0 0 1;"
        "bond 1 2 1.0 100; velocity 2 0 -200 0;");
    EXPECT_EQ(quiet("monitor;"),
              " 25.000000 bond energy\n"
              " 2.421875 mm bond energy\n"  // 25 (1 - 2.55/2 + 1.4875/4)
              " 25.000000 unknown potential type\n"
              " 25.000000 bond energy\n"
              " 77.421875 total potential energy\n"
              " 0.004780 total kinetic energy\n"  // 1 * 200^2 / 2 / 4.184e6
              " 77.426659 total energy\n"
              " -77.417091 total action\n");
    // The total force of every term is left in the atoms.
    EXPECT_FLOAT_EQ(a_m_serial(1)->fx, 100.0f + 50.0f * (2.0f - 3.825f + 5.95f * 0.25f) + 100.0f + 100.0f);
    // The value from SetUp must survive a monitor call.
    EXPECT_EQ(get_f_variable("mxdq"), 0.05f);
}

TEST_F(Reports, MonitorWithoutAtoms) {
    EXPECT_EQ(quiet("monitor;"), "");
    // The complaint goes to the error list, not to the printed output.
    ASSERT_EQ(test_host::errors().size(), 1u);
    EXPECT_EQ(test_host::errors()[0], " no atoms defined - nothing to calculate \n");
}

TEST_F(Reports, AnalyzeRangeAndTotals) {
    quiet(
        "use none bond hobond mmbond; atom 0 0 0 10 a.x 0 0 0 1; atom 2 0 0 20 b.y 0 0 0 1;"
        "atom 2 1.5 0 30 c.z 0 0 0 1; bond 10 20 1.5 10; bond 20 30 1.0 100;");
    // An upper bound below the lower one selects the first serial alone. Bond 10-20 is listed
    // although only one end is selected: 10 * 0.5^2 = 2.5. hobond adds neither a line nor energy
    // here.
    EXPECT_EQ(quiet("analyze 10 5;"),  // serial 10 only
              "Bond a.x 10 b.y 20 E 2.500000 value 2.000000 error 0.500000\n"
              " 2.500000 bond energy\n"
              "mmBond a.x 10 b.y 20 E 0.242188 value 2.000000 error 0.500000\n"
              " 0.242188 mm bond energy\n"
              " 2.742188 total potential energy\n");
    // A range that holds no atoms still prints its zero totals and is no error.
    EXPECT_EQ(quiet("analyze 40 50;"),
              " 0.000000 bond energy\n"
              " 0.000000 mm bond energy\n"
              " 0.000000 total potential energy\n");
    EXPECT_EQ(quiet("use none hobond; analyze 1 100;"), " 0.000000 total potential energy\n");
}

TEST_F(Reports, Dipole) {
    quiet("atom 0 0 0 1 p 0.5 0 0 1; atom 1 0 0 2 m -0.5 0 0 1; atom 0 2 0 3 n 0.3 0 0 1;");
    // Reversed bounds are swapped, unlike in analyze. A neutral set prints the sum of q * r: 0.5 *
    // 0 - 0.5 * 1 = -0.5. A charged set prints that sum over the atom count, not over the charge:
    // for all three atoms -0.5 / 3 = -0.166667 and 0.3 * 2 / 3 = 0.2.
    const struct {
        const char* statement;
        const char* lines;
    } cases[] = {
        {"dipole 1 2;", "Dipole 1 2 moment 0.500000 vector -0.500000 0.000000 0.000000\n"},
        {"dipole 2 1;", "Dipole 1 2 moment 0.500000 vector -0.500000 0.000000 0.000000\n"},
        {"dipole 3 3;",
         "Dipole warning,3 3 sum charge is not zero 0.300000\nDipole 3 3 center of charge is 0.000000 0.600000 0.000000\n"},
        {"dipole 7 9;", "Dipole warning, no atoms in 7 9\n"},
        {"dipole -2147483647 2147483647;",
         "Dipole warning,-2147483647 2147483647 sum charge is not zero 0.300000\n"
         "Dipole -2147483647 2147483647 center of charge is -0.166667 0.200000 0.000000\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(quiet(c.statement), c.lines) << c.statement;
}

}  // namespace
