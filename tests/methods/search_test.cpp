// The polytope, rigid-body and genetic searches on small bonded models: the
// energy goes down, the printed progress follows the search, the random
// draws make the same run for the same seed, and the edge rules hold.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "core/random.h"
#include "methods/gene.h"
#include "methods/simplex.h"
#include "terms/bonds.h"
#include "tests/support/test_host.h"

namespace {

int v_constant(float* V, double) {
    *V += 1.0f;
    return 1;
}

int v_none(float*, double) { return 1; }
// The bond energy at the first force evaluation of every child relaxation,
// that is, of the child as bred.
std::vector<float> bred_energy;
int f_record_child(double lambda) {
    // conjugate gradients clear d before their first force evaluation only
    if (lambda != 0.0 || a_max_d() > 0.0f) return 1;
    float v = 0.0f;
    v_bond(&v, 0.0);
    bred_energy.push_back(v);
    return 1;
}

// The numbers of every line of out that starts with head (the word "to" skipped).
std::vector<std::vector<double>> numbers_after(const std::string& out, const std::string& head) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(head, 0) != 0) continue;
        std::istringstream fields(line.substr(head.size()));
        std::vector<double> row;
        for (std::string word; fields >> word;)
            if (word != "to") row.push_back(std::stod(word));
        rows.push_back(row);
    }
    return rows;
}

class Searches : public ::testing::Test {
protected:
    void SetUp() override {
        test_host::reset();
        test_host::run("echo off;");
    }
    // Three atoms, two stretched bonds, and a fourth atom far away.
    static void chain() {
        test_host::run(
            "atom 0 0 0 1 c.a 0 0 0 12; atom 1.6 0.2 0 2 c.b 0 0 0 12; atom 2.1 1.9 0.1 3 c.c 0 0 0 12;"
            "atom 9 9 9 7 c.x 0 0 0 12;"
            "bond 1 2 1.0 300; bond 2 3 1.1 300;");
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
    static float distance(int s1, int s2) {
        const orvaATOM* a = a_m_serial(s1);
        const orvaATOM* b = a_m_serial(s2);
        return std::sqrt((a->x - b->x) * (a->x - b->x) + (a->y - b->y) * (a->y - b->y) +
                         (a->z - b->z) * (a->z - b->z));
    }
    static int lines_starting(const std::string& s, const std::string& start) {
        std::istringstream in(s);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.rfind(start, 0) == 0) n++;
        return n;
    }
};

TEST(SimplexHelpers, BestWorstVariance) {
    const float f[] = {3, 1, 4, 1, 5, 9, 2, 9};
    EXPECT_EQ(simplex_get_best(f, 7), 1);  // the first of the ties
    EXPECT_EQ(simplex_get_worst(f, 7), 5);
    EXPECT_EQ(simplex_get_best(f, 0), 0);
    EXPECT_EQ(simplex_get_worst(f + 1, 1), 1);
    const float huge[] = {2e11f, 3e11f, 1e12f};
    EXPECT_EQ(simplex_get_best(huge, 2), 0);  // none below 1e11
    const float tiny[] = {-2e11f, -3e11f};
    EXPECT_EQ(simplex_get_worst(tiny, 1), 0);  // none above -1e11
    const float v[] = {1, 2, 3, 4, 100};
    EXPECT_FLOAT_EQ(simplex_get_var(v, 4), 1.25f);  // the first four only
    EXPECT_FLOAT_EQ(simplex_get_var(v, 1), 0.0f);
}

TEST(SimplexHelpers, ReflectAndContract) {
    // three vertices of two values: (0,0), (2,0), (0,2); the worst is (0,2)
    float p[] = {0, 0, 2, 0, 0, 2};
    float r[2];
    const struct {
        float factor, x, y;
    } cases[] = {{2.0f, 3, -4}, {1.0f, 2, -2}, {0.25f, 1.25f, -0.5f}, {0.0f, 1, 0}, {-0.25f, 0.75f, 0.5f}};
    for (const auto& c : cases) {
        simplex_reflect(p, 2, 2, c.factor, r);
        EXPECT_FLOAT_EQ(r[0], c.x) << c.factor;
        EXPECT_FLOAT_EQ(r[1], c.y) << c.factor;
    }
    simplex_contract(p, 2, 1);  // a third of the way towards (2, 0)
    const float expect[] = {2.0f / 3, 0, 2, 0, 2.0f / 3, 4.0f / 3};
    for (int k = 0; k < 6; k++) EXPECT_FLOAT_EQ(p[k], expect[k]) << k;
}

