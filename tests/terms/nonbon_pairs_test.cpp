// The default non-bonded term with a cutoff: pair energy, damping, floors,
// the pair list and its rebuild and growth rules, against hand-computed
// values, finite differences and an all-pairs sum.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "interpreter/eval.h"
#include "core/variable.h"
#include "terms/nonbon_pair.h"
#include "terms/nonbon_pairs.h"
#include "terms/nonbon_taylor.h"
#include "tests/support/test_host.h"
#include "tests/terms/nonbon_oracle.h"

namespace {
using nonbon_oracle::vec3;

float energy(double lambda = 0.0) { return nonbon_oracle::routine_energy(u_v_nonbon, lambda); }
std::vector<vec3> forces(double lambda = 0.0) { return nonbon_oracle::routine_forces(u_f_nonbon, lambda); }

// The pair list as serials, one block after the other.
std::vector<int> list_serials(double cutoff) {
    orvaATOM** list = nullptr;
    int size = -1;
    EXPECT_EQ(uselist(&list, &size, cutoff), 1);
    std::vector<int> s;
    for (int k = 0; k < size; k++) s.push_back(list[k]->serial);
    return s;
}

class CutoffTerm : public ::testing::Test {
protected:
    void SetUp() override {
        test_host::reset();
        test_host::run("setf cutoff 8;");
    }
};

// E = exp(-r/s) C qi qj / r - ai aj / r^6 + bi bj / r^12, s = cutoff / 2.
double pair(double r, double qq, double aa, double bb, double cutoff, double dielec = 1.0) {
    return std::exp(-r / (cutoff / 2)) * 332.17752 / dielec * qq / r - aa / std::pow(r, 6) + bb / std::pow(r, 12);
}

TEST_F(CutoffTerm, HandComputedEnergies) {
    struct row {
        const char* model;
        const char* settings;
        double expected;
    };
    const row rows[] = {
        {"atom 0 0 0 1 a 0.5 2 30 1; atom 3 0 0 2 b -0.4 3 40 1;", "", pair(3, -0.2, 6, 1200, 8)},
        {"atom 0 0 0 1 a 0.5 2 30 1; atom 3 0 0 2 b -0.4 3 40 1;", "setf dielec 4;",
         pair(3, -0.2, 6, 1200, 8, 4)},
        {"atom 0 0 0 1 a 0.5 2 30 1; atom 3 0 0 2 b -0.4 3 40 1;", "setf dielec 0.5;",
         pair(3, -0.2, 6, 1200, 8)},  // below 1 counts as 1
        {"atom 0 0 0 1 a 0.5 2 30 1; atom 0 3 4 2 b -0.4 3 40 1;", "setf cutoff 12;", pair(5, -0.2, 6, 1200, 12)},
        // Three atoms; the third is beyond the cutoff of the first.
        {"atom 0 0 0 1 a 1 0 0 1; atom 0 0 4 2 b -1 0 0 1; atom 0 0 10 3 c 1 0 0 1;", "",
         pair(4, -1, 0, 0, 8) + pair(6, -1, 0, 0, 8)},
        // 1.2 A apart: the energy takes r^2 = 2.
        {"atom 0 0 0 1 a 0.5 2 30 1; atom 1.2 0 0 2 b -0.4 3 40 1;", "", pair(std::sqrt(2.0), -0.2, 6, 1200, 8)},
    };
    for (const row& r : rows) {
        test_host::reset();
        test_host::run(std::string("setf cutoff 8;") + r.settings + r.model);
        EXPECT_NEAR(energy(), r.expected, 2e-6 * std::fabs(r.expected) + 1e-6) << r.model << r.settings;
    }
}

TEST_F(CutoffTerm, ForceIsTheDerivativeOfTheDampedEnergy) {
    // Per component on a small model, all pairs well inside the cutoff and
    // beyond the floors.
    test_host::run(
        "atom 0 0 0 1 a 0.8 5 60 1; atom 2.6 0.4 -0.3 2 b -0.7 4 50 1;"
        "atom 0.5 2.9 0.8 3 c 0.6 0 0 1; atom -1.7 1.1 2.4 4 d -0.5 3 45 1;");
    const std::vector<vec3> f = forces();
    const double h = 2e-3;
    int k = 0;
    for (orvaATOM* a : nonbon_oracle::atoms()) {
        float* c[3] = {&a->x, &a->y, &a->z};
        const double fk[3] = {f[k].x, f[k].y, f[k].z};
        for (int axis = 0; axis < 3; axis++) {
            const float keep = *c[axis];
            *c[axis] = keep + static_cast<float>(h);
            const double up = energy();
            *c[axis] = keep - static_cast<float>(h);
            const double down = energy();
            *c[axis] = keep;
            EXPECT_NEAR(fk[axis], -(up - down) / (2 * h), 2e-3 * std::fabs(fk[axis]) + 2e-3)
                << "atom " << a->serial << " axis " << axis;
        }
        k++;
    }
}

TEST_F(CutoffTerm, ForceAlongADirectionMatchesTheEnergySlope) {
    nonbon_oracle::random_model(60, 12.0, 1.6, 11);
    nonbon_oracle::random_directions(1.0, 12);
    test_host::run("setf cutoff 20;");  // every pair listed: no pair crosses the cutoff
    const std::vector<vec3> f = forces(0.01);
    double slope = 0;
    int k = 0;
    for (orvaATOM* a : nonbon_oracle::atoms()) {
        slope -= f[k].x * a->dx + f[k].y * a->dy + f[k].z * a->dz;
        k++;
    }
    const double h = 1e-3;
    const double fd = (double(energy(0.01 + h)) - double(energy(0.01 - h))) / (2 * h);
    EXPECT_NEAR(fd, slope, 2e-3 * std::fabs(slope) + 0.05);
}

TEST_F(CutoffTerm, FloorsOfEnergyAndForce) {
    // At 1.2 A the force takes r^2 = 1.44 (no floor); at 0.8 A it takes 1.
    struct row {
        double x, r_force;
    };
    for (const row& r : {row{1.2, 1.2}, row{0.8, 1.0}}) {
        test_host::reset();
        test_host::run("setf cutoff 8; atom 0 0 0 1 a 0.5 2 30 1; atom " + std::to_string(r.x) +
                       " 0 0 2 b -0.4 3 40 1;");
        const double rr = r.r_force, s = 4;
        const double eq = 332.17752 * -0.2 / rr, e6 = 6 / std::pow(rr, 6), e12 = 1200 / std::pow(rr, 12);
        const double g = -eq * std::exp(-rr / s) * (1 / s + 1 / rr) + 6 * e6 / rr - 12 * e12 / rr;
        const std::vector<vec3> f = forces();
        // Atom 2 is the later atom: its force is -g v/r, v pointing from 1
        // to 2 and r the floored distance.
        const double along = -g * r.x / rr;
        EXPECT_NEAR(f[1].x, along, 1e-5 * std::fabs(g));
        EXPECT_NEAR(f[0].x, -along, 1e-5 * std::fabs(g));
    }
}

TEST_F(CutoffTerm, ListLayoutCutoffEdgesAndExclusions) {
    // Serial 4 is exactly 4 A from 1 (listed at r^2 = cutoff^2), serial 3 is
    // excluded from 2, serial 5 is out on x.
    test_host::run(
        "atom 0 0 0 1 a 1 0 0 1; atom 1 1 0 2 b 1 0 0 1; atom 1 2 0 3 c 1 0 0 1;"
        "atom 4 0 0 4 d 1 0 0 1; atom -4.5 0 0 5 e 1 0 0 1; tailor exclude 2 3;");
    EXPECT_EQ(list_serials(4.0), (std::vector<int>{2, 1, 2, 3, 1, 3, 4, 1, 2, 3, 4, 5, 5}));
    // A diagonal pair with each difference within the cutoff but r above it.
    test_host::reset();
    test_host::run("atom 0 0 0 1 a 1 0 0 1; atom 3 3 0 2 b 1 0 0 1;");
    EXPECT_EQ(list_serials(4.0), (std::vector<int>{2, 2}));
    // No atom or one atom: an empty list, nothing added.
    for (const char* model : {"", "atom 0 0 0 1 a 1 1 1 1;"}) {
        test_host::reset();
        test_host::run(std::string("setf cutoff 8;") + model);
        EXPECT_TRUE(list_serials(8.0).empty());
        EXPECT_EQ(energy(), 0.0f);
        const std::vector<vec3> f = forces();
        for (const vec3& v : f) EXPECT_EQ(v.x, 0.0);
    }
}

TEST_F(CutoffTerm, ListServesNbstepCallsThenRebuilds) {
    test_host::run("atom 0 0 0 1 a 1 0 0 1; atom 3 0 0 2 b -1 0 0 1;");
    const float near = energy();  // builds the list
    a_m_serial(2)->x = 20.0f;     // far beyond the cutoff now
    for (int call = 1; call <= 10; call++) EXPECT_NE(energy(), 0.0f) << call;
    EXPECT_EQ(energy(), 0.0f);  // the 12th call rebuilds
    // nbstep 3: force and energy calls both count.
    a_m_serial(2)->x = 3.0f;
    test_host::run("seti nbstep 3; setf cutoff 8.5;");  // a new cutoff rebuilds at once
    EXPECT_NE(energy(), near);                          // another damping length, the pair listed again
    a_m_serial(2)->x = 20.0f;
    forces();
    EXPECT_NE(energy(), 0.0f);
    forces();
    EXPECT_EQ(energy(), 0.0f);
    // A new atom rebuilds at the next call.
    a_m_serial(2)->x = 3.0f;
    EXPECT_EQ(energy(), 0.0f);
    test_host::run("atom 100 0 0 3 c 0 0 0 1;");
    EXPECT_NE(energy(), 0.0f);
}

TEST_F(CutoffTerm, ResetForgetsTheStoredList) {
    test_host::run("atom 0 0 0 1 a 1 0 0 1; atom 3 0 0 2 b -1 0 0 1;");
    const std::string path = nonbon_simd_path();
    EXPECT_NE(energy(), 0.0f);  // builds the list
    a_m_serial(2)->x = 20.0f;
    EXPECT_NE(energy(), 0.0f);  // the stored list still holds the pair
    nonbon_pairs_reset();
    EXPECT_EQ(energy(), 0.0f);  // built afresh at once
    const std::vector<vec3> f = forces();
    EXPECT_EQ(f[0].x, 0.0);
    EXPECT_EQ(f[1].x, 0.0);
    EXPECT_EQ(nonbon_simd_path(), path);  // the vector path is looked up again, the same
}

TEST_F(CutoffTerm, TermCallsLeaveTheSharedAtomCursorAlone) {
    // A walk with the shared cursor around the term routines meets every
    // atom once: the routines walk the atoms by a range of their own.
    test_host::run("atom 0 0 0 1 a 1 0 0 1; atom 3 0 0 2 b -1 0 0 1; atom 0 3 0 3 c 1 0 0 1;");
    std::vector<int> seen;
    for (orvaATOM* a = a_next(0); a && seen.size() < 10; a = a_next(1)) {
        seen.push_back(a->serial);
        energy();
        forces();
        nonbon_pairs_reset();
        orvaATOM** list = nullptr;
        int size = 0;
        uselist(&list, &size, 8.0);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST_F(CutoffTerm, FullListGrowsTheDepth) {
    struct row {
        const char* settings;
        int atoms;
        int messages;
        int depth;
    };
    // Blocks of n atoms that all see each other hold 2(n-1) + n(n-1)/2 entries.
    const row rows[] = {
        {"", 30, 0, 0},                  // 493 entries fit 30 x 20
        {"", 40, 1, 40},                 // 858 entries: 800 are too few
        {"seti nbdeep -3;", 40, 1, 40},  // below 1 counts as 20
        {"seti nbdeep 5;", 12, 1, 10},   // 88 entries: 60 too few, 120 enough
        {"seti nbdeep 7;", 12, 1, 14},   // 84 too few; doubling stops at atoms + 2
        {"seti nbdeep 1;", 12, 3, 8},    // 12, 24, 48 too few, 96 enough
    };
    for (const row& r : rows) {
        test_host::reset();
        std::string model = std::string("setf cutoff 50;") + r.settings;
        for (int k = 0; k < r.atoms; k++)
            model += "atom " + std::to_string(k % 4) + " " + std::to_string(k / 4 % 4) + " " +
                     std::to_string(k / 16) + " " + std::to_string(k + 1) + " x 0.1 0 0 1;";
        test_host::run(model);
        const float before = static_cast<float>(nonbon_oracle::cutoff_energy(50, 0));
        EXPECT_NEAR(energy(), before, 1e-4 * std::fabs(before));
        ASSERT_EQ(static_cast<int>(test_host::errors().size()), r.messages) << r.settings << r.atoms;
        for (const std::string& e : test_host::errors())
            EXPECT_EQ(e, "please increase nbdeep (seti nbdeep (>20);)");
        EXPECT_EQ(get_i_variable("nbdeep"), r.depth) << r.settings << r.atoms;
        EXPECT_EQ(list_serials(50.0).size(),
                  static_cast<size_t>(2 * (r.atoms - 1) + r.atoms * (r.atoms - 1) / 2));
    }
}

TEST_F(CutoffTerm, AgreesWithTheAllPairsSum) {
    // A few hundred atoms, denser than water, some pairs excluded; lambda 0
    // and a trial step.
    nonbon_oracle::random_model(400, 22.0, 2.4, 5);
    nonbon_oracle::random_directions(0.3, 6);
    for (double cutoff : {4.0, 8.0, 10.0}) {
        test_host::run("setf cutoff " + std::to_string(cutoff) + ";");
        for (double lambda : {0.0, 0.7}) {
            const double oracle = nonbon_oracle::cutoff_energy(cutoff, lambda);
            // A pair at the cutoff is worth 0.5 kcal/mol or more here.
            EXPECT_NEAR(energy(lambda), oracle, 2e-5 * (std::fabs(oracle) + 100)) << cutoff << " " << lambda;
            const std::vector<vec3> f = forces(lambda);
            const std::vector<vec3> o = nonbon_oracle::cutoff_forces(cutoff, lambda);
            double worst = 0, largest = 0;
            for (size_t k = 0; k < f.size(); k++) {
                worst = std::max(
                    {worst, std::fabs(f[k].x - o[k].x), std::fabs(f[k].y - o[k].y), std::fabs(f[k].z - o[k].z)});
                largest = std::max({largest, std::fabs(o[k].x), std::fabs(o[k].y), std::fabs(o[k].z)});
            }
            EXPECT_LT(worst, 1e-5 * largest) << cutoff << " " << lambda;
        }
    }
}

TEST_F(CutoffTerm, LambdaEqualsMovedCoordinates) {
    nonbon_oracle::random_model(120, 14.0, 1.6, 21);
    nonbon_oracle::random_directions(0.02, 22);
    test_host::run("setf cutoff 30;");  // no pair near the cutoff
    const float at_lambda = energy(0.5);
    const std::vector<vec3> f_lambda = forces(0.5);
    for (orvaATOM* a : nonbon_oracle::atoms()) {
        a->x += 0.5f * a->dx;
        a->y += 0.5f * a->dy;
        a->z += 0.5f * a->dz;
    }
    EXPECT_EQ(energy(0.0), at_lambda);
    const std::vector<vec3> f_moved = forces(0.0);
    for (size_t k = 0; k < f_moved.size(); k++) {
        EXPECT_EQ(f_moved[k].x, f_lambda[k].x);
        EXPECT_EQ(f_moved[k].z, f_lambda[k].z);
    }
}

TEST_F(CutoffTerm, CoincidentAtomsGiveFiniteResults) {
    test_host::run("atom 1 1 1 1 a 0.5 2 30 1; atom 1 1 1 2 b -0.4 3 40 1;");
    EXPECT_TRUE(std::isfinite(energy()));
    for (const vec3& v : forces()) EXPECT_TRUE(std::isfinite(v.x) && v.x == 0.0);
}

TEST_F(CutoffTerm, BelowACutoffOfOneTheTaylorSchemeAnswers) {
    nonbon_oracle::random_model(50, 10.0, 1.5, 3);
    for (const char* setting : {"setf cutoff 0.99;", "setf cutoff -5;"}) {
        test_host::run(setting);
        float taylor = 0.0f;
        ASSERT_EQ(v_nonbon(&taylor, 0.0), 1);
        EXPECT_EQ(energy(), taylor);
        a_f_zero();
        f_nonbon(0.0);
        const float fx = a_m_serial(7)->fx;
        EXPECT_EQ(forces()[6].x, fx);
    }
}

TEST_F(CutoffTerm, UseWordAndDefaultTable) {
    test_host::reset();
    test_host::run("setf cutoff 8;");  // the first statement installs the defaults
    bool found = false;
    for (int k = 0; k < active_terms().nused; k++)
        found = found || (active_terms().potentials[k] == u_v_nonbon && active_terms().forces[k] == u_f_nonbon);
    EXPECT_TRUE(found);
    test_host::run("use none; use nonbon nonbon;");
    ASSERT_EQ(active_terms().nused, 2);
    EXPECT_EQ(active_terms().potentials[1], u_v_nonbon);
    EXPECT_EQ(active_terms().forces[1], u_f_nonbon);
}

}  // namespace

namespace {
TEST(PairKernel, VectorExpMatchesTheLibrary) {
    // The damping takes exp(-r/s) over [-87, 0]; the far tail underflows gracefully.
    double worst = 0;
    for (float x = -87.0f; x <= 10.0f; x += 0.00731f) {
        const double want = std::exp(static_cast<double>(x));
        worst = std::max(worst, std::fabs(exp_vec(x) - want) / want);
    }
    EXPECT_LT(worst, 3e-7);
    EXPECT_EQ(exp_vec(0.0f), 1.0f);
    EXPECT_GT(exp_vec(-1000.0f), 0.0f);
    EXPECT_LT(exp_vec(-1000.0f), 2e-38f);
}

TEST(PairKernel, CoulombFactorAndDielectric) {
    test_host::reset();
    EXPECT_EQ(coulomb_factor(nonbon_dielectric()), 332.17752f);
    test_host::run("setf dielec 0.2;");
    EXPECT_EQ(nonbon_dielectric(), 1.0f);
    test_host::run("setf dielec 4;");
    EXPECT_EQ(coulomb_factor(nonbon_dielectric()), static_cast<float>(332.17752 / 4.0));
}
}  // namespace

TEST(CutoffTermList, StoredListOutlivesExclusionAndAtomChangesUntilItsRebuild) {
    // The stored list is not looked at again between builds: a pair excluded
    // by tailor, or an atom redefined with a new charge and place, changes the
    // sums only as the stored list and the current atom fields say, and the
    // build after nbstep calls applies the new exclusion.
    test_host::reset();
    test_host::run("setf cutoff 8; seti nbstep 2; atom 0 0 0 1 a 1 0 0 1; atom 3 0 0 2 b -1 0 0 1;");
    EXPECT_NEAR(energy(), pair(3, -1, 0, 0, 8), 1e-4);  // builds
    test_host::run("tailor exclude 1 2;");
    EXPECT_NEAR(energy(), pair(3, -1, 0, 0, 8), 1e-4);  // reused: the pair is still listed
    test_host::run("atom 5 0 0 2 b 2 0 0 1;");          // same count: reused again
    EXPECT_NEAR(energy(), pair(5, 2, 0, 0, 8), 1e-4);
    EXPECT_EQ(energy(), 0.0f);  // rebuilt: excluded now
    test_host::run("tailor include 1 2;");
    EXPECT_EQ(energy(), 0.0f);
    EXPECT_EQ(energy(), 0.0f);
    EXPECT_NEAR(energy(), pair(5, 2, 0, 0, 8), 1e-4);  // the next build lists the pair again
}
