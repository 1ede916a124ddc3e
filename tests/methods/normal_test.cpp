// Finite-difference normal modes of harmonic bonded models, whose stretching
// frequencies follow from E = k (r - r0)^2, and the Jacobi diagonaliser on
// matrices with known eigen-decompositions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "methods/normal.h"
#include "terms/bonds.h"
#include "tests/support/test_host.h"

namespace {

force_routine bond_f[] = {f_bond};

// The eigenvalues printed by normal, in printed order.
std::vector<double> eigenvalues(const std::string& out) {
    std::vector<double> ev;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        double w;
        if (line.find(" kcal/A^2g") != std::string::npos && std::sscanf(line.c_str(), "%lf", &w) == 1)
            ev.push_back(w);
    }
    return ev;
}

double wavenumber(double w) { return std::sqrt(w * 4.184e26 * 2.0) / 2.997924e10 / 6.2831853; }

class NormalModes : public ::testing::Test {
protected:
    void SetUp() override {
        test_host::reset();
        test_host::run("echo off;");
    }
};

// Two atoms on one harmonic bond at its length: E = k (r - r0)^2 has
// d2E/dr2 = 2k, so omega^2 = 2k / mu and the printed (half) value is k / mu.
TEST_F(NormalModes, DiatomicStretchFollowsTheBondConstant) {
    const struct { double k, m1, m2; } cases[] = {{300, 12, 16}, {450, 16, 1}, {100, 1, 1}};
    for (const auto& c : cases) {
        SetUp();
        char model[200];
        std::snprintf(model, sizeof model,
                      "atom 0.1 -0.2 0.3 1 d.a 0 0 0 %g; atom 0.7 0.6 0.3 2 d.b 0 0 0 %g; bond 1 2 1.0 %g;", c.m1,
                      c.m2, c.k);
        test_host::run(model);
        test_host::text().clear();
        FDnormal(bond_f, 1, 1, stdout, 0);
        const std::string out = test_host::text();
        ASSERT_EQ(out.rfind("The 6  Eigenvalues\n", 0), 0u) << out;
        std::vector<double> ev = eigenvalues(out);
        ASSERT_EQ(ev.size(), 6u);
        const double mu = c.m1 * c.m2 / (c.m1 + c.m2);
        std::sort(ev.begin(), ev.end());
        EXPECT_NEAR(ev[5], c.k / mu, 2e-3 * c.k / mu) << c.k;
        // single-precision differences leave the zero modes within 1e-3 of the stretch
        for (int i = 0; i < 5; i++) EXPECT_NEAR(ev[i], 0.0, 1e-3 * c.k / mu) << c.k << " " << i;
        // the stretch line carries its wavenumber, sqrt(2 k / mu) in cm-1
        double printed = 0;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            double w, nu;
            if (std::sscanf(line.c_str(), "%lf kcal/A^2g %lf cm-1", &w, &nu) == 2 && w == ev[5]) printed = nu;
        }
        EXPECT_NEAR(printed, wavenumber(c.k / mu), 1e-3 * wavenumber(c.k / mu)) << out;
    }
}

// An equilateral triangle of bonds at their lengths: three vibrations, six
// zero modes (three translations, three rotations); the eigenvalues add up to
// the trace, 2 sum(k) / m for equal masses.
TEST_F(NormalModes, TriangleHasSixZeroModes) {
    test_host::run(
        "atom 0 0 0 1 t.a 0 0 0 12; atom 1 0 0 2 t.b 0 0 0 12; atom 0.5 0.8660254 0 3 t.c 0 0 0 12;"
        "bond 1 2 1.0 300; bond 2 3 1.0 300; bond 3 1 1.0 300;");
    test_host::text().clear();
    FDnormal(bond_f, 1, 1, stdout, 0);
    std::vector<double> ev = eigenvalues(test_host::text());
    ASSERT_EQ(ev.size(), 9u);
    double sum = 0;
    for (double w : ev) sum += w;
    EXPECT_NEAR(sum, 2 * 900.0 / 12.0, 0.1);
    std::sort(ev.begin(), ev.end());
    for (int i = 0; i < 6; i++) EXPECT_NEAR(ev[i], 0.0, 0.02) << i;
    // an equilateral spring triangle: breathing 3k/m and a degenerate pair 1.5 k/m
    EXPECT_NEAR(ev[6], 1.5 * 300 / 12.0, 0.05);
    EXPECT_NEAR(ev[7], 1.5 * 300 / 12.0, 0.05);
    EXPECT_NEAR(ev[8], 3.0 * 300 / 12.0, 0.05);
}

