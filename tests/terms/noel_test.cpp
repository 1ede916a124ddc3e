// NOE bounds: the flat-bottomed walls by hand, the window's edges, the
// update of a pair in place, the undefined atom that is passed over, the
// homotopy form against the variable lambda, the analysis lines (inverted
// windows included), the dump's line ends and the distance-geometry targets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/atoms.h"
#include "terms/noel.h"
#include "tests/support/test_host.h"

namespace {

class Noels : public ::testing::Test {
protected:
    void SetUp() override { test_host::reset(); }
    // Two atoms r apart on the x axis.
    void pair(const std::string& r, const std::string& bound) {
        test_host::run("echo off; atom 0 0 0 1 n.a 0 0 0 1; atom " + r + " 0 0 2 n.b 0 0 0 1;" + bound);
    }
};

float energy_of(int (*v)(float*, double), double lambda = 0.0) {
    float e = 0.0f;
    EXPECT_EQ(v(&e, lambda), 1);
    return e;
}

float force_on_1(int (*f)(double)) {
    a_f_zero();
    EXPECT_EQ(f(0.0), 1);
    return a_m_serial(1)->fx;
}

int record_count() {
    int n = 0;
    for (NOEL* r = noel_first; r; r = r->next == r ? nullptr : r->next) n++;
    return n;
}

TEST_F(Noels, HandComputedWallsAndTheFlatBottom) {
    const struct {
        const char* r;
        float energy;  // d 3, dm 0.5, dh 1: window [2.5, 4]; km 20, kh 8
        float fx1;     // force on atom 1 (atom 2 lies along +x)
    } cases[] = {
        {"2", 20.0f * 0.25f, -20.0f},  // below: pushed apart
        {"2.5", 0.0f, 0.0f},           // on the lower bound
        {"3.2", 0.0f, 0.0f},           // inside
        {"4", 0.0f, 0.0f},             // on the upper bound
        {"5.5", 8.0f * 2.25f, 24.0f},  // above: pulled together
    };
    for (const auto& c : cases) {
        test_host::reset();
        pair(c.r, "noel 1 2 3 0.5 1 20 8;");
        EXPECT_FLOAT_EQ(energy_of(v_noel), c.energy) << c.r;
        EXPECT_FLOAT_EQ(force_on_1(f_noel), c.fx1) << c.r;
        EXPECT_FLOAT_EQ(a_m_serial(2)->fx, -c.fx1) << c.r;
    }
}

TEST_F(Noels, CoincidentAtomsArePushedApartAlongX) {
    test_host::run("echo off; atom 1 1 1 1 a 0 0 0 1; atom 1 1 1 2 b 0 0 0 1; noel 1 2 2 0.5 0.5 10 10;");
    EXPECT_FLOAT_EQ(energy_of(v_noel), 10.0f * 1.5f * 1.5f);
    EXPECT_FLOAT_EQ(force_on_1(f_noel), -30.0f);
    EXPECT_FLOAT_EQ(a_m_serial(2)->fx, 30.0f);
    EXPECT_EQ(a_m_serial(1)->fy, 0.0f);
}

TEST_F(Noels, SecondStatementForThePairUpdatesTheRecord) {
    test_host::run(
        "echo off; atom 0 0 0 3 a 0 0 0 1; atom 5 0 0 5 b 0 0 0 1; atom 0 1 0 4 c 0 0 0 1;"
        "noel 3 5 2 0 0 1 1; noel 3 4 1 0 0 1 1; noel 5 3 4 0.5 0.25 7 6;");
    EXPECT_EQ(record_count(), 2);
    EXPECT_EQ(test_host::run("dump noel;"),
              "noel 3 5 4.000000 0.500000 0.250000 7.000000 6.000000;\n"
              "noel 3 4 1.000000 0.000000 0.000000 1.000000 1.000000 ;\n");
    EXPECT_FLOAT_EQ(energy_of(v_noel), 6.0f * 0.75f * 0.75f);
    EXPECT_EQ(a_m_serial(3)->dontuse, 1);  // no exclusions
}

TEST_F(Noels, UndefinedAtomIsPassedOverInSilence) {
    test_host::run("echo off; atom 0 0 0 1 a 0 0 0 1;");
    int status = -1;
    EXPECT_EQ(noel(1, 99, 2, 0, 0, 1, 1), 1);
    test_host::run("noel 99 1 2 0 0 1 1; monitor;", &status);
    EXPECT_EQ(status, -1);  // the run goes on
    EXPECT_TRUE(test_host::errors().empty());
    EXPECT_EQ(noel_first, nullptr);
}

TEST_F(Noels, HomotopyFormFollowsTheVariableLambdaUnclamped) {
    pair("5.5", "noel 1 2 3 0.5 1 20 8;");  // violated from above by 1.5: noel E 18, force 24
    const struct {
        const char* set;
        float scale;  // (1 - hol)^2
    } cases[] = {{"", 1.0f},
                 {"setf lambda 0.5;", 0.25f},
                 {"setf lambda 1;", 0.0f},
                 {"setf lambda 2;", 1.0f},
                 {"setf lambda -1;", 4.0f}};
    for (const auto& c : cases) {
        test_host::run(c.set);
        EXPECT_FLOAT_EQ(energy_of(v_ho_noel), 18.0f * c.scale) << c.set;
        EXPECT_FLOAT_EQ(force_on_1(f_ho_noel), 24.0f * c.scale) << c.set;
    }
    test_host::run("setf lambda 0.5; atom 3.5 0 0 2 n.b 0 0 0 1;");  // inside the window
    EXPECT_EQ(energy_of(v_ho_noel), 0.0f);
    EXPECT_EQ(force_on_1(f_ho_noel), 0.0f);
}

TEST_F(Noels, ActiveRule) {
    pair("2", "noel 1 2 3 0.5 1 20 8; inactive 2;");
    EXPECT_FLOAT_EQ(energy_of(v_noel), 5.0f);
    EXPECT_FLOAT_EQ(force_on_1(f_noel), -20.0f);
    EXPECT_EQ(a_m_serial(2)->fx, 0.0f);
    test_host::run("inactive 1;");
    for (auto v : {v_noel, v_ho_noel}) EXPECT_EQ(energy_of(v), 0.0f);
    for (auto f : {f_noel, f_ho_noel}) {
        EXPECT_EQ(force_on_1(f), 0.0f);
        EXPECT_EQ(a_m_serial(2)->fx, 0.0f);
    }
    float v = 0.0f;
    test_host::text().clear();
    a_noel(&v, 0.0, 1, 2, stdout);  // printed and counted whatever the flags
    EXPECT_EQ(test_host::text(), "NOEl n.a 1 n.b 2 E 5.000000 value 2.000000 error -1.000000\n");
    EXPECT_FLOAT_EQ(v, 5.0f);
}

TEST_F(Noels, AnalysisRangeAndTheInvertedWindow) {
    // Window of 1-2 inverted: lower bound 3, upper 1.5, r = 2 beyond both.
    test_host::run(
        "echo off; atom 0 0 0 10 a.x 0 0 0 1; atom 2 0 0 20 a.y 0 0 0 1; atom 2 3 0 30 a.z 0 0 0 1;"
        "noel 10 20 2 -1 -0.5 4 6; noel 30 20 2 0.5 0.5 1 3;");
    EXPECT_FLOAT_EQ(energy_of(v_noel), 4.0f * 1.0f + 3.0f * 0.25f);                           // the lower wall
    const std::string one = "NOEl a.x 10 a.y 20 E 1.500000 value 2.000000 error 0.000000\n";  // the upper
    const std::string two = "NOEl a.z 30 a.y 20 E 0.750000 value 3.000000 error 1.000000\n";
    const struct {
        int lo, hi;
        std::string lines;
    } cases[] = {{10, 10, one}, {30, 30, two}, {20, 20, one + two}, {11, 19, ""}};
    for (const auto& c : cases) {
        float v = 0.0f;
        test_host::text().clear();
        EXPECT_EQ(a_noel(&v, 0.0, c.lo, c.hi, stdout), 1);
        EXPECT_EQ(test_host::text(), c.lines) << c.lo << " " << c.hi;
    }
}

TEST_F(Noels, DumpEndsOnlyTheLastRecordWithABlank) {
    test_host::run(
        "echo off; atom 0 0 0 1 a 0 0 0 1; atom 1 0 0 2 b 0 0 0 1; atom 2 0 0 3 c 0 0 0 1;"
        "noel 1 2 1.5 0.1 0.2 3 4;");
    EXPECT_EQ(test_host::run("dump noel;"), "noel 1 2 1.500000 0.100000 0.200000 3.000000 4.000000 ;\n");
    test_host::run("noel 2 3 2 0 0 1 1; noel 3 1 2.5 0.5 0.5 2 2;");
    EXPECT_EQ(test_host::run("dump noel;"),
              "noel 1 2 1.500000 0.100000 0.200000 3.000000 4.000000;\n"
              "noel 2 3 2.000000 0.000000 0.000000 1.000000 1.000000;\n"
              "noel 3 1 2.500000 0.500000 0.500000 2.000000 2.000000 ;\n");
}

TEST_F(Noels, DistanceGeometryTargets) {
    test_host::run(
        "echo off; atom 0 0 0 1 a 0 0 0 1; atom 1 0 0 2 b 0 0 0 1; atom 2 0 0 3 c 0 0 0 1;"
        "noel 1 2 1.5 0.1 0.2 3 4; noel 3 1 2.5 0.5 0.5 7 2; noel 1 1 0.5 0 0 9 9;");
    for (orvaATOM* a : {a_m_serial(1), a_m_serial(2), a_m_serial(3)}) a->vx = a->vy = -1.0f;
    gsdg_noel(a_m_serial(1));
    EXPECT_FLOAT_EQ(a_m_serial(2)->vx, 2.25f);
    EXPECT_FLOAT_EQ(a_m_serial(2)->vy, 3.0f);  // km, the weight
    EXPECT_FLOAT_EQ(a_m_serial(3)->vx, 6.25f);
    EXPECT_FLOAT_EQ(a_m_serial(3)->vy, 7.0f);
    EXPECT_FLOAT_EQ(a_m_serial(1)->vx, 0.25f);  // the record that names the atom twice
    EXPECT_FLOAT_EQ(a_m_serial(1)->vy, 9.0f);
}

}  // namespace
