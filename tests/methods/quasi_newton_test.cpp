// BFGS, trust-step descent and truncated Newton on bonded models with known
// minima, with spy terms that record the energy at every force evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "methods/bfgs.h"
#include "terms/bonds.h"
#include "tests/support/test_host.h"

namespace {

std::vector<float> step_energy;  // bond energy at every force evaluation at lambda 0
int f_record_energy(double lambda) {
    if (lambda != 0.0) return 1;
    float v = 0.0f;
    v_bond(&v, 0.0);
    step_energy.push_back(v);
    return 1;
}
int v_none(float*, double) { return 1; }
// Rises along every step, whatever the direction.
int v_rising(float* V, double lambda) {
    *V += static_cast<float>(std::fabs(lambda));
    return 1;
}

energy_routine bond_v[] = {v_bond};
force_routine bond_f[] = {f_bond};

class QuasiNewton : public ::testing::Test {
protected:
    void SetUp() override {
        test_host::reset();
        step_energy.clear();
        test_host::run("echo off;");
    }
    static void diatomic() {
        test_host::run("atom 0 0 0 1 d.a 0 0 0 12; atom 1.5 0.3 -0.2 2 d.b 0 0 0 12; bond 1 2 1.0 300;");
    }
    // Four atoms, five bonds that cannot all be met at once.
    static void frame() {
        test_host::run("atom 0 0 0 1 f.a 0 0 0 12; atom 1.6 0.1 0 2 f.b 0 0 0 12;"
                       "atom 1.2 1.4 0.3 3 f.c 0 0 0 12; atom 0.1 0.9 1.1 4 f.d 0 0 0 12;"
                       "bond 1 2 1.0 300; bond 2 3 1.2 200; bond 3 4 1.1 250; bond 4 1 1.3 100; bond 1 3 1.5 50;");
    }
    // A chain of five atoms whose bond lengths can all be met: minimum 0.
    static void chain() {
        test_host::run("atom 0 0 0 1 c.a 0 0 0 12; atom 1.3 0.2 0 2 c.b 0 0 0 12; atom 2.1 1.4 0.1 3 c.c 0 0 0 12;"
                       "atom 3.5 1.1 -0.6 4 c.d 0 0 0 12; atom 4.0 2.6 0 5 c.e 0 0 0 12;"
                       "bond 1 2 1.0 300; bond 2 3 1.1 300; bond 3 4 1.2 300; bond 4 5 0.9 300;");
    }
    static float distance(int s1, int s2) {
        const orvaATOM* a = a_m_serial(s1);
        const orvaATOM* b = a_m_serial(s2);
        return std::sqrt((a->x - b->x) * (a->x - b->x) + (a->y - b->y) * (a->y - b->y) +
                         (a->z - b->z) * (a->z - b->z));
    }
    static float energy() {
        float v = 0.0f;
        v_bond(&v, 0.0);
        return v;
    }
    static std::vector<float> positions() {
        std::vector<float> p;
        for (orvaATOM* a = a_next(0); a; a = a_next(1)) p.insert(p.end(), {a->x, a->y, a->z});
        return p;
    }
    static int lines_starting(const std::string& s, const std::string& start) {
        std::istringstream in(s);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.rfind(start, 0) == 0) n++;
        return n;
    }
};

TEST_F(QuasiNewton, BfgsReachesTheMinimumWithoutRaisingTheEnergy) {
    energy_routine v[] = {v_bond, v_none};
    force_routine f[] = {f_bond, f_record_energy};
    chain();
    EXPECT_EQ(bfgs(v, f, 2, 200, 1e-3), 1);
    EXPECT_LT(energy(), 1e-4f);
    EXPECT_NEAR(distance(1, 2), 1.0f, 1e-3f);
    EXPECT_NEAR(distance(3, 4), 1.2f, 1e-3f);
    ASSERT_GT(step_energy.size(), 3u);
    for (size_t k = 1; k < step_energy.size(); k++) EXPECT_LE(step_energy[k], step_energy[k - 1]) << k;

    SetUp();
    frame();
    const float e0 = energy();
    bfgs(v, f, 2, 300, 1e-4);
    for (size_t k = 1; k < step_energy.size(); k++) EXPECT_LE(step_energy[k], step_energy[k - 1]) << k;
    EXPECT_LT(energy(), 0.5f * e0);
    // at the frame's minimum the forces balance
    f_bond(0.0);
    EXPECT_LT(a_m_serial(1)->fx * a_m_serial(1)->fx, 1.0f);
}

// The first direction is the force over ddtconst = sum f^2 / 3N / 2 + 1, and
// a line search that finds no lower step stops the statement unmoved.
TEST_F(QuasiNewton, BfgsFirstDirectionAndAStepThatFindsNothing) {
    diatomic();
    f_bond(0.0);
    const float fx = a_m_serial(2)->fx, fy = a_m_serial(2)->fy;
    const float l2 = 2.0f * (fx * fx + fy * fy + a_m_serial(2)->fz * a_m_serial(2)->fz);
    const float ddt = static_cast<float>(l2 / 6.0 / 2.0 + 1.0);
    const std::vector<float> before = positions();
    energy_routine rising[] = {v_rising};
    const std::string out = (test_host::text().clear(), bfgs(rising, bond_f, 1, 50, 0.0), test_host::text());
    EXPECT_EQ(positions(), before);
    EXPECT_EQ(lines_starting(out, " bfgs "), 1) << out;
    char expect[80];
    std::snprintf(expect, sizeof expect, " bfgs 0 %f 0.000000\n", static_cast<double>(l2 / 2));
    EXPECT_EQ(out, expect);
    EXPECT_NEAR(a_m_serial(2)->dx, fx / ddt, 1e-4f * std::fabs(fx / ddt));
    EXPECT_NEAR(a_m_serial(2)->dy, fy / ddt, 1e-4f * std::fabs(fy / ddt));
    // fx.. hold the gradient: the negated force
    EXPECT_EQ(a_m_serial(2)->fx, -fx);
}

TEST_F(QuasiNewton, BfgsStopsWithToleranceZero) {
    chain();
    const std::string out = (bfgs(bond_v, bond_f, 1, 5000, 0.0), test_host::text());
    const int steps = lines_starting(out, " bfgs ");
    EXPECT_LT(steps, 5000);
    EXPECT_GT(steps, 1);
    EXPECT_LT(energy(), 1e-4f);
    // the last line shows why: a tiny gradient, a tiny step, or the curvature test
    EXPECT_EQ(lines_starting(out, " bfgs 0 "), 1);
}

TEST_F(QuasiNewton, BfgsAtAMinimumPrintsOneLineAndStays) {
    test_host::run("atom 0 0 0 1 a 0 0 0 1; atom 0.6 0.8 0 2 b 0 0 0 1; bond 1 2 1.0 300;");
    const std::vector<float> before = positions();
    const std::string out = test_host::run("use none bond; bfgs 100 0.01;");
    EXPECT_EQ(out, " bfgs 0 0.000000 0.000000\n");
    EXPECT_EQ(positions(), before);
}

TEST_F(QuasiNewton, BfgsStatement) {
    diatomic();
    const std::vector<float> before = positions();
    EXPECT_EQ(test_host::run("use none; bfgs 10 0.1;"), "");  // empty table: nothing
    EXPECT_EQ(positions(), before);
    test_host::run("use bond; bfgs 50 0.0001;");
    EXPECT_NEAR(distance(1, 2), 1.0f, 1e-4f);
    EXPECT_TRUE(test_host::errors().empty());
}

}  // namespace
