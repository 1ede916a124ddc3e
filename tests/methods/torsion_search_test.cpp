// Rigid torsion changes (tset, tmin) and the systematic search over torsion
// groups (tgroup, tsearch, dump tgroup) on small chain models whose best
// rotamers are known.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "methods/tgroup.h"
#include "methods/tset.h"
#include "tests/support/test_host.h"

namespace {

constexpr double PI = 3.141592653589793;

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

double dihedral_degrees(int s1, int s2, int s3, int s4) {
    return get_torsion_value(a_m_serial(s1), a_m_serial(s2), a_m_serial(s3), a_m_serial(s4)) * 180.0 / PI;
}

// The difference of two angles in degrees, folded into (-180, 180].
double angle_gap(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

// What a statement printed after the echo of the statement itself.
std::string after_echo(const std::string& out) {
    const size_t nl = out.find('\n');
    return nl == std::string::npos ? std::string() : out.substr(nl + 1);
}

bool same_place(xyz a, xyz b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Butane-like chain 1-2-3-4 with two hydrogens on 2 (21, 22) and on 3 (31,
// 32), and atom 5 beyond 4; gauche-like start. Only the end carbons repel
// (b coefficients), so the anti rotamer is the best one.
const char* butane =
    "atom 0 0 0 1 c.c1 0 0 30 12; atom 1.5 0 0 2 c.c2 0 0 0 12;"
    "atom 2.0 1.4 0 3 c.c3 0 0 0 12; atom 1.6 2.0 1.3 4 c.c4 0 0 30 12;"
    "atom 1.8 -0.5 0.9 21 c.h21 0 0 0 1; atom 1.8 -0.5 -0.9 22 c.h22 0 0 0 1;"
    "atom 1.7 1.9 -0.9 31 c.h31 0 0 0 1; atom 3.1 1.5 0.1 32 c.h32 0 0 0 1;"
    "atom 2.4 2.6 2.4 5 c.x5 0 0 0 12;"
    "bond 1 2 1.5 300; bond 2 3 1.5 300; bond 3 4 1.5 300; bond 4 5 1.5 300;"
    "bond 2 21 1.1 300; bond 2 22 1.1 300; bond 3 31 1.1 300; bond 3 32 1.1 300;";

class Torsions : public ::testing::Test {
protected:
    void SetUp() override {
        test_host::reset();
        test_host::run("echo off;");
    }
};

TEST_F(Torsions, TsetSetsTheDihedralAndMovesOnlyTheFarSide) {
    test_host::run(butane);
    const int fixed[] = {1, 2, 3, 21, 22};
    const int moving[] = {4, 5, 31, 32};
    std::vector<xyz> before;
    for (int s : fixed) before.push_back(where(s));
    const float b34 = distance(3, 4), b45 = distance(4, 5), d25 = distance(2, 5), d2h = distance(2, 31);
    const xyz start4 = where(4);
    for (double target : {180.0, -60.0, 75.5, 0.0}) {
        test_host::run("tset 1 2 3 4 " + std::to_string(target) + ";");
        // the statement converts with 3.1415265/180
        EXPECT_NEAR(angle_gap(dihedral_degrees(1, 2, 3, 4), target * 3.1415265 / PI), 0.0, 0.01) << target;
        for (size_t k = 0; k < 5; k++) EXPECT_TRUE(same_place(where(fixed[k]), before[k])) << fixed[k];
        // a rigid turn about 2-3 keeps every distance to the axis atoms and within the side
        EXPECT_NEAR(distance(3, 4), b34, 1e-4f);
        EXPECT_NEAR(distance(4, 5), b45, 1e-4f);
        EXPECT_NEAR(distance(2, 5), d25, 1e-4f);
        EXPECT_NEAR(distance(2, 31), d2h, 1e-4f);
    }
    EXPECT_FALSE(same_place(where(4), start4));
    for (int s : moving) EXPECT_EQ(a_m_serial(s)->gx, 1.0f) << s;
    for (int s : {1, 21, 22}) EXPECT_EQ(a_m_serial(s)->gx, -1.0f) << s;
    EXPECT_TRUE(test_host::errors().empty());
}

TEST_F(Torsions, TsetEchoAndTheNoChangeRule) {
    test_host::run(butane);
    test_host::run("tset 1 2 3 4 120;");
    const xyz p4 = where(4);
    // within 0.001 rad of the current value: nothing moves, nothing is printed
    test_host::run("echo on;");
    EXPECT_EQ(after_echo(test_host::run("tset 1 2 3 4 120.03;")), "");
    EXPECT_TRUE(same_place(where(4), p4));
    const std::string out = after_echo(test_host::run("tset 1 2 3 4 -90;"));
    double start, delta, final_angle;
    ASSERT_EQ(std::sscanf(out.c_str(), "tset> original  %lf delta %lf final %lf\n", &start, &delta, &final_angle),
              3)
        << out;
    EXPECT_NEAR(start, 120.0, 0.01);
    EXPECT_NEAR(delta, -210.0, 0.01);
    EXPECT_NEAR(final_angle, -90.0, 0.01);
    EXPECT_EQ(out.back(), '\n');
}

TEST_F(Torsions, TsetErrors) {
    test_host::run(butane);
    const xyz p4 = where(4);
    test_host::run("tset 1 2 3 99 60;");
    ASSERT_EQ(test_host::errors().size(), 1u);
    EXPECT_EQ(test_host::errors()[0], "An atom in tset is not defined");
    // b and c on one point: one box per turn, nothing moves
    test_host::run(
        "atom 0 0 0 50 c.a 0 0 0 1; atom 1 0 0 51 c.b 0 0 0 1; atom 1 0 0 52 c.c 0 0 0 1;"
        "atom 1 1 0 53 c.d 0 0 0 1; bond 51 52 1 1; bond 52 53 1 1;");
    test_host::run("tset 50 51 52 53 60;");
    ASSERT_EQ(test_host::errors().size(), 2u);
    EXPECT_EQ(test_host::errors()[1], " bad torsion radius in set_torsion \n");
    EXPECT_TRUE(same_place(where(4), p4));
    // nothing at all in the store: silent
    test_host::reset();
    test_host::run("echo on; tset 1 2 3 4 60; tmin 1 2 3 4 6;");
    EXPECT_TRUE(test_host::errors().empty());
}

TEST_F(Torsions, CollinearStartReadsZero) {
    // 1, 2, 3 on a line: the dihedral reads 0 and the turn is the full angle
    test_host::run(
        "atom 0 0 0 1 l.a 0 0 0 1; atom 1 0 0 2 l.b 0 0 0 1; atom 2 0 0 3 l.c 0 0 0 1;"
        "atom 2 1 0 4 l.d 0 0 0 1; bond 1 2 1 1; bond 2 3 1 1; bond 3 4 1 1;");
    EXPECT_EQ(dihedral_degrees(1, 2, 3, 4), 0.0);
    test_host::run("tset 1 2 3 4 90;");
    const xyz p = where(4);
    // turned by +90 degrees about the x axis
    EXPECT_NEAR(p.x, 2.0f, 1e-5f);
    EXPECT_NEAR(p.y, 0.0f, 1e-4f);
    EXPECT_NEAR(p.z, 1.0f, 1e-4f);
}

TEST_F(Torsions, TminFindsTheMinimumOfOneTorsion) {
    test_host::run(butane);
    // E = 5 (1 + cos(phi - 60)): least at phi = 240 = -120 degrees, step 8 of 12
    test_host::run("torsion 1 2 3 4 10 1 60; use none torsion; echo on;");
    const std::string out = after_echo(test_host::run("tmin 1 2 3 4 0;"));
    EXPECT_NEAR(angle_gap(dihedral_degrees(1, 2, 3, 4), -120.0), 0.0, 0.01);
    double start, final_angle;
    ASSERT_EQ(std::sscanf(out.c_str(), "tset> original  %lf  final %lf\n", &start, &final_angle), 2) << out;
    EXPECT_NEAR(final_angle, -120.0, 0.01);
    // a finer scan gets closer: 36 steps of 10 degrees, least at 240
    test_host::run("tset 1 2 3 4 10; tmin 1 2 3 4 36;");
    EXPECT_NEAR(angle_gap(dihedral_degrees(1, 2, 3, 4), -120.0), 0.0, 0.01);
    // with no term every step scores 0 and the first, at 0 degrees, wins
    test_host::run("use none; tset 1 2 3 4 100; tmin 1 2 3 4 5;");
    EXPECT_NEAR(dihedral_degrees(1, 2, 3, 4), 0.0, 0.01);
    EXPECT_TRUE(test_host::errors().empty());
}

class TorsionGroups : public Torsions {};

TEST_F(TorsionGroups, DefinitionAndDump) {
    test_host::run(butane);
    test_host::run("tgroup 1 1 2 3 4 60 0; tgroup 2 1 2 3 4 45 30; tgroup 3 21 2 3 32 -30 4;");
    EXPECT_EQ(test_host::run("dump tgroup;"),
              " tgroup 1 1 2 3 4 0.000000 6 ;\n"
              " tgroup 2 1 2 3 4 45.000001 24 ;\n"
              " tgroup 3 21 2 3 32 -30.000001 4 ;\n");
    const TGROUP* g = match_tgroup(1);
    ASSERT_NE(g, nullptr);
    // members: b3, the other partners of b2, then what is bonded beyond
    std::vector<int> members;
    for (int k = 0; k < g->ingroup; k++) members.push_back(g->group[k]->serial);
    EXPECT_EQ(members, (std::vector<int>{4, 31, 32, 5}));
    EXPECT_EQ(g->group[g->ingroup], nullptr);
    // the dump reads back to the same groups
    const std::string dumped = test_host::run("dump tgroup;");
    test_host::run("tgroup 1 -1 0 0 0 0 0; tgroup 2 -1 0 0 0 0 0; tgroup 3 -1 0 0 0 0 0;");
    EXPECT_EQ(test_host::run("dump tgroup;"), "");
    test_host::run(dumped);
    EXPECT_EQ(test_host::run("dump tgroup;"), dumped);
    // redefining an id changes it in place, keeping the list order
    test_host::run("tgroup 1 4 3 2 1 10 2; tgroup 2 -1 0 0 0 0 0;");
    EXPECT_EQ(test_host::run("dump tgroup;"),
              " tgroup 1 4 3 2 1 10.000000 2 ;\n"
              " tgroup 3 21 2 3 32 -30.000001 4 ;\n");
    members.clear();
    for (int k = 0; k < match_tgroup(1)->ingroup; k++) members.push_back(match_tgroup(1)->group[k]->serial);
    EXPECT_EQ(members, (std::vector<int>{1, 21, 22}));
    EXPECT_TRUE(test_host::errors().empty());
}

TEST_F(TorsionGroups, DefinitionErrors) {
    test_host::run(butane);
    test_host::run("tgroup 0 1 2 3 4 0 6;");
    test_host::run("tgroup 7 1 2 99 4 0 6;");
    ASSERT_EQ(test_host::errors().size(), 2u);
    EXPECT_EQ(test_host::errors()[0], "warning tg_group 0 will never be accessed\n");
    EXPECT_EQ(test_host::errors()[1], " tgroup 7  99 atom not defined cannot define tgroup ");
    EXPECT_EQ(match_tgroup(7), nullptr);
    EXPECT_EQ(match_tgroup(0), nullptr);
    EXPECT_EQ(test_host::run("dump tgroup;"), "");
    // an undefined group is left out of a search; the others are searched
    test_host::run("tgroup 1 1 2 3 4 0 6; tsearch 7 1;");
    EXPECT_NEAR(std::fabs(dihedral_degrees(1, 2, 3, 4)), 180.0, 0.01);
}

// Axis 2-3 with a chain of n atoms from 10 on hanging from 3: n members.
std::string long_side(int n) {
    std::string model = "atom 0 0 0 1 m.a 0 0 0 1; atom 1 0 0 2 m.b 0 0 0 1; atom 2 0 0 3 m.c 0 0 0 1;";
    for (int k = 0; k < n; k++)
        model += "atom 3 " + std::to_string(k) + " 0 " + std::to_string(10 + k) + " m.h 0 0 0 1;";
    model += "bond 1 2 1 1; bond 2 3 1 1; bond 3 10 1 1;";
    for (int k = 10; k < 10 + n - 1; k++)
        model += "bond " + std::to_string(k) + " " + std::to_string(k + 1) + " 1 1;";
    return model;
}

TEST_F(TorsionGroups, TooManyMembersEndsTheRun) {
    test_host::run(long_side(101));
    int status = -1;
    test_host::run("tgroup 1 1 2 3 10 0 6;", &status);
    EXPECT_EQ(status, 1);
    ASSERT_FALSE(test_host::errors().empty());
    EXPECT_EQ(test_host::errors().back(), " too many atoms in a tgroup - must exit\n");
    // exactly 100 members is allowed
    SetUp();
    test_host::run(long_side(100));
    test_host::run("tgroup 1 1 2 3 10 0 6;", &status);
    EXPECT_EQ(status, -1);
    ASSERT_NE(match_tgroup(1), nullptr);
    EXPECT_EQ(match_tgroup(1)->ingroup, 100);
    EXPECT_TRUE(test_host::errors().empty());
}

TEST_F(TorsionGroups, SearchFindsTheAntiRotamer) {
    test_host::run(butane);
    const std::vector<int> fixed = {1, 2, 3, 21, 22};
    std::vector<xyz> before;
    for (int s : fixed) before.push_back(where(s));
    const float b45 = distance(4, 5), d25 = distance(2, 5);
    // base 60, 6 tries: 60, 120, 180, ... the anti one is the third
    test_host::run("tgroup 1 1 2 3 4 60 6; tsearch 1;");
    EXPECT_NEAR(angle_gap(dihedral_degrees(1, 2, 3, 4), 180.0), 0.0, 0.01);
    for (size_t k = 0; k < fixed.size(); k++) EXPECT_TRUE(same_place(where(fixed[k]), before[k]));
    EXPECT_NEAR(distance(4, 5), b45, 1e-4f);
    EXPECT_NEAR(distance(2, 5), d25, 1e-4f);
    // d holds the working positions: those of the result
    const orvaATOM* a4 = a_m_serial(4);
    EXPECT_EQ(a4->dx, a4->x);
    EXPECT_EQ(a4->dz, a4->z);
    // from any start, base 0 with 4 tries scores 0, 90, 180 and 270
    test_host::run("tset 1 2 3 4 30; tgroup 1 1 2 3 4 0 4; tsearch 1 0 7;");
    EXPECT_NEAR(angle_gap(dihedral_degrees(1, 2, 3, 4), 180.0), 0.0, 0.01);
    // 5 tries from 0: 0, 72, 144, 216, 288; 144 and 216 are equally far from
    // anti and the first wins
    test_host::run("tgroup 1 1 2 3 4 0 5; tsearch 1;");
    EXPECT_NEAR(angle_gap(dihedral_degrees(1, 2, 3, 4), 144.0), 0.0, 0.01);
    EXPECT_TRUE(test_host::errors().empty());
}

TEST_F(TorsionGroups, TwoGroupsAreBothSearched) {
    test_host::run(butane);
    // a second butane far away, serials offset by 100
    test_host::run(
        "atom 100 0 0 101 d.c1 0 0 30 12; atom 101.5 0 0 102 d.c2 0 0 0 12;"
        "atom 102.0 1.4 0 103 d.c3 0 0 0 12; atom 101.6 2.0 1.3 104 d.c4 0 0 30 12;"
        "bond 101 102 1.5 300; bond 102 103 1.5 300; bond 103 104 1.5 300;");
    test_host::run("tgroup 1 1 2 3 4 -90 12; tgroup 2 101 102 103 104 0 6; tsearch 1 2;");
    EXPECT_NEAR(angle_gap(dihedral_degrees(1, 2, 3, 4), 180.0), 0.0, 0.01);
    EXPECT_NEAR(angle_gap(dihedral_degrees(101, 102, 103, 104), 180.0), 0.0, 0.01);
    // one message pump per try at every level: 12 + 12 * 6
    int before = test_host::nice_calls();
    test_host::run("tsearch 0;");
    const int statement = test_host::nice_calls() - before;
    before = test_host::nice_calls();
    test_host::run("tsearch 1 2;");
    EXPECT_EQ(test_host::nice_calls() - before - statement, 12 + 12 * 6);
}

TEST_F(TorsionGroups, InactiveGroupIsNotSearched) {
    test_host::run(butane);
    test_host::run("tgroup 3 1 2 3 4 0 6; inactive 5 5;");
    const xyz p4 = where(4);
    a_m_serial(4)->dx = 77.0f;
    test_host::run("tsearch 3;");
    EXPECT_TRUE(same_place(where(4), p4));
    EXPECT_EQ(a_m_serial(4)->dx, p4.x);  // x was copied into d
    // t1 <= 0 searches nothing and leaves d alone
    a_m_serial(4)->dx = 77.0f;
    test_host::run("active 5 5; tsearch 0 3;");
    EXPECT_EQ(a_m_serial(4)->dx, 77.0f);
    EXPECT_TRUE(same_place(where(4), p4));
}

}  // namespace
