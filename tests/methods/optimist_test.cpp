// Steepest descent, conjugate gradients and the line search, on bonded
// models with known minima and on spy terms whose energy along the search
// line is known exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "interpreter/eval.h"
#include "core/variable.h"
#include "methods/optimist.h"
#include "terms/bonds.h"
#include "tests/support/test_host.h"

namespace {

// Spy terms: the energy along the line and what the search saw.
std::vector<float> seen_steps;   // lambda of every energy evaluation
std::vector<float> seen_mxdq;    // mxdq during every energy evaluation
std::vector<float> step_energy;  // bond energy at the start of every minimiser step
int v_linear_down(float* V, double lambda) {
    seen_steps.push_back(static_cast<float>(lambda));
    seen_mxdq.push_back(get_f_variable("mxdq"));
    *V += -static_cast<float>(lambda);
    return 1;
}
int v_linear_up(float* V, double lambda) {
    seen_steps.push_back(static_cast<float>(lambda));
    *V += static_cast<float>(lambda);
    return 1;
}
int v_parabola(float* V, double lambda) {
    const float d = static_cast<float>(lambda) - 3.0f;
    *V += d * d;
    return 1;
}
int v_none(float*, double) { return 1; }
// Called by the minimisers at lambda 0 at the start of every step.
int f_record_energy(double) {
    float v = 0.0f;
    v_bond(&v, 0.0);
    step_energy.push_back(v);
    return 1;
}

class Minimisers : public ::testing::Test {
protected:
    void SetUp() override {
        test_host::reset();
        seen_steps.clear();
        seen_mxdq.clear();
        step_energy.clear();
        test_host::run("echo off; setf mxdq 0.05;");
    }
    void diatomic() {
        test_host::run("atom 0 0 0 1 d.a 0 0 0 12; atom 1.5 0.3 -0.2 2 d.b 0 0 0 12; bond 1 2 1.0 300;");
    }
    // Four atoms, five bonds with lengths that cannot all be met at once.
    void frame() {
        test_host::run(
            "atom 0 0 0 1 f.a 0 0 0 12; atom 1.6 0.1 0 2 f.b 0 0 0 12;"
            "atom 1.2 1.4 0.3 3 f.c 0 0 0 12; atom 0.1 0.9 1.1 4 f.d 0 0 0 12;"
            "bond 1 2 1.0 300; bond 2 3 1.2 200; bond 3 4 1.1 250; bond 4 1 1.3 100; bond 1 3 1.5 50;");
    }
    static float distance(int s1, int s2) {
        const orvaATOM* a = a_m_serial(s1);
        const orvaATOM* b = a_m_serial(s2);
        return std::sqrt((a->x - b->x) * (a->x - b->x) + (a->y - b->y) * (a->y - b->y) +
                         (a->z - b->z) * (a->z - b->z));
    }
    static std::vector<float> positions() {
        std::vector<float> p;
        for (orvaATOM* a = a_next(0); a; a = a_next(1)) p.insert(p.end(), {a->x, a->y, a->z});
        return p;
    }
};

energy_routine bond_v[] = {v_bond};
force_routine bond_f[] = {f_bond};

TEST_F(Minimisers, StretchedDiatomicReachesItsLength) {
    for (int method = 0; method < 2; method++) {
        SetUp();
        test_host::run("atom 0 0 0 1 d.a 0 0 0 12; atom 1.5 0.3 -0.2 2 d.b 0 0 0 12; bond 1 2 1.0 10;");
        const int done = method == 0 ? steep(bond_v, bond_f, 1, 500, 1e-6)
                                     : cngdel(bond_v, bond_f, 1, 500, 0, 1e-6, 0);
        EXPECT_EQ(done, 1) << method;
        EXPECT_NEAR(distance(1, 2), 1.0f, 1e-4f) << method;  // |f| = 20 |r - 1| <= 1e-3
        EXPECT_LE(a_max_f(), 1e-6f) << method;
    }
}

// Steepest descent's shortest trial step is 0.01 along the unit direction:
// a stiff bond is brought within the step's reach of its length.
TEST_F(Minimisers, SteepBringsAStiffBondWithinOneScanStep) {
    diatomic();
    steep(bond_v, bond_f, 1, 500, 1e-6);
    EXPECT_NEAR(distance(1, 2), 1.0f, 0.01f);
    SetUp();
    diatomic();
    EXPECT_EQ(cngdel(bond_v, bond_f, 1, 500, 0, 1e-4, 0), 1);
    EXPECT_NEAR(distance(1, 2), 1.0f, 2e-5f);
}

TEST_F(Minimisers, EnergyNeverRises) {
    energy_routine v[] = {v_bond, v_none};
    force_routine f[] = {f_bond, f_record_energy};
    for (int method = 0; method < 2; method++) {
        SetUp();
        frame();
        if (method == 0)
            steep(v, f, 2, 60, 1e-6);
        else
            cngdel(v, f, 2, 60, 0, 1e-6, 0);
        ASSERT_GT(step_energy.size(), 5u) << method;
        for (size_t k = 1; k < step_energy.size(); k++)
            EXPECT_LE(step_energy[k], step_energy[k - 1]) << method << " step " << k;
        EXPECT_LT(step_energy.back(), 0.5f * step_energy.front()) << method;
    }
}

TEST_F(Minimisers, ConvergedModelDoesNotMove) {
    test_host::run("atom 0 0 0 1 a 0 0 0 1; atom 0.6 0.8 0 2 b 0 0 0 1; bond 1 2 1.0 300;");
    const std::vector<float> before = positions();
    EXPECT_EQ(steep(bond_v, bond_f, 1, 100, 0.01), 1);
    EXPECT_EQ(positions(), before);
    EXPECT_EQ(cngdel(bond_v, bond_f, 1, 100, 10, 0.01, 0), 1);
    EXPECT_EQ(positions(), before);
}

TEST_F(Minimisers, NoStepsDoNothing) {
    diatomic();
    const std::vector<float> before = positions();
    a_m_serial(1)->dx = 3.0f;
    a_m_serial(1)->gx = 3.0f;
    EXPECT_EQ(steep(bond_v, bond_f, 1, 0, 1e-4), 0);
    EXPECT_EQ(a_m_serial(1)->dx, 3.0f);
    EXPECT_EQ(cngdel(bond_v, bond_f, 1, -2, 0, 1e-4, 1), 0);
    EXPECT_EQ(positions(), before);
    EXPECT_EQ(a_m_serial(1)->dx, 0.0f);  // cngdel clears d and g first
    EXPECT_EQ(a_m_serial(1)->gx, 0.0f);
    EXPECT_EQ(test_host::text().find("vb"), std::string::npos);
}

TEST_F(Minimisers, MxdqIsRestoredOnEveryReturn) {
    diatomic();
    steep(bond_v, bond_f, 1, 3, 1e-4);
    EXPECT_EQ(get_f_variable("mxdq"), 0.05f);
    cngdel(bond_v, bond_f, 1, 3, 0, 1e-4, 0);
    EXPECT_EQ(get_f_variable("mxdq"), 0.05f);

    energy_routine up[] = {v_linear_up};
    test_host::run("seti mxdq 7;");
    a_m_serial(1)->dx = 1.0f;
    EXPECT_EQ(linmin(up, 1, 1.0), 0.0f);  // the early return
    EXPECT_EQ(get_i_variable("mxdq"), 7);
    const VARIABLE* m = match_variable("mxdq");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, 0);  // still an int

