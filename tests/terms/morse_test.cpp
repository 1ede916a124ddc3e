// Morse bonds: E = k (1 - exp(-order (r - length)))^2 and its force by hand,
// rest at the length, the approach to the well depth, coincident atoms, the
// active rule, repeated records and the dump's last line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/atoms.h"
#include "terms/morse.h"
#include "tests/support/test_host.h"

namespace {

// Pairs of atoms are joined by morse statements, and the energy and force routines are compared
// with the closed formula evaluated in double. Each test begins with a reset, since records and
// atoms live in global lists. Forces accumulate on the atoms, so they are zeroed before each call
// that is checked.
class Morse : public ::testing::Test {
protected:
    void SetUp() override { test_host::reset(); }
};

float morse_energy(double lambda = 0.0) {
    float e = 0.0f;
    EXPECT_EQ(v_morse(&e, lambda), 1);
    return e;
}

TEST_F(Morse, HandComputedEnergyAndForces) {
    // The four distances cover rest, stretch, compression and near-dissociation. At 1.7, e =
    // exp(-1) = 0.368 and E = 50 * 0.632^2, about 19.98; at 8.0, e is about 1e-6 and E is almost
    // the depth of 50.
    const struct {
        float r;  // distance along y; length 1.2, depth 50, order 2
    } cases[] = {{1.2f}, {1.7f}, {0.9f}, {8.0f}};
    for (const auto& c : cases) {
        // The loop reuses serials 1 and 2, so the previous pair and its record have to go first.
        test_host::reset();
        test_host::run("echo off; atom 0 0 0 1 a 0 0 0 1; atom 0 " + std::to_string(c.r) +
                       " 0 2 b 0 0 0 1; morse 1 2 1.2 50 2;");
        // The length goes through float before widening, matching single-precision coordinates;
        // the first case then gives a difference of exactly zero.
        const double e = std::exp(-2.0 * (static_cast<double>(c.r) - static_cast<double>(1.2f)));
        EXPECT_NEAR(morse_energy(), 50.0 * (1 - e) * (1 - e), 1e-4) << c.r;
        a_f_zero();
        EXPECT_EQ(f_morse(0.0), 1);
        const double g = 2.0 * 50.0 * 2.0 * e * (1 - e);  // dE/dr
        // The absolute part of the tolerance is needed at rest, where g is 0 and a purely relative
        // bound would demand an exact match.
        EXPECT_NEAR(a_m_serial(1)->fy, g, 1e-4 * std::fabs(g) + 1e-5) << c.r;
        EXPECT_NEAR(a_m_serial(2)->fy, -g, 1e-4 * std::fabs(g) + 1e-5) << c.r;
        EXPECT_EQ(a_m_serial(1)->fx, 0.0f);
    }
    // Stretched: atom 1 is pulled towards atom 2 (+y); far apart: E near k, no force.
    test_host::reset();
    test_host::run("echo off; atom 0 0 0 1 a 0 0 0 1; atom 0 1.7 0 2 b 0 0 0 1; morse 1 2 1.2 50 2;");
    a_f_zero();
    f_morse(0.0);
    EXPECT_GT(a_m_serial(1)->fy, 0.0f);
    a_m_serial(2)->dy = 1.0f;
    // Lambda 20 carries atom 2 to y = 1.7 + 20 = 21.7, where the exponential is exp(-41) and the
    // energy has reached the depth.
    EXPECT_NEAR(morse_energy(20.0), 50.0f, 1e-4f);
}

TEST_F(Morse, CoincidentAtomsArePushedApartAlongX) {
    test_host::run("echo off; atom 1 1 1 1 a 0 0 0 1; atom 1 1 1 2 b 0 0 0 1; morse 1 2 1.0 10 1.5;");
    const double e = std::exp(1.5);
    EXPECT_NEAR(morse_energy(), 10.0 * (1 - e) * (1 - e), 1e-3);
    a_f_zero();
    f_morse(0.0);
    // With r = 0 and length 1, e = exp(1.5) = 4.48, so 1 - e is negative and g is about -468: atom
    // 1 goes towards -x and atom 2 towards +x.
    const float g = static_cast<float>(2.0 * 10.0 * 1.5 * e * (1 - e));  // negative
    EXPECT_NEAR(a_m_serial(1)->fx, g, 1e-4f * std::fabs(g));             // towards -x
    EXPECT_NEAR(a_m_serial(2)->fx, -g, 1e-4f * std::fabs(g));
    EXPECT_EQ(a_m_serial(1)->fy, 0.0f);
}

TEST_F(Morse, ActiveRuleAndRepeatedRecords) {
    test_host::run("echo off; atom 0 0 0 1 a 0 0 0 1; atom 1.5 0 0 2 b 0 0 0 1; morse 1 2 1.0 20 1;");
    const float once = morse_energy();
    a_f_zero();
    f_morse(0.0);
    const float f1 = a_m_serial(1)->fx;
    // The same pair in reverse order is a separate record, which doubles both the energy and the
    // force on atom 1.
    test_host::run("morse 2 1 1.0 20 1;");
    EXPECT_FLOAT_EQ(morse_energy(), 2.0f * once);
    a_f_zero();
    f_morse(0.0);
    EXPECT_FLOAT_EQ(a_m_serial(1)->fx, 2.0f * f1);
    test_host::run("inactive 2;");
    a_f_zero();
    f_morse(0.0);
    // Atom 1 still feels the full force of both records from its inactive partner; the terms
    // vanish once both atoms are inactive.
    EXPECT_FLOAT_EQ(a_m_serial(1)->fx, 2.0f * f1);
    EXPECT_EQ(a_m_serial(2)->fx, 0.0f);
    test_host::run("inactive 1;");
    EXPECT_EQ(morse_energy(), 0.0f);
    a_f_zero();
    f_morse(0.0);
    EXPECT_EQ(a_m_serial(1)->fx, 0.0f);
    EXPECT_EQ(a_m_serial(1)->dontuse, 1);  // no exclusions
}

TEST_F(Morse, DumpEndsTheLastRecordWithoutABlank) {
    test_host::run("echo off; atom 0 0 0 1 a 0 0 0 1; atom 1.5 0 0 2 b 0 0 0 1; morse 1 2 1.0 20 1;");
    EXPECT_EQ(test_host::run("dump morse;"), "morse 1 2 1.000000 20.000000 1.000000;\n");
    // Adding a record gives the earlier one its blank before the semicolon, because the blank
    // depends on being last at the time of the dump.
    test_host::run("morse 2 1 1.1 30 0.5;");
    EXPECT_EQ(test_host::run("dump morse;"),
              "morse 1 2 1.000000 20.000000 1.000000 ;\n"
              "morse 2 1 1.100000 30.000000 0.500000;\n");
}

TEST_F(Morse, UndefinedAtomEndsTheRun) {
    test_host::run("echo off; atom 0 0 0 1 a 0 0 0 1;");
    int status = -1;
    test_host::run("morse 99 1 1.5 10 2;", &status);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(test_host::errors().size(), 2u);
    EXPECT_EQ(test_host::errors()[0], "undefined atom in morse 99 1 ");
    EXPECT_EQ(test_host::errors()[1], " cannot add to morse structure -data structure error");
    // The undefined serial is rejected before anything is linked, so the list remains empty.
    EXPECT_EQ(morse_first, nullptr);
}

}  // namespace