TEST_F(NormalModes, EigenvectorsAndWorkFields) {
    test_host::run("atom 0 0 0 1 d.a 0 0 0 12; atom 1 0 0 2 d.b 0 0 0 16; bond 1 2 1.0 300;");
    test_host::text().clear();
    const int nice = test_host::nice_calls();
    FDnormal(bond_f, 1, 1, stdout, 1);
    EXPECT_GE(test_host::nice_calls() - nice, 6);  // one per coordinate, then one per rotation
    const std::string out = test_host::text();
    const size_t at = out.find("The Eigenvectors \n");
    ASSERT_NE(at, std::string::npos) << out;
    std::istringstream in(out.substr(at + 18));
    int stretch = 0, zero = 0;
    for (int i = 0; i < 6; i++) {
        std::string head, comps;
        std::getline(in, head);
        std::getline(in, comps);
        std::istringstream c(comps);
        std::vector<double> v(6);
        for (double& x : v) c >> x;
        double len = 0;
        for (double x : v) len += x * x;
        EXPECT_NEAR(len, 1.0, 1e-5);
        if (head == " ***** cm-1") {
            zero++;
        } else {
            stretch++;
            // mass-weighted stretch along x: (-sqrt(m2/M), sqrt(m1/M)) up to sign
            EXPECT_NEAR(std::fabs(v[0]), std::sqrt(16.0 / 28.0), 1e-4);
            EXPECT_NEAR(std::fabs(v[3]), std::sqrt(12.0 / 28.0), 1e-4);
            EXPECT_LT(v[0] * v[3], 0.0);
        }
        EXPECT_EQ(comps.back(), ' ');
    }
    EXPECT_EQ(stretch, 1);
    EXPECT_EQ(zero + stretch, 6);
    // positions kept, d back at zero, g the force difference of the last coordinate
    EXPECT_EQ(a_m_serial(2)->x, 1.0f);
    for (const orvaATOM* a : {a_m_serial(1), a_m_serial(2)}) {
        EXPECT_EQ(a->dx, 0.0f);
        EXPECT_EQ(a->dz, 0.0f);
    }
    EXPECT_EQ(a_m_serial(1)->gx, 0.0f);  // z of atom 2 moved: nothing along x at r0
}

TEST_F(NormalModes, NothingPrinted) {
    test_host::run("atom 0 0 0 1 d.a 0 0 0 12; atom 1 0 0 2 d.b 0 0 0 16; bond 1 2 1.0 300;");
    EXPECT_EQ(test_host::run("use none bond; normal 1;"), "");  // echo off
    EXPECT_EQ(test_host::run("use none; echo; normal 1; echo off;"), " normal 1;\n echo off;\n");
    SetUp();
    test_host::run("atom 0 0 0 1 d.a 0 0 0 12;");
    EXPECT_EQ(test_host::run("use none bond; echo; normal 1; echo off;"), " normal 1;\n echo off;\n");
    SetUp();
    test_host::run("atom 0 0 0 1 d.a 0 0 0 12; atom 1 0 0 2 d.b 0 0 0 16; bond 1 2 1.0 300;");
    const std::string out = test_host::run("use none bond; echo; normal 0; echo off;");
    EXPECT_NE(out.find("The 6  Eigenvalues\n"), std::string::npos);
    EXPECT_EQ(out.find("Eigenvectors"), std::string::npos);
    EXPECT_TRUE(test_host::errors().empty());
}

TEST_F(NormalModes, AtomWithoutMassIsReported) {
    test_host::run("atom 0 0 0 1 d.a 0 0 0 12; atom 1 0 0 2 d.b 0 0 0 0; bond 1 2 1.0 300;");
    EXPECT_EQ(test_host::run("use none bond; echo; normal 0; echo off;"), " normal 0;\n echo off;\n");
    ASSERT_EQ(test_host::errors().size(), 1u);
    EXPECT_EQ(test_host::errors()[0], " FDnormal needs a positive mass for every atom ");
}

// A v = lambda v for every column of the eigenvector matrix, which is orthonormal.
TEST(Jacobi, KnownMatrices) {
    std::vector<std::vector<float>> mats = {
        {2, 1, 1, 2}, {4, -2, 0, -2, 5, 1, 0, 1, 3}, {1, 0, 0, 0, 2, 0, 0, 0, 3},  // already diagonal
    };
    // a larger symmetric matrix with ties among its elements
    std::vector<float> big(64);
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) big[i * 8 + j] = i == j ? 10.0f + i : static_cast<float>(((i + j) % 3) - 1);
    mats.push_back(big);
    for (const auto& m0 : mats) {
        const int n = static_cast<int>(std::lround(std::sqrt(m0.size())));
        std::vector<float> am = m0, em(m0.size());
        ASSERT_EQ(jacobi(am.data(), em.data(), n, 10000, 1e-10), 0);
        for (int k = 0; k < n; k++) {
            for (int i = 0; i < n; i++) {
                double av = 0;
                for (int j = 0; j < n; j++) av += m0[i * n + j] * em[j * n + k];
                EXPECT_NEAR(av, am[k * n + k] * em[i * n + k], 1e-4) << n << " " << k;
            }
            for (int l = 0; l < n; l++) {
                double dot = 0;
                for (int i = 0; i < n; i++) dot += em[i * n + k] * em[i * n + l];
                EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-5);
            }
        }
    }
    std::vector<float> am = {2, 1, 1, 2}, em(4);
    jacobi(am.data(), em.data(), 2, 10, 1e-10);
    EXPECT_FLOAT_EQ(am[0], 3.0f);  // unsorted: the order the rotation leaves
    EXPECT_FLOAT_EQ(am[3], 1.0f);
}

TEST(Jacobi, IterationLimit) {
    std::vector<float> am = {4, -2, 0, -2, 5, 1, 0, 1, 3}, em(9);
    EXPECT_EQ(jacobi(am.data(), em.data(), 3, 1, 1e-10), 0);  // one rotation only
    EXPECT_EQ(am[1], 0.0f);                                   // the largest element, (0, 1), is gone
    EXPECT_NE(am[5], 0.0f);
}

}  // namespace