    energy_routine down[] = {v_linear_down};
    linmin(down, 1, 1.0);
    EXPECT_EQ(get_i_variable("mxdq"), 7);
    ASSERT_FALSE(seen_mxdq.empty());
    for (float x : seen_mxdq) EXPECT_EQ(x, 100.0f);  // raised during the search
}

TEST_F(Minimisers, LineSearchFirstStepAndPasses) {
    diatomic();
    energy_routine down[] = {v_linear_down};
    const struct {
        const char* nostep;
        double damp;
        float best;
    } cases[] = {
        {"seti nostep 1;", 2.0, 99 * 0.5f},   // one pass of 99 steps of 1/damp
        {"seti nostep 1;", 4.0, 99 * 0.25f},  // 1/4
        {"seti nostep 1;", 0.5, 99 * 0.25f},  // damp below 1: 0.25
        {"seti nostep 0;", 2.0, 8 * 99 * 0.5f}, {"seti nostep 3;", 1.0, 3 * 99 * 1.0f},
    };
    for (const auto& c : cases) {
        test_host::run(c.nostep);
        EXPECT_FLOAT_EQ(linmin(down, 1, c.damp), c.best) << c.nostep << " " << c.damp;
    }
    // The first search step repeats the bracket trial; later steps are new.
    seen_steps.clear();
    test_host::run("seti nostep 1;");
    linmin(down, 1, 2.0);
    ASSERT_EQ(seen_steps.size(), 101u);
    EXPECT_EQ(seen_steps[0], 0.0f);
    EXPECT_EQ(seen_steps[1], 0.5f);
    EXPECT_EQ(seen_steps[2], 0.5f);
    EXPECT_EQ(seen_steps[3], 1.0f);
}

