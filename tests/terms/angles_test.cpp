// Angles: the definer and its 1-3 exclusions, hand-computed energies and
// forces of the four forms, the straight and zero targets of the cosine form,
// degenerate geometry, analysis lines, the dump, the partner list and the
// distance-geometry targets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "interpreter/eval.h"
#include "terms/angles.h"
#include "terms/hybrid.h"
#include "terms/torsions.h"
#include "tests/support/test_host.h"

namespace {

constexpr float pi = 3.14159265f;

float energy_of(int (*v)(float*, double), double lambda = 0.0) {
    float e = 0.0f;
    EXPECT_EQ(v(&e, lambda), 1);
    return e;
}

class Angles : public ::testing::Test {
protected:
    void SetUp() override { test_host::reset(); }
    // A right angle at the origin: atom 1 on x, atom 3 on y, k 100, target 120.
    void right_angle(const char* target = "120") {
        test_host::run(std::string("echo off; atom 1 0 0 1 w.h1 0 0 0 1; atom 0 0 0 2 w.o 0 0 0 16;"
                                   "atom 0 1 0 3 w.h2 0 0 0 1; angle 1 2 3 100 ") +
                       target + ";");
        ASSERT_TRUE(test_host::errors().empty());
    }
    orvaATOM* at(int s) { return a_m_serial(s); }
    void apply(int (*f)(double)) {
        a_f_zero();
        EXPECT_EQ(f(0.0), 1);
    }
};

TEST_F(Angles, HandComputedEnergies) {
    right_angle();
    const float d = angle_first->target - pi / 2;  // pi/6
    EXPECT_NEAR(angle_first->target, 2.0943951f, 1e-6f);
    EXPECT_NEAR(energy_of(v_angle), 27.415568f, 2e-4f);                // k (target - theta)^2
    EXPECT_NEAR(energy_of(v_mmangle), 27.616958f, 2e-4f);              // with the MM3 polynomial in radians
    EXPECT_NEAR(energy_of(v_c_angle), 100.0f * 0.25f / 0.75f, 2e-4f);  // k (cos - c0)^2 / (1 - c0^2)
    test_host::run("setf lambda 0.4;");
    EXPECT_NEAR(energy_of(v_ho_angle), 0.36f * 100.0f * d * d, 2e-4f);  // (1 - hol)^2 times the harmonic
}

TEST_F(Angles, HandComputedForces) {
    right_angle();
    // G = dE/dtheta = -2 k (target - theta) = -104.72; the angle opens.
    const float g = 2.0f * 100.0f * (pi / 6);
    apply(f_angle);
    EXPECT_NEAR(at(1)->fy, -g, 2e-3f);
    EXPECT_NEAR(at(1)->fx, 0.0f, 1e-4f);
    EXPECT_NEAR(at(3)->fx, -g, 2e-3f);
    EXPECT_NEAR(at(3)->fy, 0.0f, 1e-4f);
    EXPECT_NEAR(at(2)->fx, g, 2e-3f);
    EXPECT_NEAR(at(2)->fy, g, 2e-3f);
    EXPECT_EQ(at(2)->fz, 0.0f);
    // Cosine: G = -2k (C1 sin + 2 C2 sin 2theta) = -2k C1 at 90 degrees, C1 = 2/3.
    apply(f_c_angle);
    EXPECT_NEAR(at(1)->fy, -2.0f * 100.0f * 2.0f / 3.0f, 2e-3f);
}

TEST_F(Angles, StraightAndZeroTargetsOfTheCosineFormAreFinite) {
    // A target of 180 or 0 degrees makes 1 - cos(target)^2 vanish; there the
    // form is E = 2k (1 - c0 cos(theta)), zero at the target with curvature 2k.
    const struct {
        const char* target;
        float c0;
    } cases[] = {{"180", -1.0f}, {"0", 1.0f}};
    for (const auto& c : cases) {
        test_host::reset();
        right_angle(c.target);
        EXPECT_FLOAT_EQ(energy_of(v_c_angle), 200.0f) << c.target;
        apply(f_c_angle);
        EXPECT_NEAR(at(1)->fy, 200.0f * c.c0, 1e-3f) << c.target;  // opens toward 180, closes toward 0
        EXPECT_NEAR(at(3)->fx, 200.0f * c.c0, 1e-3f) << c.target;
        // Near the target the energy is that of the harmonic form.
        const float theta = c.c0 < 0 ? pi - 0.05f : 0.05f;
        at(3)->x = std::cos(theta);
        at(3)->y = std::sin(theta);
        EXPECT_NEAR(energy_of(v_c_angle), energy_of(v_angle), 2e-3f * energy_of(v_angle)) << c.target;
    }
    // At its straight target the cosine form rests.
    test_host::reset();
    right_angle("180");
    at(3)->x = -1.0f;
    at(3)->y = 0.0f;
    EXPECT_NEAR(energy_of(v_c_angle), 0.0f, 1e-4f);
    apply(f_c_angle);
    for (int s : {1, 2, 3}) EXPECT_NEAR(at(s)->fy, 0.0f, 1e-4f);
}

TEST_F(Angles, AtTheTargetEveryFormIsAtRest) {
    right_angle("90");
    test_host::run("setf lambda 0.3;");
    for (auto v : {v_angle, v_mmangle, v_c_angle, v_ho_angle}) EXPECT_NEAR(energy_of(v), 0.0f, 1e-9f);
    for (auto f : {f_angle, f_mmangle, f_c_angle, f_ho_angle}) {
        apply(f);
        EXPECT_LT(a_max_f(), 1e-8f);
    }
}

TEST_F(Angles, StraightAngleCountsWithFiniteForces) {
    right_angle("100");
    at(3)->x = -1.0f;
    at(3)->y = 0.0f;
    const float d = angle_first->target - pi;
    EXPECT_NEAR(energy_of(v_angle), 100.0f * d * d, 2e-3f);
    at(3)->y = 1e-4f;  // a little off the line: the sine is raised to 0.001
    apply(f_angle);
    for (int s : {1, 2, 3}) EXPECT_TRUE(std::isfinite(at(s)->fx) && std::isfinite(at(s)->fy)) << s;
    EXPECT_GT(std::fabs(at(1)->fy), 1.0f);
}

TEST_F(Angles, CoincidentAtomsGiveNothing) {
    right_angle();
    at(1)->x = 0.0f;  // on the vertex
    test_host::run("setf lambda 0.5;");
    for (auto v : {v_angle, v_mmangle, v_c_angle, v_ho_angle}) EXPECT_EQ(energy_of(v), 0.0f);
    for (auto f : {f_angle, f_mmangle, f_c_angle, f_ho_angle}) {
        apply(f);
        EXPECT_EQ(a_max_f(), 0.0f);
    }
    float v = 0.0f;
    test_host::text().clear();
    a_angle(&v, 0.0, 1, 3, stdout);
    a_mmangle(&v, 0.0, 1, 3, stdout);
    EXPECT_EQ(test_host::text(), "");
}

TEST_F(Angles, HomotopyWeightIsClamped) {
    right_angle();
    const float e = energy_of(v_angle);
    const struct {
        const char* set;
        float factor;
    } cases[] = {{"setf lambda 2.5;", 0.0f}, {"setf lambda -1;", 1.0f}, {"setf lambda 0.5;", 0.25f}};
    for (const auto& c : cases) {
        test_host::run(c.set);
        EXPECT_NEAR(energy_of(v_ho_angle), c.factor * e, 1e-4f) << c.set;
    }
}

TEST_F(Angles, ActiveRuleAndAnalysisOfInactiveRecords) {
    right_angle();
    test_host::run("inactive 2;");
    apply(f_angle);
    EXPECT_EQ(at(2)->fx, 0.0f);
    EXPECT_NE(at(1)->fy, 0.0f);
    test_host::run("inactive 1 3;");
    for (auto v : {v_angle, v_mmangle, v_c_angle, v_ho_angle}) EXPECT_EQ(energy_of(v), 0.0f);
    apply(f_angle);
    EXPECT_EQ(a_max_f(), 0.0f);
    float v = 0.0f;
    test_host::text().clear();
    a_angle(&v, 0.0, 2, 2, stdout);  // printed and counted all the same
    EXPECT_NEAR(v, 27.415568f, 2e-4f);
    EXPECT_EQ(test_host::text(), "Angle w.h1 1 w.o 2 w.h2 3 E 27.415569 value 90.000003 error -30.000001\n");
}

TEST_F(Angles, AnalysisLinesAndRange) {
    right_angle("109.5");
    const std::string line = "Angle w.h1 1 w.o 2 w.h2 3 E 11.583076 value 90.000003 error -19.499999\n";
    const struct {
        int lo, hi;
        std::string text;
    } cases[] = {{1, 1, line}, {2, 2, line}, {3, 3, line}, {4, 10, ""}, {-5, 0, ""}};
    for (const auto& c : cases) {
        float v = 0.0f;
        test_host::text().clear();
        EXPECT_EQ(a_angle(&v, 0.0, c.lo, c.hi, stdout), 1);
        EXPECT_EQ(test_host::text(), c.text) << c.lo << " " << c.hi;
    }
    float v = 0.0f;
    test_host::text().clear();
    a_mmangle(&v, 0.0, 1, 3, stdout);
    EXPECT_EQ(test_host::text().substr(0, 30), "mmAngle w.h1 1 w.o 2 w.h2 3 E ");
}

TEST_F(Angles, DegreesBecomeRadiansInSinglePrecisionAndDumpBack) {
    right_angle("109.5");
    test_host::run("angle 3 2 1 55.5 180;");
    EXPECT_EQ(angle_first->target, 109.5f * 0.0174532924f);
    EXPECT_EQ(test_host::run("dump angle;"),
              "angle 1 2 3 100.000000 109.500003 ;\n"
              "angle 3 2 1 55.500000 180.000007 ;\n");
}

TEST_F(Angles, DefinerExcludesTheEndAtomsOnce) {
    test_host::run(
        "echo off; atom 0 0 0 1 a 0 0 0 1; atom 1 0 0 2 b 0 0 0 1; atom 1 1 0 3 c 0 0 0 1;"
        "angle 1 2 3 10 100; bond 3 1 1 1; angle 3 2 1 10 100;");
    ASSERT_TRUE(test_host::errors().empty());
    EXPECT_EQ(at(1)->dontuse, 2);
    EXPECT_EQ(a_excluded(at(1), 1), at(3));
    EXPECT_EQ(at(3)->dontuse, 2);
    EXPECT_EQ(a_excluded(at(3), 1), at(1));
    EXPECT_EQ(at(2)->dontuse, 1);  // the vertex is not excluded
    ASSERT_NE(angle_first, angle_last);
    EXPECT_EQ(angle_first->next, angle_last);
    EXPECT_EQ(angle_last->next, angle_last);
    EXPECT_NEAR(energy_of(v_angle), 2.0f * 10.0f * std::pow(10.0f * 0.0174532924f, 2.0f), 1e-4f);
}

TEST_F(Angles, DefinerReportsAnUndefinedAtomAndTheRunEnds) {
    test_host::run("echo off; atom 0 0 0 1 a 0 0 0 1; atom 1 0 0 2 b 0 0 0 1;");
    int status = -1;
    test_host::run("angle 1 2 99 100 109.5;", &status);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(test_host::errors().size(), 2u);
    EXPECT_EQ(test_host::errors()[0], "undefined atom in angle 1 2 99 ");
    EXPECT_EQ(test_host::errors()[1], " cannot add to angle structure -data structure error");
    EXPECT_EQ(angle_first, nullptr);
    EXPECT_EQ(at(1)->dontuse, 1);
}

TEST_F(Angles, AFullExclusionListEndsTheRun) {
    std::string model = "echo off; atom 0 0 0 1 hub 0 0 0 1; atom 1 0 0 100 v 0 0 0 1;";
    for (int s = 2; s <= 32; s++)
        model += "atom 0 0 0 " + std::to_string(s) + " x 0 0 0 1; angle 1 100 " + std::to_string(s) + " 1 90;";
    test_host::run(model);
    ASSERT_TRUE(test_host::errors().empty());
    int status = -1;
    test_host::run("angle 2 100 1 1 90;", &status);  // the partner is listed already
    EXPECT_EQ(status, 1);
    ASSERT_EQ(test_host::errors().size(), 1u);
    EXPECT_EQ(test_host::errors()[0], " too many bonds to an atom increase NEXCLUDE in orva");
    int n = 0;
    for (ANGLE* r = angle_first; r; r = r->next == r ? nullptr : r->next) n++;
    EXPECT_EQ(n, 31);  // the record is not linked
}

TEST_F(Angles, EmptyListHelpers) {
    test_host::run("echo off; atom 0 0 0 1 a 0 0 0 1;");
    orvaATOM* bonded[10];
    int n = -1;
    get_angle(at(1), bonded, 10, &n);
    EXPECT_EQ(n, 0);
    at(1)->vx = 7.0f;
    gsdg_angle(at(1));
    EXPECT_EQ(at(1)->vx, 7.0f);
    EXPECT_EQ(test_host::run("dump angle;"), "");
}

TEST_F(Angles, PartnersAndDistanceGeometryTargets) {
    test_host::run(
        "echo off; atom 0 0 0 1 a 0 0 0 1; atom 1 0 0 2 b 0 0 0 1; atom 1 1 0 3 c 0 0 0 1;"
        "atom 2 1 0 4 d 0 0 0 1; atom 3 1 0 5 e 0 0 0 1;"
        "bond 1 2 1.0 100; bond 2 3 1.5 100; bond 3 4 2.0 100;"
        "angle 1 2 3 40 90; angle 4 3 2 30 60; angle 2 3 4 20 120; angle 5 4 2 10 90;");
    orvaATOM* bonded[10];
    int n = 0;
    get_angle(at(2), bonded, 10, &n);
    ASSERT_EQ(n, 3);  // atom 2 is the vertex of 1 2 3: no partner there
    EXPECT_EQ(bonded[0], at(4));
    EXPECT_EQ(bonded[1], at(4));
    EXPECT_EQ(bonded[2], at(5));
    get_angle(at(2), bonded, 1, &n);
    EXPECT_EQ(n, 1);
    get_angle(at(1), bonded, 10, &n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(bonded[0], at(3));

    for (int s = 1; s <= 5; s++) a_m_serial(s)->vx = a_m_serial(s)->vy = -3.0f;
    gsdg_angle(at(2));
    // Law of cosines on the bond lengths; the later record wins: 2 3 4 at 120.
    EXPECT_NEAR(at(4)->vx, 1.5f * 1.5f + 4.0f + 2.0f * 1.5f * 2.0f * 0.5f, 1e-4f);
    EXPECT_EQ(at(4)->vy, 20.0f);
    // 5 4 2 has arms that are no bonds: it sets no target.
    EXPECT_EQ(at(5)->vx, -3.0f);
    EXPECT_EQ(at(5)->vy, -3.0f);
    gsdg_angle(at(1));
    EXPECT_NEAR(at(3)->vx, 1.0f + 2.25f, 1e-4f);
    EXPECT_EQ(at(3)->vy, 40.0f);
}

TEST_F(Angles, UseWordsAndDefaultTable) {
    test_host::run("#first;");
    // The defaults hold bond, angle, (non-bonded,) torsion and hybrid in this order.
    std::vector<int> order;
    for (int k = 0; k < active_terms().nused; k++) {
        const struct {
            energy_routine v;
            force_routine f;
            int rank;
        } rows[] = {{v_angle, f_angle, 1}, {v_torsion, f_torsion, 2}, {v_hybrid, f_hybrid, 3}};
        for (const auto& r : rows) {
            if (active_terms().potentials[k] != r.v) continue;
            EXPECT_EQ(active_terms().forces[k], r.f);
            order.push_back(r.rank);
        }
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(active_terms().potentials[1], v_angle);
    test_host::run("use none angle mmangle hoangle cangle torsion hybrid;");
    ASSERT_EQ(active_terms().nused, 6);
    EXPECT_EQ(active_terms().potentials[1], v_mmangle);
    EXPECT_EQ(active_terms().forces[2], f_ho_angle);
    EXPECT_EQ(active_terms().potentials[3], v_c_angle);
    EXPECT_EQ(active_terms().forces[5], f_hybrid);
}

// Far from the target the MM3-type polynomial differs from the harmonic form
// by its cubic and higher terms: up to 3e-5 of the force at 2.5 rad comes from
// the fifth-order term alone. Atom 1 on x at distance 1, the vertex at the
// origin, atom 3 at angle theta in the xy plane at distance 2: the force on
// atom 1 is (0, G, 0) with G = dE/dtheta, that on atom 3 is G/2 across its
// arm, and the vertex takes the rest.
TEST_F(Angles, MmAngleFarFromItsTargetFollowsItsPolynomial) {
    const struct {
        const char* target;  // degrees
        double theta;        // radians
    } cases[] = {{"5", 2.6}, {"175", 0.55}, {"60", 2.6}, {"120", 0.5}, {"30", 1.9}};
    for (const auto& c : cases) {
        test_host::reset();
        char model[200];
        std::snprintf(model, sizeof model,
                      "echo off; atom 1 0 0 1 w.h1 0 0 0 1; atom 0 0 0 2 w.o 0 0 0 16;"
                      "atom %.9g %.9g 0 3 w.h2 0 0 0 1; angle 1 2 3 50 %s;",
                      2 * std::cos(c.theta), 2 * std::sin(c.theta), c.target);
        test_host::run(model);
        // The angle the stored coordinates make, and the deviation from the
        // stored target, in double.
        const double theta = std::atan2(static_cast<double>(at(3)->y), static_cast<double>(at(3)->x));
        const double d = theta - static_cast<double>(angle_first->target);
        const double E = 50 * d * d *
                         (1 - 0.014 * d + 5.6e-5 * d * d - 7e-7 * std::pow(d, 3) + 9e-10 * std::pow(d, 4));
        const double G = 50 * (2 * d - 0.042 * d * d + 2.24e-4 * std::pow(d, 3) - 3.5e-6 * std::pow(d, 4) +
                               5.4e-9 * std::pow(d, 5));
        EXPECT_NEAR(energy_of(v_mmangle), E, 3e-6 * E) << c.target << " " << c.theta;
        apply(f_mmangle);
        EXPECT_NEAR(at(1)->fy, G, 5e-6 * std::fabs(G)) << c.target << " " << c.theta;
        EXPECT_NEAR(at(1)->fx, 0.0, 5e-6 * std::fabs(G)) << c.target << " " << c.theta;
        // Atom 3: |f| = G/2, across the arm (sin, -cos) for a positive G.
        EXPECT_NEAR(at(3)->fx, G / 2 * std::sin(theta), 5e-6 * std::fabs(G)) << c.target << " " << c.theta;
        EXPECT_NEAR(at(3)->fy, -G / 2 * std::cos(theta), 5e-6 * std::fabs(G)) << c.target << " " << c.theta;
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR((&at(2)->fx)[k], -(&at(1)->fx)[k] - (&at(3)->fx)[k], 1e-5 * std::fabs(G)) << c.target;
    }
}

}  // namespace
