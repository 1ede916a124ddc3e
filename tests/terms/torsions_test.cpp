// Torsions: the definer's departures (equal serials, zero force constant),
// the dihedral's sign, hand-computed energies and forces, degenerate
// geometry, analysis lines and the dump.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "core/atoms.h"
#include "terms/torsions.h"
#include "tests/support/test_host.h"

namespace {

float energy() {
    float e = 0.0f;
    EXPECT_EQ(v_torsion(&e, 0.0), 1);
    return e;
}

class Torsions : public ::testing::Test {
protected:
    void SetUp() override { test_host::reset(); }
    // Atom 1 on y, the 2-3 bond on x, atom 4 turned by phi from y toward z.
    void chain(double phi_degrees, const std::string& terms) {
        const double p = phi_degrees * std::acos(-1.0) / 180.0;
        test_host::run(
            "echo off; atom 0 1 0 1 b.c1 0 0 0 12; atom 0 0 0 2 b.c2 0 0 0 12;"
            "atom 1.5 0 0 3 b.c3 0 0 0 12; atom 1.5 " +
            std::to_string(std::cos(p)) + " " + std::to_string(std::sin(p)) + " 4 b.c4 0 0 0 12;" + terms);
        ASSERT_TRUE(test_host::errors().empty());
    }
    orvaATOM* at(int s) { return a_m_serial(s); }
    std::string analysis(int lo = 1, int hi = 4) {
        float v = 0.0f;
        test_host::text().clear();
        EXPECT_EQ(a_torsion(&v, 0.0, lo, hi, stdout), 1);
        return test_host::text();
    }
};

TEST_F(Torsions, HandComputedEnergies) {
    const struct {
        double phi;
        const char* term;
        float e;
    } cases[] = {
        {0, "torsion 1 2 3 4 2 1 0;", 2.0f},                          // cis: E = k
        {180, "torsion 1 2 3 4 2 1 0;", 0.0f},                        // trans
        {60, "torsion 1 2 3 4 2 1 0;", 1.5f},                         // 0.5 k (1 + cos 60)
        {60, "torsion 1 2 3 4 2 3 0;", 0.0f},                         // staggered
        {60, "torsion 1 2 3 4 2 1 60;", 2.0f},                        // the phase moves the maximum
        {-60, "torsion 1 2 3 4 2 1 60;", 0.5f},                       // the sign counts with a phase
        {60, "torsion 1 2 3 4 2 0 60;", 1.5f},                        // n = 0: 0.5 k (1 + cos(offset))
        {60, "torsion 1 2 3 4 2 1 0; torsion 1 2 3 4 2 1 0;", 3.0f},  // duplicates add
    };
    for (const auto& c : cases) {
        test_host::reset();
        chain(c.phi, c.term);
        EXPECT_NEAR(energy(), c.e, 2e-5f) << c.phi << " " << c.term;
    }
}

// The C library's trigonometry may differ in the last bits between
// platforms: the text before the error figure is exact, the figure itself
// within a few units of the last place.
void expect_torsion_line(const std::string& line, const std::string& head, double error) {
    ASSERT_EQ(line.substr(0, head.size()), head);
    const double got = std::stod(line.substr(head.size()));
#ifdef _WIN32
    EXPECT_NEAR(got, error, 5e-5);
#else
    EXPECT_EQ(got, error);
#endif
    EXPECT_EQ(line.back(), '\n');
}

TEST_F(Torsions, SignOfTheDihedralAndAnalysisLines) {
    chain(60, "torsion 1 2 3 4 2 1 0;");
    expect_torsion_line(analysis(), "Torsion b.c1 1 b.c2 2 b.c3 3 b.c4 4 E 1.500000 Angle 59.999988 error ",
                        120.000003);
    test_host::reset();
    chain(-60, "torsion 1 2 3 4 2 1 0;");  // the mirror image
    expect_torsion_line(analysis(), "Torsion b.c1 1 b.c2 2 b.c3 3 b.c4 4 E 1.500000 Angle -59.999988 error ",
                        120.000003);
    EXPECT_EQ(analysis(4, 4), analysis(1, 1));
    EXPECT_EQ(analysis(5, 9), "");
}

TEST_F(Torsions, HandComputedForces) {
    // At phi = 90 with n = 1: dE/dphi = -0.5 k; both end atoms are turned toward trans.
    chain(90, "torsion 1 2 3 4 4 1 0;");
    a_f_zero();
    EXPECT_EQ(f_torsion(0.0), 1);
    EXPECT_NEAR(at(1)->fz, -2.0f, 1e-5f);
    EXPECT_NEAR(at(1)->fy, 0.0f, 1e-5f);
    EXPECT_NEAR(at(4)->fy, -2.0f, 1e-5f);
    EXPECT_NEAR(at(4)->fz, 0.0f, 1e-5f);
    float sum[3] = {0, 0, 0};
    for (int s = 1; s <= 4; s++) {
        sum[0] += at(s)->fx;
        sum[1] += at(s)->fy;
        sum[2] += at(s)->fz;
    }
    for (float x : sum) EXPECT_NEAR(x, 0.0f, 1e-5f);
    // At the cis maximum and the trans minimum there is no force; neither with n = 0.
    for (auto [phi, term] : {std::pair{0.0, "torsion 1 2 3 4 4 1 0;"}, std::pair{180.0, "torsion 1 2 3 4 4 1 0;"},
                             std::pair{75.0, "torsion 1 2 3 4 4 0 30;"}}) {
        test_host::reset();
        chain(phi, term);
        a_f_zero();
        f_torsion(0.0);
        EXPECT_LT(a_max_f(), 1e-10f) << phi;
    }
}

TEST_F(Torsions, ActiveRule) {
    chain(90, "torsion 1 2 3 4 4 1 0;");
    test_host::run("inactive 1;");
    a_f_zero();
    f_torsion(0.0);
    EXPECT_EQ(at(1)->fz, 0.0f);
    EXPECT_NEAR(at(4)->fy, -2.0f, 1e-5f);
    test_host::run("inactive 1 4;");
    EXPECT_EQ(energy(), 0.0f);
    a_f_zero();
    f_torsion(0.0);
    EXPECT_EQ(a_max_f(), 0.0f);
    EXPECT_NE(analysis(), "");  // still printed
    EXPECT_NE(test_host::run("dump torsion;"), "");
}

TEST_F(Torsions, DegenerateGeometry) {
    // Atoms 1, 2, 3 on a line: no energy, no force, no line.
    chain(60, "torsion 1 2 3 4 2 1 0;");
    at(1)->x = -1.0f;
    at(1)->y = 0.0f;
    EXPECT_EQ(energy(), 0.0f);
    a_f_zero();
    f_torsion(0.0);
    EXPECT_EQ(a_max_f(), 0.0f);
    EXPECT_EQ(analysis(), "");
    // A bond angle of 178.5 degrees with long bonds: the normal passes the
    // floor, the squared sine (6.9e-4) does not: energy, but no force.
    const double t = (180.0 - 1.5) * std::acos(-1.0) / 180.0;
    at(1)->x = static_cast<float>(2.0 * std::cos(t));
    at(1)->y = static_cast<float>(2.0 * std::sin(t));
    at(3)->x = 2.0f;
    at(4)->x = 2.0f;
    EXPECT_GT(energy(), 0.1f);
    a_f_zero();
    f_torsion(0.0);
    EXPECT_EQ(a_max_f(), 0.0f);
}

TEST_F(Torsions, DefinerDepartures) {
    chain(60, "");
    // Equal serials: reported, nothing added, the run goes on.
    int status = -1;
    test_host::run("torsion 1 2 3 1 2 1 0;", &status);
    EXPECT_EQ(status, -1);
    ASSERT_EQ(test_host::errors().size(), 1u);
    EXPECT_EQ(test_host::errors()[0], " same atom in torsion 1 2 3 1 ");
    EXPECT_EQ(torsion_first, nullptr);
    // A zero force constant: nothing added, nothing said, even for a missing atom.
    test_host::errors().clear();
    test_host::run("torsion 1 2 3 99 0 1 0; torsion 1 2 3 4 0 3 0;", &status);
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(test_host::errors().empty());
    EXPECT_EQ(torsion_first, nullptr);
    // A missing atom with a force constant ends the run.
    test_host::run("torsion 1 2 3 99 2 1 0;", &status);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(test_host::errors().size(), 2u);
    EXPECT_EQ(test_host::errors()[0], "undefined atom in torsion 1 2 3 99 ");
    EXPECT_EQ(test_host::errors()[1], " cannot add to torsion structure -data structure error");
    EXPECT_EQ(torsion_first, nullptr);
    EXPECT_EQ(at(1)->dontuse, 1);  // torsions add no exclusions
}

TEST_F(Torsions, DumpInDegrees) {
    chain(60, "torsion 1 2 3 4 2 3 180; torsion 4 3 2 1 1.25 2 60; torsion 1 2 3 4 -1 1 -30;");
    EXPECT_EQ(torsion_first->offset, 180.0f * 0.0174532924f);
    EXPECT_EQ(torsion_first->next->next, torsion_last);
    EXPECT_EQ(torsion_last->next, torsion_last);
    EXPECT_EQ(test_host::run("dump torsion;"),
              "torsion 1 2 3 4 2.000000 3 180.000007 ;\n"
              "torsion 4 3 2 1 1.250000 2 60.000002 ;\n"
              "torsion 1 2 3 4 -1.000000 1 -30.000001 ;\n");
}

}  // namespace