TEST_F(Minimisers, LineSearchGivesUpWhenEveryStepRises) {
    diatomic();
    energy_routine up[] = {v_linear_up};
    EXPECT_EQ(linmin(up, 1, 0.2), 0.0f);
    ASSERT_GE(seen_steps.size(), 3u);
    EXPECT_EQ(seen_steps[1], 0.25f);
    EXPECT_GT(seen_steps.back(), 1e-8f);  // quartered until the next would be below 1e-8
    EXPECT_LE(seen_steps.back(), 4e-8f);
    EXPECT_EQ(a_m_serial(2)->x, 1.5f);
}

TEST_F(Minimisers, LineSearchFindsTheLowestStep) {
    diatomic();
    energy_routine parabola[] = {v_parabola};
    test_host::run("seti nostep 8;");
    EXPECT_EQ(linmin(parabola, 1, 2.0), 3.0f);  // steps of 0.5 meet the minimum exactly
}

TEST_F(Minimisers, Statements) {
    diatomic();
    // r = |(1.5, 0.3, -0.2)|: E = 300 (r - 1)^2, largest squared force (600 (r - 1))^2.
    const std::string out = test_host::run("use none bond; echo; cngdel 2 0 0.0001;");
    EXPECT_EQ(out.substr(0, out.find('\n', 22) + 1),
              " cngdel 2 0 0.0001;\n vb, maxf 88.365082 106038.093750 0.000000 \n");
    SetUp();
    diatomic();
    const std::vector<float> before = positions();
    test_host::run("use none; steep 10 0.1; cngdel 10 0 0.1;");
    EXPECT_EQ(positions(), before);  // an empty table: nothing is done
    test_host::run("use bond; cngdel 200 0 0.0001;");
    EXPECT_NEAR(distance(1, 2), 1.0f, 2e-5f);
}

// A parabola with its minimum between the steps of 1: the search walks past
// it, turns back with half the step each time the energy rises, and takes
// steps it already tried from its cache. Steps 2 and 2.5 are met twice.
int v_parabola_off_grid(float* V, double lambda) {
    seen_steps.push_back(static_cast<float>(lambda));
    const float d = static_cast<float>(lambda) - 2.3f;
    *V += d * d;
    return 1;
}

TEST_F(Minimisers, LineSearchTurnsBackPastTheMinimum) {
    diatomic();
    energy_routine parabola[] = {v_parabola_off_grid};
    const struct {
        const char* nostep;
        float best;
        std::vector<float> steps;
    } cases[] = {
        // bracket 1, then 1 2 3 (rises: back with -0.5)
        {"seti nostep 1;", 2.0f, {0, 1, 1, 2, 3}},
        // 2.5 then 2 again (rises: on with 0.25)
        {"seti nostep 2;", 2.5f, {0, 1, 1, 2, 3, 2.5f}},
        // 2.25 then 2.5 again (rises: back with -0.125)
        {"seti nostep 3;", 2.25f, {0, 1, 1, 2, 3, 2.5f, 2.25f}},
        // 2.375 rises at once
        {"seti nostep 4;", 2.25f, {0, 1, 1, 2, 3, 2.5f, 2.25f, 2.375f}},
    };
    for (const auto& c : cases) {
        test_host::run(c.nostep);
        seen_steps.clear();
        EXPECT_EQ(linmin(parabola, 1, 1.0), c.best) << c.nostep;
        EXPECT_EQ(seen_steps, c.steps) << c.nostep;
    }
}

// Conjugate gradients restart every nreset steps: beta is 0 at steps 0,
// nreset, 2 nreset, ... and the Polak-Ribiere value between them; nreset
// below 1 means one restart, at the start.
TEST_F(Minimisers, ConjugateGradientsResetBetaEveryNresetSteps) {
    const struct {
        int nstep, nreset;
        std::vector<bool> reset;
    } cases[] = {
        {6, 2, {true, false, true, false, true, false}},
        {6, 3, {true, false, false, true, false, false}},
        {5, 0, {true, false, false, false, false}},
        {4, 1, {true, true, true, true}},
    };
    for (const auto& c : cases) {
        SetUp();
        frame();
        test_host::text().clear();
        cngdel(bond_v, bond_f, 1, c.nstep, c.nreset, 0.0, 1);
        std::vector<double> beta;
        std::istringstream in(test_host::text());
        for (std::string line; std::getline(in, line);) {
            double vb, maxf, b;
            if (std::sscanf(line.c_str(), " vb, maxf %lf %lf %lf", &vb, &maxf, &b) == 3) beta.push_back(b);
        }
        ASSERT_EQ(beta.size(), c.reset.size()) << c.nstep << " " << c.nreset;
        for (size_t k = 0; k < beta.size(); k++) {
            if (c.reset[k])
                EXPECT_EQ(beta[k], 0.0) << c.nstep << " " << c.nreset << " step " << k;
            else
                EXPECT_GT(std::fabs(beta[k]), 1e-4) << c.nstep << " " << c.nreset << " step " << k;
        }
    }
}

}  // namespace
