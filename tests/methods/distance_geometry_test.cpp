// Gauss-Seidel distance geometry (gsdg) and metric-matrix embedding (dgeom)
// on small models with known distances, from seeded random starts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "core/random.h"
#include "methods/dgeom.h"
#include "methods/gsdg.h"
#include "terms/bonds.h"
#include "tests/support/test_host.h"

namespace {

struct xyz {
    float x, y, z;
};

xyz where(int serial) {
    const orvaATOM* a = a_m_serial(serial);
    return {a->x, a->y, a->z};
}

float distance(int s1, int s2) {
    const xyz a = where(s1), b = where(s2);
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

std::vector<xyz> all_positions() {
    std::vector<xyz> p;
    for (orvaATOM* a = a_next(0); a; a = a->next == a ? nullptr : a->next) p.push_back({a->x, a->y, a->z});
    return p;
}

bool same_place(xyz a, xyz b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

class DistanceGeometry : public ::testing::Test {
protected:
    void SetUp() override {
        test_host::reset();
        test_host::run("echo off; seti seed 12345;");
    }
};

// A five-atom chain, bonds far from their lengths, atoms tangled.
const char* chain =
    "atom 0 0 0 1 g.a 0 0 0 12; atom 0.3 0.2 0.1 2 g.b 0 0 0 12; atom 2.9 -1.0 0.4 3 g.c 0 0 0 12;"
    "atom 0.1 0.5 -0.3 4 g.d 0 0 0 12; atom -2.0 1.0 1.5 5 g.e 0 0 0 12;"
    "bond 1 2 1.5 300; bond 2 3 1.2 300; bond 3 4 1.4 300; bond 4 5 1.0 300;";

TEST_F(DistanceGeometry, GsdgReachesTheBondLengths) {
    test_host::run(chain);
    // a seeded random start in a 4 A box
    for (orvaATOM* a = a_next(0); a; a = a->next == a ? nullptr : a->next) {
        a->x = 4.0f * randf();
        a->y = 4.0f * randf();
        a->z = 4.0f * randf();
    }
    const std::string out = test_host::run("use none bond; gsdg 40 0 0;");
    EXPECT_NEAR(distance(1, 2), 1.5f, 0.02f);
    EXPECT_NEAR(distance(2, 3), 1.2f, 0.02f);
    EXPECT_NEAR(distance(3, 4), 1.4f, 0.02f);
    EXPECT_NEAR(distance(4, 5), 1.0f, 0.02f);
    std::string expected;
    for (int k = 0; k < 40; k++) expected += " iter " + std::to_string(k) + " starting  done \n";
    EXPECT_EQ(out, expected);
    // the targets of the last atom moved are left in vx, vy
    EXPECT_FLOAT_EQ(a_m_serial(4)->vx, 1.0f);
    EXPECT_FLOAT_EQ(a_m_serial(4)->vy, 300.0f);
    EXPECT_FLOAT_EQ(a_m_serial(1)->vx, 16.0f);
    EXPECT_FLOAT_EQ(a_m_serial(1)->vy, 0.0f);
}

TEST_F(DistanceGeometry, GsdgSelection) {
    test_host::run(chain);
    // bounds swapped: serials 0 to 3 move, 4 and 5 stay
    const std::vector<xyz> start = all_positions();
    test_host::run("use none bond; gsdg 3 3 0;");
    const std::vector<xyz> after = all_positions();
    EXPECT_FALSE(same_place(after[0], start[0]));
    EXPECT_FALSE(same_place(after[2], start[2]));
    EXPECT_TRUE(same_place(after[3], start[3]));
    EXPECT_TRUE(same_place(after[4], start[4]));
    // inactive atoms take no part
    test_host::run("inactive 1 5; active 4 4;");
    const std::vector<xyz> start2 = all_positions();
    test_host::run("gsdg 3 0 0;");
    const std::vector<xyz> after2 = all_positions();
    for (int k : {0, 1, 2, 4}) EXPECT_TRUE(same_place(after2[k], start2[k])) << k;
    EXPECT_FALSE(same_place(after2[3], start2[3]));
    // one message pump per term routine and per line search of every atom
    int before = test_host::nice_calls();
    test_host::run("echo off;");
    const int statement = test_host::nice_calls() - before;
    before = test_host::nice_calls();
    test_host::run("use bond angle; gsdg 2 0 0;");
    EXPECT_EQ(test_host::nice_calls() - before - 2 * statement, 2 * 1 * (3 + 4));
    // niter 0 prints nothing and moves nothing
    const float x4 = all_positions()[3].x;
    EXPECT_EQ(test_host::run("gsdg 0 0 0;"), "");
    EXPECT_EQ(all_positions()[3].x, x4);
}

TEST_F(DistanceGeometry, GsdgWithoutTargetsMovesNothing) {
    test_host::run(chain);
    const std::vector<xyz> start = all_positions();
    // a torsion-only table sets no target: every weight 0
    test_host::run("use none torsion; gsdg 5 0 0;");
    const std::vector<xyz> after = all_positions();
    for (size_t k = 0; k < start.size(); k++) EXPECT_TRUE(same_place(after[k], start[k])) << k;
    // an empty table does nothing at all
    EXPECT_EQ(test_host::run("use none; gsdg 5 0 0;"), "");
}

TEST_F(DistanceGeometry, GsdgNonbondedPushesApartInside4A) {
    // 1 and 2 are 1 A apart, 3 is 10 A away
    test_host::run("atom 0 0 0 1 n.a 0 0 0 12; atom 1 0 0 2 n.b 0 0 0 12; atom 10 0 0 3 n.c 0 0 0 12;");
    const xyz far = where(3);
    test_host::run("use none nonbon; gsdg 20 1 1;");
    // 1 moved until 2 is no closer than 4 A; 3, beyond, exerts nothing
    EXPECT_GE(distance(1, 2), 3.9f);
    EXPECT_TRUE(same_place(where(3), far));
    float v[3] = {1.0f, 0.0f, 0.0f};
    // the error at the new place is (nearly) zero: nothing pulls toward 3
    EXPECT_LT(gsdg_dgeom(v, 0.0, a_m_serial(1)), 10.0f * 0.2f * 0.2f * 16.0f);
}

TEST_F(DistanceGeometry, LineSearchErrorAndSteps) {
    // one partner 2 A away on -x with target 3 A: the best step along +x is
    // 1 (away), found on the 0.25 grid
    test_host::run("atom 0 0 0 1 s.a 0 0 0 1; atom -2 0 0 2 s.b 0 0 0 1;");
    orvaATOM* a = a_m_serial(1);
    a_m_serial(2)->vx = 9.0f;
    a_m_serial(2)->vy = 1.0f;
    a->vx = 1000.0f;  // the moved atom's own target never counts
    a->vy = 1000.0f;
    float v[3] = {1.0f, 0.0f, 0.0f};
    EXPECT_FLOAT_EQ(gsdg_dgeom(v, 0.0, a), 25.0f);
    EXPECT_FLOAT_EQ(gsdg_dgeom(v, -0.5, a), (9.0f - 2.25f) * (9.0f - 2.25f));
    float step = 0.0f;
    float best = gsdg_line_search(v, &step, a);
    EXPECT_FLOAT_EQ(step, 1.0f);
    EXPECT_FLOAT_EQ(best, 0.0f);
    // the passes go on from one step past the best point, so from a start
    // at the best point the search never turns back below 0
    float back[3] = {-1.0f, 0.0f, 0.0f};
    best = gsdg_line_search(back, &step, a);
    EXPECT_FLOAT_EQ(step, 0.0f);
    EXPECT_FLOAT_EQ(best, 25.0f);
    // a lower bound only (weight <= 0) costs nothing once beyond it
    a_m_serial(2)->vy = -2.0f;
    EXPECT_FLOAT_EQ(gsdg_dgeom(v, 0.0, a), 2.0f * 25.0f);
    EXPECT_FLOAT_EQ(gsdg_dgeom(v, 1.5, a), 0.0f);
}

// Six atoms of a known non-planar shape, every pair joined by a bond of its
// true length: the metric matrix is exact.
const double shape[6][3] = {{0, 0, 0},       {1.5, 0, 0},      {2.1, 1.3, 0},
                            {1.2, 2.4, 0.8}, {-0.4, 1.6, 1.9}, {0.7, 0.5, 2.6}};

std::string shape_model() {
    std::string m;
    for (int k = 0; k < 6; k++)
        m += "atom " + std::to_string(shape[k][0]) + " " + std::to_string(shape[k][1]) + " " +
             std::to_string(shape[k][2]) + " " + std::to_string(k + 1) + " e.a 0 0 0 12;";
    for (int i = 0; i < 6; i++)
        for (int j = i + 1; j < 6; j++) {
            const double dx = shape[i][0] - shape[j][0], dy = shape[i][1] - shape[j][1],
                         dz = shape[i][2] - shape[j][2];
            m += "bond " + std::to_string(i + 1) + " " + std::to_string(j + 1) + " " +
                 std::to_string(std::sqrt(dx * dx + dy * dy + dz * dz)) + " 100;";
        }
    return m;
}

double true_distance(int i, int j) {
    const double dx = shape[i][0] - shape[j][0], dy = shape[i][1] - shape[j][1], dz = shape[i][2] - shape[j][2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

TEST_F(DistanceGeometry, DgeomEmbedsExactDistances) {
    test_host::run(shape_model());
    // scramble the start: every measured distance is replaced by a target
    test_host::run("use none bond; dgeom 200 1 0;");
    for (int i = 0; i < 6; i++)
        for (int j = i + 1; j < 6; j++) EXPECT_NEAR(distance(i + 1, j + 1), true_distance(i, j), 0.02) << i << j;
    // centred on the origin atom, which stays at 0 0 0
    EXPECT_EQ(where(1).x, 0.0f);
    EXPECT_EQ(where(1).z, 0.0f);
    EXPECT_TRUE(test_host::text().find("superposition") == std::string::npos);
}

TEST_F(DistanceGeometry, DgeomFitsOntoTheInactiveAtoms) {
    test_host::run(shape_model());
    test_host::run("inactive 1 4;");
    // the active atoms start far from their places
    test_host::run("atom 9 9 9 5 e.a 0 0 0 12; atom -7 3 1 6 e.a 0 0 0 12;");
    const std::string out = test_host::run("use none bond; dgeom 200 3 0;");
    for (int k : {1, 2, 3, 4}) {
        EXPECT_FLOAT_EQ(where(k).x, static_cast<float>(shape[k - 1][0])) << k;
        EXPECT_FLOAT_EQ(where(k).y, static_cast<float>(shape[k - 1][1])) << k;
    }
    for (int k : {5, 6}) {
        EXPECT_NEAR(where(k).x, shape[k - 1][0], 0.05) << k;
        EXPECT_NEAR(where(k).y, shape[k - 1][1], 0.05) << k;
        EXPECT_NEAR(where(k).z, shape[k - 1][2], 0.05) << k;
    }
    double err = -1.0;
    ASSERT_EQ(std::sscanf(out.c_str(), " superposition error %lf\n", &err), 1) << out;
    EXPECT_LT(err, 1e-3);
}

TEST_F(DistanceGeometry, DgeomEchoAndEdges) {
    test_host::run(shape_model());
    test_host::run("use none bond; echo on;");
    // an origin that does not exist is the first atom; eigshift 0 is 1.0
    const std::string out = test_host::run("dgeom 2 77 0;");
    EXPECT_NE(out.find(" iter 0 starting   eigenvalues are "), std::string::npos) << out;
    EXPECT_NE(out.find(" iter 1 starting   eigenvalues are "), std::string::npos) << out;
    EXPECT_EQ(where(1).x, 0.0f);
    EXPECT_EQ(where(1).y, 0.0f);
    // niter 0 embeds the random start vectors: one eigenvalue line
    const std::string zero = test_host::run("dgeom 0 1 0;");
    size_t lines = 0;
    for (size_t p = zero.find("eigenvalues"); p != std::string::npos; p = zero.find("eigenvalues", p + 1))
        lines++;
    EXPECT_EQ(lines, 1u);
    for (const xyz& p : all_positions())
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    test_host::run("echo off;");
    const std::vector<xyz> before = all_positions();
    EXPECT_EQ(test_host::run("use none; dgeom 5 1 0;"), "");
    EXPECT_TRUE(same_place(all_positions()[3], before[3]));
}

// The first estimates printed are the norms of the start vectors less the
// starting shift: an eigshift below 1e-8 starts from 1.0, a larger one as given.
TEST_F(DistanceGeometry, DgeomStartingShift) {
    const auto first_estimates = [](const std::string& eigshift) {
        test_host::reset();
        test_host::run("echo off; seti seed 12345;");
        test_host::run(shape_model());
        test_host::run("use none bond; echo on;");
        const std::string out = test_host::run("dgeom 1 1 " + eigshift + ";");
        std::vector<double> e(3, 0.0);
        const size_t at = out.find("eigenvalues are ");
        EXPECT_NE(at, std::string::npos) << out;
        if (at != std::string::npos) {
            EXPECT_EQ(std::sscanf(out.c_str() + at, "eigenvalues are %lf %lf %lf", &e[0], &e[1], &e[2]), 3)
                << out;
        }
        return e;
    };
    const std::vector<double> one = first_estimates("1");
    EXPECT_EQ(first_estimates("0"), one);
    EXPECT_EQ(first_estimates("0.000000001"), one);
    const std::vector<double> two = first_estimates("2");
    for (int k = 0; k < 3; k++) EXPECT_NEAR(two[k], one[k] - 1.0, 2e-6) << k;
}

}  // namespace
