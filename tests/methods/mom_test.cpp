// Charge equilibration and the dense solver: charges against the hand-solved
// equalisation of two and three sites, the list rules of momadd, the
// printed progress, and the solver on regular and singular systems.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "methods/mom.h"
#include "tests/support/test_host.h"

namespace {

class ChargeEquilibration : public ::testing::Test {
protected:
    void SetUp() override {
        test_host::reset();
        test_host::run("echo off;");
    }
    static int count_lines(const std::string& s, const std::string& start) {
        int n = 0;
        for (size_t p = s.find(start); p != std::string::npos; p = s.find(start, p + 1)) n++;
        return n;
    }
};

// The equalised charges solve chi_i + sum_j Z(i,j) q_j = mu, sum q = tq.
// For two sites: q1 = (tq (Z22 - Z12) + chi2 - chi1) / (Z11 + Z22 - 2 Z12).
TEST_F(ChargeEquilibration, TwoSitesMatchTheHandSolvedSystem) {
    test_host::run(
        "atom 0 0 0 1 m.a 0 0 0 12; atom 1.5 0 0 2 m.b 0 0 0 16;"
        "mompar 1 5.0 10.0; mompar 2 8.0 12.0;");
    const double J = mom_jab(1.5, 10.0, 12.0);
    // the screened interaction by hand: a = sqrt(120)/2, b = 1.65
    const double b = 1.65, a = std::sqrt(120.0) / 2.0;
    EXPECT_NEAR(J, std::exp(-b) * ((15 * b - 9 * b * b - b * b * b) / 48.0 + 1.0) * a / b, 1e-6);
    for (double tq : {0.0, 1.0, -0.5}) {
        test_host::run("momadd 1 2;");
        ASSERT_EQ(in_mom_list, 2);
        const std::string out = test_host::run("mom " + std::to_string(tq) + " 60;");
        const double q1 = (tq * (6.0 - J) + 8.0 - 5.0) / (5.0 + 6.0 - 2 * J);
        EXPECT_NEAR(a_m_serial(1)->q, q1, 1e-4) << tq;
        EXPECT_NEAR(a_m_serial(2)->q, tq - q1, 1e-4) << tq;
        EXPECT_EQ(count_lines(out, "MoM iter "), 2);
        EXPECT_TRUE(
            std::regex_search(out, std::regex("^MoM iter 0 error -?\\d\\.\\d{6}e[-+]\\d\\d\nMoM iter 59 error ")))
            << out;
        EXPECT_EQ(in_mom_list, 0);
    }
}

TEST_F(ChargeEquilibration, ThreeSitesEqualiseTheirElectronegativities) {
    test_host::run(
        "atom 0 0 0 1 m.a 0 0 0 12; atom 1.2 0 0 2 m.b 0 0 0 1; atom -0.4 1.1 0 3 m.c 0 0 0 1;"
        "atom 40 0 0 4 m.d 0 0 0 1;"
        "mompar 1 8.5 13.0; mompar 2 4.5 13.8; mompar 3 4.5 13.8; mompar 4 6 9;"
        "momadd 1 3; mom 0 80;");
    orvaATOM* s[3] = {a_m_serial(1), a_m_serial(2), a_m_serial(3)};
    double level[3], total = 0;
    for (int i = 0; i < 3; i++) {
        level[i] = s[i]->chi + s[i]->jaa / 2.0 * s[i]->q;
        total += s[i]->q;
        for (int j = 0; j < 3; j++) {
            if (j == i) continue;
            const double r = std::hypot(s[i]->x - s[j]->x, s[i]->y - s[j]->y, s[i]->z - s[j]->z);
            level[i] += mom_jab(r, s[i]->jaa, s[j]->jaa) * s[j]->q;
        }
    }
    EXPECT_NEAR(total, 0.0, 1e-4);
    EXPECT_NEAR(level[0], level[1], 1e-4);
    EXPECT_NEAR(level[0], level[2], 1e-4);
    EXPECT_LT(s[0]->q, 0.0f);           // the most electronegative site takes electrons
    EXPECT_EQ(a_m_serial(4)->q, 0.0f);  // not listed, not changed
}

TEST_F(ChargeEquilibration, ProgressLinesAndAnEmptyList) {
    test_host::run("atom 0 0 0 1 m.a 0 0 0 12; atom 1.5 0 0 2 m.b 0 0 0 16; mompar 1 5 10; mompar 2 8 12;");
    EXPECT_EQ(test_host::run("mom 0 5;"), "");  // nothing listed yet
    test_host::run("momadd 1 2;");
    std::string out = test_host::run("mom 0 1;");
    EXPECT_EQ(count_lines(out, "MoM iter "), 1);
    EXPECT_EQ(out.rfind("MoM iter 0 error ", 0), 0u);
    EXPECT_EQ(test_host::run("mom 0 5;"), "");  // the list was emptied
    test_host::run("momadd 1 2;");
    out = test_host::run("mom 0 0;");  // below 1: 20 iterations
    EXPECT_NE(out.find("MoM iter 19 error "), std::string::npos) << out;
    EXPECT_EQ(count_lines(out, "MoM iter "), 2);
    EXPECT_TRUE(test_host::errors().empty());
}

TEST_F(ChargeEquilibration, MomaddListRules) {
    std::string s;
    for (int i = 1; i <= 150; i++) {
        s += "atom " + std::to_string(i * 3.0) + " 0 0 " + std::to_string(i) + " m.x 0 0 0 1;";
        s += "mompar " + std::to_string(i) + " 5 10;";
    }
    s += "atom 0 5 0 200 m.y 0 0 0 1; atom 0 7 0 201 m.z 0 0 0 1; mompar 201 5 0;";
    test_host::run(s);
    test_host::run("momadd 0 32767;");
    EXPECT_EQ(in_mom_list, 99);
    for (int i = 0; i < 99; i++) ASSERT_EQ(mom_list[i]->serial, i + 1);
    test_host::run("momadd 0 32767;");  // already listed: nothing more
    EXPECT_EQ(in_mom_list, 99);
    test_host::reset();
    test_host::run(s);
    test_host::run("momadd 200 201; momadd 7 7; momadd 9 3; momadd 7 7; momadd 500 0; momadd 200 0;");
    ASSERT_EQ(in_mom_list, 2);  // 200 has no parameters, 201 no hardness
    EXPECT_EQ(mom_list[0]->serial, 7);
    EXPECT_EQ(mom_list[1]->serial, 9);
    EXPECT_TRUE(test_host::errors().empty());
    test_host::reset();
    test_host::run("momadd 1 5;");  // no atoms at all
    EXPECT_EQ(in_mom_list, 0);
}

TEST_F(ChargeEquilibration, MomparOnAMissingAtom) {
    test_host::run("atom 0 0 0 1 m.a 0 0 0 12; mompar 2 5 10;");
    ASSERT_EQ(test_host::errors().size(), 1u);
    EXPECT_EQ(test_host::errors()[0], " MOM> cannot modify non-extant atom ");
    EXPECT_EQ(a_m_serial(1)->chi, -1.0f);
}

TEST_F(ChargeEquilibration, FarSitesInteractThroughTheBareCoulombLaw) {
    EXPECT_EQ(mom_jab(30.0, 10.0, 12.0), static_cast<float>(14.4 / 30.0 / 2.0));
    EXPECT_EQ(mom_jab(45.0, 1.0, 1.0), static_cast<float>(14.4 / 45.0 / 2.0));
}

// Hardness taken away after listing leaves an all-zero, singular system: the
// charges are kept, the failure is reported and the list is emptied.
TEST_F(ChargeEquilibration, SingularSystemKeepsTheCharges) {
    test_host::run(
        "atom 0 0 0 1 m.a 0.3 0 0 12; atom 1 0 0 2 m.b 0.2 0 0 12; mompar 1 5 10; mompar 2 6 10;"
        "momadd 1 2;");
    ASSERT_EQ(in_mom_list, 2);
    a_m_serial(1)->jaa = 0.0f;
    a_m_serial(2)->jaa = 0.0f;
    EXPECT_EQ(test_host::run("mom 0 5;"), "");
    ASSERT_EQ(test_host::errors().size(), 1u);
    EXPECT_EQ(test_host::errors()[0], " MOM> singular system, charges not changed ");
    EXPECT_EQ(a_m_serial(1)->q, 0.3f);
    EXPECT_EQ(a_m_serial(2)->q, 0.2f);
    EXPECT_EQ(in_mom_list, 0);
}

struct solve_case {
    const char* name;
    int irow, ilead;
    std::vector<float> matrix, rhs, solution;
};

TEST(MomSolve, KnownSystems) {
    const solve_case cases[] = {
        {"3x3", 3, 3, {4, 1, 2, 1, 5, 1, 2, 1, 6}, {12, 14, 22}, {1, 2, 3}},
        // zero first pivot: row 1 is added to row 0
        {"zero pivot", 3, 3, {0, 2, 1, 3, 1, 0, 1, 0, 4}, {7, 5, 13}, {1, 2, 3}},
        // first two pivots zero: rows 1 and 2 are added in turn
        {"two rows added", 3, 3, {0, 1, 0, 0, -1, 1, 2, 0, 1}, {2, 1, 5}, {1, 2, 3}},
        // the leading 2x2 block of rows of length 3
        {"block", 2, 3, {2, 1, 99, 1, 3, 99}, {5, 10}, {1, 3}},
        {"one", 1, 1, {4}, {10}, {2.5f}},
    };
    for (const solve_case& c : cases) {
        std::vector<float> m = c.matrix, v = c.rhs;
        ASSERT_EQ(mom_solve(m.data(), v.data(), c.irow, c.ilead), 0) << c.name;
        for (int i = 0; i < c.irow; i++) EXPECT_NEAR(v[i], c.solution[i], 1e-5) << c.name << " " << i;
        for (int r = 1; r < c.irow; r++)  // the matrix is left upper triangular
            for (int k = 0; k < r; k++) EXPECT_NEAR(m[r * c.ilead + k], 0.0f, 1e-6) << c.name;
    }
}

TEST(MomSolve, SingularSystems) {
    // a zero column: no row can make the first pivot non-zero
    std::vector<float> m = {0, 1, 0, 2}, v = {1, 2};
    EXPECT_EQ(mom_solve(m.data(), v.data(), 2, 2), -1);
    // dependent rows: the last pivot ends at zero
    m = {1, 2, 2, 4};
    v = {3, 6};
    EXPECT_EQ(mom_solve(m.data(), v.data(), 2, 2), -1);
    m = {0};
    v = {1};
    EXPECT_EQ(mom_solve(m.data(), v.data(), 1, 1), -1);
}

}  // namespace
