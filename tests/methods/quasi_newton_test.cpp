// BFGS, trust-step descent and truncated Newton on bonded models with known
// minima, with spy terms that record the energy at every force evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "methods/bfgs.h"
#include "methods/trunc.h"
#include "methods/trust.h"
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

// A one-atom line model: the force on the first atom is (line_force, 0, 0)
// whatever its position, and its energy along x + lambda d is
// line_v0 + line_slope * t + line_curve * t^2 with t = x + lambda dx.
float line_force = 1.0f, line_v0 = 0.0f, line_slope = -1.0f, line_curve = 0.0f;
std::vector<double> force_steps;  // lambda of every force evaluation
int v_line(float* V, double lambda) {
    const orvaATOM* a = a_next(0);
    const float t = static_cast<float>(a->x + lambda * a->dx);
    *V += line_v0 + line_slope * t + line_curve * t * t;
    return 1;
}
int f_line(double lambda) {
    force_steps.push_back(lambda);
    a_next(0)->fx += line_force;
    return 1;
}

energy_routine bond_v[] = {v_bond};
force_routine bond_f[] = {f_bond};

class QuasiNewton : public ::testing::Test {
protected:
    void SetUp() override {
        test_host::reset();
        step_energy.clear();
        force_steps.clear();
        line_force = 1.0f;
        line_v0 = 0.0f;
        line_slope = -1.0f;
        line_curve = 0.0f;
        test_host::run("echo off;");
    }
    static void diatomic() {
        test_host::run("atom 0 0 0 1 d.a 0 0 0 12; atom 1.5 0.3 -0.2 2 d.b 0 0 0 12; bond 1 2 1.0 300;");
    }
    // Four atoms, five bonds that cannot all be met at once.
    static void frame() {
        test_host::run(
            "atom 0 0 0 1 f.a 0 0 0 12; atom 1.6 0.1 0 2 f.b 0 0 0 12;"
            "atom 1.2 1.4 0.3 3 f.c 0 0 0 12; atom 0.1 0.9 1.1 4 f.d 0 0 0 12;"
            "bond 1 2 1.0 300; bond 2 3 1.2 200; bond 3 4 1.1 250; bond 4 1 1.3 100; bond 1 3 1.5 50;");
    }
    // A chain of five atoms whose bond lengths can all be met: minimum 0.
    static void chain() {
        test_host::run(
            "atom 0 0 0 1 c.a 0 0 0 12; atom 1.3 0.2 0 2 c.b 0 0 0 12; atom 2.1 1.4 0.1 3 c.c 0 0 0 12;"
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

TEST_F(QuasiNewton, TrustAndTruncReachTheMinimumWithoutRaisingTheEnergy) {
    energy_routine v[] = {v_bond, v_none};
    force_routine f[] = {f_bond, f_record_energy};
    for (int method = 0; method < 2; method++) {
        SetUp();
        chain();
        const int done = method == 0 ? trust(v, f, 2, 200, 0.1, 1e-3) : tncnewt(v, f, 2, 200, 0.001, 1e-3);
        EXPECT_EQ(done, 1) << method;
        EXPECT_LT(energy(), 1e-4f) << method;
        EXPECT_NEAR(distance(2, 3), 1.1f, 1e-3f) << method;
        EXPECT_NEAR(distance(4, 5), 0.9f, 1e-3f) << method;
        if (method == 0) {  // trust evaluates forces only at the start of a step
            ASSERT_GT(step_energy.size(), 3u);
            for (size_t k = 1; k < step_energy.size(); k++) EXPECT_LE(step_energy[k], step_energy[k - 1]) << k;
        }
        SetUp();
        frame();
        const float e0 = energy();
        method == 0 ? trust(v, f, 2, 100, 0.1, 1e-3) : tncnewt(v, f, 2, 100, 0.001, 1e-3);
        EXPECT_LT(energy(), 0.5f * e0) << method;
        if (method == 0) {
            for (size_t k = 1; k < step_energy.size(); k++) EXPECT_LE(step_energy[k], step_energy[k - 1]) << k;
        }
    }
}

// The scan lambda_j = 0.0005 j (j + 1) along d = f = (1, 0, 0) on the line
// model with E = v0 - t + c t^2: the prediction is v0 - lambda, so the
// departure is c lambda^2, and the step ends before it exceeds vtoler.
TEST_F(QuasiNewton, TrustStepLength) {
    const struct {
        float v0, curve, slope;
        double dtoler;
        float moved;
    } cases[] = {
        {25.0f, 0.1f, -1.0f, 0.0, 0.0005f * 94 * 95},     // dtoler 0 -> 0.1: vtoler trunc(2.5) = 2
        {25.0f, 0.1f, -1.0f, 0.0005, 0.0005f * 94 * 95},  // below 0.001 -> 0.1
        {-27.0f, 0.1f, -1.0f, 0.1, 0.0005f * 94 * 95},    // |-2.7| truncated to 2
        {25.0f, 0.1f, -1.0f, 0.02, 0.0005f * 44 * 45},    // 0.5 -> 0, raised to 0.1
        {0.0f, 1.0f, -1.0f, 0.1, 0.0005f * 24 * 25},      // vtoler 0.1
        {25.0f, 1.0f, -1.0f, 0.0, 0.0005f * 31 * 32},     // the energy rises past t = 0.5 first
        {0.0f, 0.0f, 1.0f, 0.1, 0.0f},                    // rises at the first trial: no move
        {0.0f, 0.0f, -1.0f, 0.1, 19.9f},                  // all 200 trials taken
    };
    energy_routine v[] = {v_line};
    force_routine f[] = {f_line};
    for (const auto& c : cases) {
        SetUp();
        test_host::run("atom 0 0 0 1 l.a 0 0 0 1;");
        line_v0 = c.v0;
        line_curve = c.curve;
        line_slope = c.slope;
        EXPECT_EQ(trust(v, f, 1, 1, c.dtoler, 1e-6), 0);
        EXPECT_NEAR(a_m_serial(1)->x, c.moved, 2e-4f) << c.v0 << " " << c.curve << " " << c.dtoler;
    }
    // a larger force is scaled to a largest atom step of 0.1
    SetUp();
    test_host::run("atom 0 0 0 1 l.a 0 0 0 1;");
    line_force = 3.0f;
    trust(v, f, 1, 1, 0.1, 1e-6);
    EXPECT_FLOAT_EQ(a_m_serial(1)->dx, 0.1f);
}

TEST_F(QuasiNewton, TrustLinesAndVelocities) {
    test_host::run("atom 0 0 0 1 a 0 0 0 1; atom 0.6 0.8 0 2 b 0 0 0 1; bond 1 2 1.0 300;");
    a_m_serial(1)->vx = 4.0f;
    test_host::text().clear();
    EXPECT_EQ(trust(bond_v, bond_f, 1, 10, 0.1, 0.01), 1);
    EXPECT_EQ(test_host::text(), " entering trust \n vb, maxf 0.000000 0.000000 \n");
    EXPECT_EQ(a_m_serial(1)->vx, 0.0f);
    test_host::text().clear();
    energy_routine v[] = {v_line};
    force_routine f[] = {f_line};
    line_slope = 1.0f;  // every step rises: the atoms stay
    EXPECT_EQ(trust(v, f, 1, 2, 0.1, 0.5), 0);
    EXPECT_EQ(test_host::text(),
              " entering trust \n vb, maxf 0.000000 1.000000 \n vb, maxf 0.000000 1.000000 \n"
              " vb 0.000000 \n");
}

TEST_F(QuasiNewton, TruncFiniteDifferenceStep) {
    energy_routine v[] = {v_bond, v_none};
    force_routine f[] = {f_bond, f_line};
    line_force = 0.0f;
    const struct {
        double dtoler;
        double step;
    } cases[] = {{0.0, 0.001f}, {0.0002, 0.001f}, {0.01, 0.01f}};
    for (const auto& c : cases) {
        SetUp();
        line_force = 0.0f;
        diatomic();
        tncnewt(v, f, 2, 1, c.dtoler, 1e-6);
        // one evaluation at the start, five at the finite-difference step
        ASSERT_GE(force_steps.size(), 6u);
        EXPECT_EQ(force_steps[0], 0.0);
        for (int k = 1; k <= 5; k++) EXPECT_EQ(force_steps[k], c.step) << c.dtoler;
    }
}

TEST_F(QuasiNewton, TruncAtAMinimumAndWithAConstantForce) {
    test_host::run("atom 0 0 0 1 a 0 0 0 1; atom 0.6 0.8 0 2 b 0 0 0 1; bond 1 2 1.0 300;");
    const std::vector<float> before = positions();
    EXPECT_EQ(test_host::run("use none bond; trunc 10 0 0.01;"),
              " entering tncnewt \n vb, maxf 0.000000 0.000000 \n");
    EXPECT_EQ(positions(), before);

    // A force that does not change along the step gives alpha = 0 in every
    // pass: the built direction is empty and steepest descent takes over.
    SetUp();
    test_host::run("atom 0 0 0 1 l.a 0 0 0 1;");
    energy_routine v[] = {v_line};
    force_routine f[] = {f_line};
    line_force = 0.5f;
    line_slope = -0.5f;
    test_host::text().clear();
    EXPECT_EQ(tncnewt(v, f, 1, 2, 0.001, 1e-6), 0);
    const std::string out = test_host::text();
    EXPECT_EQ(lines_starting(out, " steep sub-iter  "), 2) << out;
    EXPECT_GT(a_m_serial(1)->x, 0.0f);
    EXPECT_TRUE(std::isfinite(a_m_serial(1)->x));
}

TEST_F(QuasiNewton, TrustAndTruncStatements) {
    diatomic();
    const std::vector<float> before = positions();
    EXPECT_EQ(test_host::run("use none; trust 10 0.1 0.1; trunc 10 0.1 0.1;"), "");
    EXPECT_EQ(positions(), before);
    test_host::run("use bond; trust 100 0.1 0.0001;");
    EXPECT_NEAR(distance(1, 2), 1.0f, 1e-4f);
    SetUp();
    diatomic();
    test_host::run("use none bond; trunc 100 0.001 0.0001;");
    EXPECT_NEAR(distance(1, 2), 1.0f, 1e-4f);
}

}  // namespace