TEST_F(Searches, QuaternionPose) {
    test_host::run("atom 1 0 0 1 q.a 0 0 0 1; atom 3 0 0 2 q.b 0 0 0 1;");
    orvaATOM* who[] = {a_m_serial(1), a_m_serial(2)};
    for (orvaATOM* a : who) {
        a->gx = a->x;
        a->gy = a->y;
        a->gz = a->z;
    }
    // 90 degrees about z (q = (cos 45, 0, 0, sin 45), given unnormalised),
    // about the centre (2, 0, 0), then moved by (0, 0, 1)
    float pose[] = {0, 0, 1, 2, 0, 0, 2};
    quarternion_rot_tran(pose, who, 2);
    EXPECT_FLOAT_EQ(pose[3], std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(pose[6], std::sqrt(0.5f));
    EXPECT_NEAR(who[0]->x, 2.0f, 1e-6f);
    EXPECT_NEAR(who[0]->y, -1.0f, 1e-6f);
    EXPECT_NEAR(who[0]->z, 1.0f, 1e-6f);
    EXPECT_NEAR(who[1]->x, 2.0f, 1e-6f);
    EXPECT_NEAR(who[1]->y, 1.0f, 1e-6f);
    float zero[] = {5, 5, 5, 0, 0, 0, 0};
    quarternion_rot_tran(zero, who, 2);  // nothing happens
    EXPECT_NEAR(who[1]->y, 1.0f, 1e-6f);
}

TEST_F(Searches, PolytopeLowersTheEnergyOfTheSelection) {
    chain();
    const float e0 = energy();
    const std::string out = test_host::run("use none bond; polytope 3 1 30 0.2 0;");  // imin > imax: swapped
    EXPECT_LT(energy(), 0.05f * e0);
    EXPECT_EQ(lines_starting(out, " putting best "), 1);
    EXPECT_GT(lines_starting(out, " 29 best "), 0) << out;  // toler 0: all 30 iterations
    EXPECT_EQ(a_m_serial(7)->x, 9.0f);                      // outside the selection and unbonded
    // gx.. of the selected atoms keep their positions from before
    EXPECT_EQ(a_m_serial(2)->gx, 1.6f);
}

TEST_F(Searches, SameSeedSameSearch) {
    std::string first;
    std::vector<float> where;
    for (int run = 0; run < 2; run++) {
        SetUp();
        chain();
        test_host::run("seti seed 4711;");
        const std::string out = test_host::run("use none bond; polytope 1 3 12 0.3 0; rigid 2 3 12 0.3 0;");
        if (run == 0) {
            first = out;
            where = positions();
        } else {
            EXPECT_EQ(out, first);
            EXPECT_EQ(positions(), where);
        }
    }
    SetUp();
    chain();
    test_host::run("seti seed 99;");
    test_host::run("use none bond; polytope 1 3 12 0.3 0; rigid 2 3 12 0.3 0;");
    EXPECT_NE(positions(), where);
}

TEST_F(Searches, RigidKeepsTheShapeAndLowersTheEnergy) {
    chain();
    const float d23 = distance(2, 3);
    const float e0 = energy();
    const std::string out = test_host::run("use none bond; rigid 2 3 40 0.3 0.000001;");
    EXPECT_NEAR(distance(2, 3), d23, 1e-5f);
    EXPECT_LT(energy(), e0);
    EXPECT_EQ(a_m_serial(1)->x, 0.0f);  // rigid relaxes nothing outside the selection
    EXPECT_EQ(lines_starting(out, " putting best "), 1);
}

TEST_F(Searches, RigidSingleAtomOnlyTranslates) {
    test_host::run("atom 1 2 3 1 s.a 0 0 0 1; atom 0 0 0 2 s.b 0 0 0 1; bond 1 2 1 10;");
    test_host::run("use none bond; rigid 1 1 0 0.2 0;");
    // no iteration: the best initial vertex, a translation of at most var
    const orvaATOM* a = a_m_serial(1);
    EXPECT_LE(std::fabs(a->x - 1.0f), 0.2f);
    EXPECT_LE(std::fabs(a->y - 2.0f), 0.2f);
    EXPECT_LE(std::fabs(a->z - 3.0f), 0.2f);
    EXPECT_FALSE(a->x == 1.0f && a->y == 2.0f && a->z == 3.0f);
}

TEST_F(Searches, NoIterationsOrALargeTolerance) {
    for (const char* statement : {"polytope 1 3 0 0.2 0;", "polytope 1 3 -4 0.2 0;", "polytope 1 3 50 0.2 1e30;",
                                  "rigid 1 3 0 0.2 0;", "rigid 1 3 50 0.2 1e30;"}) {
        SetUp();
        chain();
        const std::string out = test_host::run(std::string("use none bond; ") + statement);
        ASSERT_EQ(lines_starting(out, " putting best "), 1) << statement;
        EXPECT_EQ(out.find(" best "), out.find(" putting best ") + 8) << statement << out;  // nothing else
        EXPECT_EQ(out.back(), '\n');
    }
}

TEST_F(Searches, NothingSelectedOrNoTerms) {
    chain();
    const std::vector<float> before = positions();
    EXPECT_EQ(test_host::run("use none bond; polytope 20 30 10 0.2 0; rigid 20 30 10 0.2 0;"), "");
    EXPECT_EQ(test_host::run("use none; polytope 1 3 10 0.2 0; rigid 1 3 10 0.2 0;"), "");
    EXPECT_EQ(positions(), before);
}

// A score that no trial point can improve contracts the polytope again and
// again; with toler 0 the variance never falls below it, and the search ends
// once the polytope has shrunk 100 times in a row.
TEST_F(Searches, EndlessContractionsAreBounded) {
    test_host::run("atom 1 2 3 1 s.a 0 0 0 1;");
    energy_routine v[] = {v_constant};
    test_host::text().clear();
    rigid(0.0, 5, 0.2, v, 1, 1, 1);
    const std::string out = test_host::text();
    EXPECT_EQ(lines_starting(out, " reflect "), 3 * 99);
    EXPECT_EQ(lines_starting(out, " reflect 0 best "), 99);
    EXPECT_EQ(lines_starting(out, " reflect 0.000000 var 0.000000 toler"), 99);
    EXPECT_EQ(lines_starting(out, " putting best 0 "), 1);
}

// Every trial point is relaxed on the harmonic bonds and angles, even when
// the term table scores bonds alone.
TEST_F(Searches, PolytopeRelaxesOnBondsAndAngles) {
    test_host::run(
        "atom 0 0 0 1 a.a 0 0 0 12; atom 1 0 0 2 a.b 0 0 0 12; atom 1.866 0.5 0 3 a.c 0 0 0 12;"
        "bond 1 2 1.0 300; bond 2 3 1.0 300; angle 1 2 3 100 90;");
    test_host::run("use none bond; polytope 1 3 5 0.05 0;");
    const orvaATOM* a = a_m_serial(1);
    const orvaATOM* b = a_m_serial(2);
    const orvaATOM* c = a_m_serial(3);
    const double ux = a->x - b->x, uy = a->y - b->y, uz = a->z - b->z;
    const double vx = c->x - b->x, vy = c->y - b->y, vz = c->z - b->z;
    const double cosine = (ux * vx + uy * vy + uz * vz) /
                          std::sqrt((ux * ux + uy * uy + uz * uz) * (vx * vx + vy * vy + vz * vz));
    EXPECT_NEAR(std::acos(cosine) * 180.0 / M_PI, 90.0, 5.0);  // from 150 degrees
}

// A vertex score counts the non-bonded energy of the selected atoms only:
// the pair of two charged atoms outside the selection is left out.
TEST_F(Searches, ScoresCountTheSelectionAgainstAllAtoms) {
    test_host::run("atom 0 0 0 1 z.a 0 0 0 12; atom 20 0 0 2 z.b 1 0 0 12; atom 22 0 0 3 z.c 1 0 0 12;");
    const std::string all = test_host::run("use none nonbon; monitor;");
    EXPECT_NE(all.find(" 166.088"), std::string::npos) << all;  // 332.17752 / 2
    for (const char* statement : {"rigid 1 1 1 0.1 0;", "polytope 1 1 1 0.1 0;"}) {
        const std::string out = test_host::run(statement);
        EXPECT_NE(out.find(" 0 best "), std::string::npos) << out;
        EXPECT_NE(out.find(" energy 0.000000\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("166."), std::string::npos) << out;
    }
}

TEST_F(Searches, RigidWithoutVariationMovesNothing) {
    chain();
    const std::vector<float> before = positions();
    test_host::run("use none bond; rigid 1 3 5 0 0.001;");
    EXPECT_EQ(positions(), before);
}

TEST_F(Searches, GeneticLowersTheEnergyAndEndsAtTheBestMember) {
    chain();
    const float e0 = energy();
    const std::string out = test_host::run("use none bond; genetic 30 6 0.3 0.0 4;");
    const auto init = numbers_after(out, " Genetic initialization ");
    const auto gens = numbers_after(out, " genetic> ");
    ASSERT_EQ(init.size(), 6u);
    for (size_t s = 0; s < init.size(); s++) EXPECT_EQ(init[s][0], static_cast<double>(s));
    ASSERT_FALSE(gens.empty());
    EXPECT_LE(gens.size(), 30u);
    EXPECT_LT(energy(), 0.01f * e0);
    // the atoms hold the lowest member: the best of the last line or its child
    const auto& last = gens.back();
    EXPECT_NEAR(energy(), std::min(last[1], last[2]), 1e-5);
}

TEST_F(Searches, GeneticSameSeedSameSearch) {
    std::string first;
    std::vector<float> where;
    for (int run = 0; run < 2; run++) {
        SetUp();
        chain();
        test_host::run("seti seed 321;");
        const std::string out = test_host::run("use none bond; genetic 20 5 0.4 0 2;");
        if (run == 0) {
            first = out;
            where = positions();
        } else {
            EXPECT_EQ(out, first);
            EXPECT_EQ(positions(), where);
        }
    }
}

// With relaxation and nstep <= ndeep, generation l breeds from member l alone,
// in its state at that generation (a better child may have replaced it).
TEST_F(Searches, GeneticFirstGenerationsTakeTheMembersInTurn) {
    chain();
    energy_routine v[] = {v_bond, v_none};
    force_routine f[] = {f_bond, f_record_child};
    bred_energy.clear();
    test_host::text().clear();
    const int ndeep = 6;
    gene(stdout, v, f, 2, ndeep, ndeep, 0.5, 0.0, 1);
    const std::string out = test_host::text();
    std::vector<double> value;
    for (const auto& row : numbers_after(out, " Genetic initialization ")) value.push_back(row[1]);
    const auto gens = numbers_after(out, " genetic> ");
    ASSERT_EQ(value.size(), static_cast<size_t>(ndeep));
    ASSERT_EQ(gens.size(), static_cast<size_t>(ndeep));
    ASSERT_EQ(bred_energy.size(), static_cast<size_t>(ndeep));
    for (int l = 0; l < ndeep; l++) {
        EXPECT_NEAR(bred_energy[l], value[l], 1e-5 * (1 + value[l])) << l;
        size_t worst = 0;
        for (size_t s = 1; s < value.size(); s++)
            if (value[s] > value[worst]) worst = s;
        EXPECT_NEAR(gens[l][0], value[worst], 1e-5 * (1 + value[worst])) << l;
        if (gens[l][1] < value[worst]) value[worst] = gens[l][1];
    }
}

TEST_F(Searches, GeneticEdgeRules) {
    // one member: every fitness is 0, the search stops at once on member 0
    chain();
    std::string out = test_host::run("use none bond; genetic 10 1 0.3 0 3;");
    EXPECT_EQ(numbers_after(out, " Genetic initialization ").size(), 1u);
    EXPECT_TRUE(numbers_after(out, " genetic> ").empty());
    EXPECT_NEAR(energy(), numbers_after(out, " Genetic initialization ")[0][1], 1e-3);

    // an inactive atom keeps its place in every member and at the end
    SetUp();
    chain();
    test_host::run("inactive 3 0;");
    out = test_host::run("use none bond; genetic 8 4 0.5 0 2;");
    EXPECT_EQ(a_m_serial(3)->x, 2.1f);
    EXPECT_EQ(a_m_serial(3)->y, 1.9f);
    EXPECT_EQ(a_m_serial(3)->z, 0.1f);

    // a target above the spread of the energies ends before the first child
    SetUp();
    chain();
    out = test_host::run("use none bond; genetic 8 4 0.5 1e9 2;");
    EXPECT_TRUE(numbers_after(out, " genetic> ").empty());

    // no relaxation: children are copies of roulette parents
    SetUp();
    chain();
    out = test_host::run("use none bond; genetic 6 4 0.5 0 0;");
    EXPECT_FALSE(numbers_after(out, " genetic> ").empty());

    // no atoms: the box and nothing else
    SetUp();
    EXPECT_EQ(test_host::run("use bond; genetic 5 4 0.3 0 2;"), "");
    ASSERT_EQ(test_host::errors().size(), 1u);
    EXPECT_EQ(test_host::errors()[0], " no atoms defined ?\n");
    // an empty table: nothing at all
    SetUp();
    chain();
    const std::vector<float> before = positions();
    EXPECT_EQ(test_host::run("use none; genetic 5 4 0.3 0 2;"), "");
    EXPECT_EQ(positions(), before);
}

// The energy of a placed model: the x of every atom with its own weight, so
// that a child's energy tells which member each of its atoms came from.
float weight(int k) { return 1.0f + 0.1f * static_cast<float>(k); }
int v_weighted_x(float* V, double) {
    int k = 0;
    for (orvaATOM* a = a_next(0); a; a = a_next(1)) *V += weight(k++) * a->x;
    return 1;
}
int f_nothing(double) { return 1; }

// The roulette, without relaxation: each generation draws r for the first
// parent, then for every atom a switch test (below 2/N) and, on a switch, r2
// for the new parent. A member's share of [0, 1) is vmax - value over the
// sum, in member order; a draw on no share keeps the parent (member 0 for the
// first one), and r2 below the first share gives member 0. The draws are
// replayed here from the same seed, the members' shifts included, to breed
// the same children; a better child replaces the first worst member.
TEST_F(Searches, GeneticParentsComeFromTheRoulette) {
    const int N = 20, ndeep = 12, nstep = 20;
    std::string model;
    for (int k = 1; k <= N; k++)
        model += "atom " + std::to_string(k) + " 0 0 " + std::to_string(k) + " g.a 0 0 0 1;";
    test_host::run(model + "seti seed 27;");
    energy_routine v[] = {v_weighted_x};
    force_routine f[] = {f_nothing};
    test_host::text().clear();
    random_reset();
    gene(stdout, v, f, 1, nstep, ndeep, 1.0, 0.0, 0);
    const auto init = numbers_after(test_host::text(), " Genetic initialization ");
    const auto gens = numbers_after(test_host::text(), " genetic> ");

    random_reset();
    std::vector<std::vector<float>> x(ndeep, std::vector<float>(N));  // member s, atom k
    float shift = randg();
    randg();
    randg();
    for (int e = 0; e < ndeep * N; e++) {
        x[e / N][e % N] = shift + static_cast<float>(e % N + 1);
        if (randf() < 0.1f) {
            shift = randg();
            randg();
            randg();
        }
    }
    auto energy_of = [&](const std::vector<float>& m) {
        double e = 0;
        for (int k = 0; k < N; k++) e += static_cast<double>(weight(k)) * m[k];
        return e;
    };
    std::vector<double> value(ndeep);
    for (int s = 0; s < ndeep; s++) value[s] = energy_of(x[s]);
    ASSERT_EQ(init.size(), static_cast<size_t>(ndeep));
    for (int s = 0; s < ndeep; s++) EXPECT_NEAR(init[s][1], value[s], 1e-3) << s;

    auto pick = [&](const std::vector<double>& share, double r) {
        for (int s = 1; s < ndeep; s++)
            if (share[s - 1] < r && r < share[s]) return s;
        return -1;
    };
    size_t g = 0;
    // first draws on the first share, parent switches, switches to member 0
    // by the first share
    int first_zero = 0, switches = 0, to_first = 0;
    for (int l = 0; l < nstep; l++) {
        int best = 0, worst = 0;
        for (int s = 1; s < ndeep; s++) {
            if (value[s] < value[best]) best = s;
            if (value[s] > value[worst]) worst = s;
        }
        std::vector<double> share(ndeep);
        double sum = 0;
        for (int s = 0; s < ndeep; s++) share[s] = sum += value[worst] - value[s];
        if (sum <= 0.0001) break;
        for (double& c : share) c /= sum;
        const double r = randf();
        int parent = pick(share, r);
        if (parent < 0) parent = 0;
        first_zero += r < share[0];
        std::vector<float> child(N);
        for (int k = 0; k < N; k++) {
            if (randf() < 2.0 / N) {
                const double r2 = randf();
                const int before = parent;
                if (r2 < share[0])
                    parent = 0;
                else if (pick(share, r2) >= 0)
                    parent = pick(share, r2);
                switches += parent != before;
                to_first += parent != before && parent == 0 && r2 < share[0];
            }
            child[k] = x[parent][k];
        }
        const double e = energy_of(child);
        ASSERT_LT(g, gens.size()) << "generation " << l;
        EXPECT_NEAR(gens[g][0], value[worst], 1e-3) << "generation " << l;
        EXPECT_NEAR(gens[g][1], e, 1e-3) << "generation " << l;
        EXPECT_NEAR(gens[g][2], value[best], 1e-3) << "generation " << l;
        if (e < value[worst]) {
            value[worst] = e;
            x[worst] = child;
        }
        g++;
    }
    EXPECT_EQ(g, gens.size());
    EXPECT_GE(g, 10u);
    // The run takes every path: member 0 by the first share on either draw,
    // crossover along the atom list.
    EXPECT_GT(first_zero, 0);
    EXPECT_GT(switches, 5);
    EXPECT_GT(to_first, 0);
}

}  // namespace
