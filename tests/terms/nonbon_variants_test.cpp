// The non-bonded variants against hand-computed values: the per-atom
// analysis and its screened twin, hard-shell repulsion, the periodic box,
// Debye screening, the screened-charge term and the four-dimensional terms,
// and the close pairs that every Taylor-style term takes at their distance.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "core/variable.h"
#include "terms/anonbon.h"
#include "terms/debye.h"
#include "terms/fourd.h"
#include "terms/hard.h"
#include "terms/nonbon_pair.h"
#include "terms/nonbon_pairs.h"
#include "terms/nonbon_taylor.h"
#include "terms/periodic.h"
#include "terms/rectmm.h"
#include "terms/screen.h"
#include "tests/support/test_host.h"
#include "tests/terms/nonbon_oracle.h"

namespace {
constexpr double K = 332.17752;

double S(double x) {
    return 1.0 - std::exp(-x) * (1.0 + 33.0 * x / 48.0 + 9.0 * x * x / 48.0 + x * x * x / 48.0);
}

std::vector<orvaATOM*> atoms() {
    std::vector<orvaATOM*> v;
    for (orvaATOM* a = a_next(0); a; a = a_next(1)) v.push_back(a);
    return v;
}

struct analysis_result {
    float v;
    std::string text;
};
analysis_result analyse(int (*a)(float*, double, int, int, FILE*), int lo, int hi, double lambda = 0.0) {
    test_host::text().clear();
    float v = 0.0f;
    EXPECT_EQ(a(&v, lambda, lo, hi, stdout), 1);
    return {v, test_host::text()};
}

class Variants : public ::testing::Test {
protected:
    void SetUp() override { test_host::reset(); }
};

// ---- per-atom analysis ----

TEST_F(Variants, AnalysisLinesOfTwoAtomsInAndOutOfTheRange) {
    test_host::run("atom 0 0 0 1 r.a 0.5 2 30 1; atom 3 0 0 2 r.b -0.4 3 40 1; atom 0 4 0 7 r.c 0 0 0 1;");
    // In the routine's single-precision arithmetic.
    const float C = static_cast<float>(K), r6 = 9.0f * 9.0f * 9.0f;
    const float eq = C * 0.5f * -0.4f / 3.0f, e6 = -2.0f * 3.0f / r6, e12 = 30.0f * 40.0f / (r6 * r6);
    // Atom 1 alone in the range: atom 2 is outside, atom 7 has no charge or
    // coefficients and adds zeros.
    const analysis_result one = analyse(a_nonbon, 1, 1);
    char expect[512];
    std::snprintf(expect, sizeof expect,
                  "Vnonbon internal r.a 1 Eq %f E6 %f E12 %f\n"
                  "Vnonbon external r.a 1 Eq %f E6 %f E12 %f\n"
                  "Vnonbon total    r.a 1 Eq %f E6 %f E12 %f\n"
                  " Vnonbon total internal %f \n Vnonbon total external %f \n Vnonbon total          %f \n",
                  0.0, 0.0, 0.0, eq, e6, e12, eq, e6, e12, 0.0, eq + e6 + e12, eq + e6 + e12);
    EXPECT_EQ(one.text, expect);
    EXPECT_NEAR(one.v, eq + e6 + e12, 1e-5);
    // Both in the range: the pair counts from both atoms.
    const analysis_result both = analyse(a_nonbon, 1, 2);
    EXPECT_NEAR(both.v, 2 * (eq + e6 + e12), 1e-5);
    EXPECT_NE(both.text.find(" Vnonbon total external 0.000000 \n"), std::string::npos);
}

TEST_F(Variants, AnalysisOfEmptyAndReversedRanges) {
    test_host::run("atom 0 0 0 1 r.a 0.5 2 30 1; atom 3 0 0 2 r.b -0.4 3 40 1;");
    const std::string totals =
        " Vnonbon total internal 0.000000 \n Vnonbon total external 0.000000 \n"
        " Vnonbon total          0.000000 \n";
    for (auto range : {std::pair<int, int>{5, 5}, std::pair<int, int>{2, 1}}) {
        const analysis_result r = analyse(a_nonbon, range.first, range.second);
        EXPECT_EQ(r.text, totals);
        EXPECT_EQ(r.v, 0.0f);
    }
}

TEST_F(Variants, AnalysisBoxCutoffAndExclusions) {
    // One partner 9 A away along x, one 7 A along each axis, one bonded.
    test_host::run(
        "atom 0 0 0 1 c.a 1 0 0 1; atom 9 0 0 2 c.b 1 0 0 1; atom 7 7 7 3 c.c 1 0 0 1;"
        "atom 0 1 0 4 c.d 1 0 0 1; bond 1 4 1 100; setf cutoff 8;");
    const analysis_result r = analyse(a_nonbon, 1, 1);
    EXPECT_NEAR(r.v, K / std::sqrt(147.0), 1e-3);
    test_host::run("setf cutoff 0;");
    EXPECT_NEAR(analyse(a_nonbon, 1, 1).v, K / std::sqrt(147.0) + K / 9, 1e-3);
}

TEST_F(Variants, ScreenedAnalysisHasNoNamesAndScreensCoulomb) {
    test_host::run("atom 0 0 0 1 s.a 0.5 0 0 1; atom 3 0 0 2 s.b 0.4 0 0 1;");
    const analysis_result r = analyse(a_screen, 1, 2);
    const float eq = static_cast<float>(K * 0.2 * S(3) / 3);
    char line[128];
    std::snprintf(line, sizeof line, "Vnonbon internal 1 Eq %f E6 %f E12 %f\n", eq, 0.0, 0.0);
    EXPECT_NE(r.text.find(line), std::string::npos) << r.text;
    EXPECT_NEAR(r.v, 2 * eq, 1e-4);
}

// ---- hard shell ----

float hard_energy(double lambda = 0.0) {
    float v = 0.0f;
    EXPECT_EQ(v_hard(&v, lambda), 1);
    return v;
}

TEST_F(Variants, HardShellKeepsOnlyRepellingPairs) {
    // Like charges repel: the whole pair energy, Coulomb included.
    test_host::run("atom 0 0 0 1 h.a 0.5 1 10 1; atom 2 0 0 2 h.b 0.5 1 10 1;");
    const double e = K * 0.25 / 2 - 1 / 64.0 + 100 / 4096.0;
    EXPECT_NEAR(hard_energy(), e, 1e-4);
    // Opposite charges at 3 A attract: nothing.
    test_host::run("atom 3 0 0 2 h.b -0.5 1 10 1;");
    EXPECT_EQ(hard_energy(), 0.0f);
    a_f_zero();
    f_hard(0.0);
    EXPECT_EQ(a_m_serial(1)->fx, 0.0f);
}

TEST_F(Variants, HardShellBoxIsPerAxisAndInclusive) {
    test_host::run("atom 0 0 0 1 h.a 1 0 0 1; atom 4 4 4 2 h.b 1 0 0 1;");
    EXPECT_NEAR(hard_energy(), K / std::sqrt(48.0), 1e-3);
    test_host::run("atom 4.0001 0 0 2 h.b 1 0 0 1;");
    EXPECT_EQ(hard_energy(), 0.0f);
}

TEST_F(Variants, HardShellCloseCoincidentExcludedAndLambda) {
    test_host::run("atom 0 0 0 1 h.a 1 0 0 1; atom 0.5 0 0 2 h.b 1 0 0 1;");
    EXPECT_NEAR(hard_energy(), K, 1e-3);  // r taken as 1
    a_f_zero();
    f_hard(0.0);
    EXPECT_NEAR(a_m_serial(2)->fx, K, 1e-3);  // size of dE/dr at 1, along the true separation
    EXPECT_NEAR(a_m_serial(1)->fx, -K, 1e-3);
    // A negative lambda uses the current positions.
    a_m_serial(2)->dx = 1.0f;
    EXPECT_EQ(hard_energy(-0.5), hard_energy(0.0));
    EXPECT_NEAR(hard_energy(1.5), K / 2, 1e-3);
    // Coincident: the energy at r = 1, no force.
    test_host::run("atom 0 0 0 2 h.b 1 0 0 1;");
    a_m_serial(2)->dx = 0.0f;
    EXPECT_NEAR(hard_energy(), K, 1e-3);
    a_f_zero();
    f_hard(0.0);
    EXPECT_EQ(a_m_serial(2)->fx, 0.0f);
    // Bonded: excluded. dielec 0.5 counts as 1.
    test_host::run("atom 2 0 0 2 h.b 1 0 0 1; bond 1 2 2 100;");
    EXPECT_EQ(hard_energy(), 0.0f);
    test_host::run("atom 0 0 -2 3 h.c 1 0 0 1; setf dielec 0.5;");
    EXPECT_NEAR(hard_energy(), K / 2 + K / std::sqrt(8.0), 1e-3);
}

// ---- periodic box ----

float periodic_energy() {
    float v = 0.0f;
    EXPECT_EQ(v_periodic(&v, 0.0), 1);
    return v;
}

TEST_F(Variants, PeriodicNeedsTheCell) {
    test_host::run("atom 0 0 0 1 p.a 1 0 0 1; setf acell 10; setf bcell 10;");
    float v = 0.0f;
    EXPECT_EQ(v_periodic(&v, 0.0), 0);
    EXPECT_EQ(f_periodic(0.0), 0);
    EXPECT_EQ(v, 0.0f);
    const std::vector<std::string> boxes = {"periodic - unit cell must be defined ",
                                            "use setf acell <value(>1.)> ", "use setf bcell <value(>1.)> ",
                                            "use setf ccell <value(>1.)> "};
    std::vector<std::string> twice = boxes;
    twice.insert(twice.end(), boxes.begin(), boxes.end());
    EXPECT_EQ(test_host::errors(), twice);
}

TEST_F(Variants, PeriodicMinimumImageAndCutoffBox) {
    // a = 0, b = 1 across the faces: r = 1 through the image. The self pairs
    // sit at sqrt(300) A and add about 1e-30.
    test_host::run(
        "setf acell 10; setf bcell 10; setf ccell 10;"
        "atom 0.5 0 0 1 p.a 0 0 1 1; atom 9.5 0 0 2 p.b 0 0 1 1;");
    EXPECT_NEAR(periodic_energy(), 1.0, 1e-6);
    a_f_zero();
    f_periodic(0.0);
    EXPECT_NEAR(a_m_serial(1)->fx, 12.0, 1e-4);  // pushed away from the image at -0.5
    EXPECT_NEAR(a_m_serial(2)->fx, -12.0, 1e-4);
    // cutoff 5, cells 20: an ordinary pair 6 A apart on x is outside the box.
    test_host::reset();
    test_host::run(
        "setf acell 20; setf bcell 20; setf ccell 20; setf cutoff 5;"
        "atom 0 0 0 1 p.a 1 0 0 1; atom 6 0 0 2 p.b 1 0 0 1;");
    EXPECT_EQ(periodic_energy(), 0.0f);  // the self images are outside too
}

TEST_F(Variants, PeriodicSpecialPairsUseTheDisplacedImage) {
    test_host::run(
        "setf acell 20; setf bcell 20; setf ccell 20;"
        "atom 1.5 0 0 1 p.a 1 0 0 1; atom 0 0 0 2 p.b 1 0 0 1; bond 1 2 1.5 100;");
    // Order in the list: atom 2 pairs with atom 1 (before it), delta = p2 - p1 = -1.5.
    const double self = 2 * K / std::sqrt(1200.0);
    const double bonded = K / std::sqrt(18.5 * 18.5 + 800.0);
    EXPECT_NEAR(periodic_energy(), self + bonded, 1e-3);
    // Alone in the box: the self image at (+A, +B, +C), no force.
    test_host::reset();
    test_host::run("setf acell 20; setf bcell 20; setf ccell 20; atom 1 2 3 1 p.a 1 0 0 1;");
    EXPECT_NEAR(periodic_energy(), K / std::sqrt(1200.0), 1e-4);
    a_f_zero();
    f_periodic(0.0);
    EXPECT_EQ(a_m_serial(1)->fx, 0.0f);
}

// ---- Debye ----

float debye_energy(double lambda = 0.0) {
    float v = 0.0f;
    EXPECT_EQ(v_debye(&v, lambda), 1);
    return v;
}

TEST_F(Variants, DebyeNearPairAndScreeningLength) {
    test_host::run("setf mxcut 5; atom 0 0 0 1 d.a 1 0 0 1; atom 2 0 0 2 d.b 1 0 0 1;");
    const double e = K * std::exp(-2.0) / 2;  // rdebye unset: s = 1
    EXPECT_NEAR(debye_energy(), e, 1e-4);
    a_f_zero();
    f_debye(0.0);
    EXPECT_NEAR(a_m_serial(2)->fx, 1.5 * e, 1e-4);  // dE/dr = -1.5 E: pushed apart
    EXPECT_NEAR(a_m_serial(1)->fx, -1.5 * e, 1e-4);
    test_host::run("setf rdebye 0.5;");
    EXPECT_NEAR(debye_energy(), e, 1e-4);
    test_host::run("setf rdebye 4;");
    EXPECT_NEAR(debye_energy(), K * std::exp(-0.5) / 2, 1e-4);
}

TEST_F(Variants, DebyeFarFieldIsTheTaylorExpansionOfTheEnergy) {
    // mxcut 0.5: every pair far; a large mxdq keeps the expansion of the
    // start positions while one atom is displaced a little (each atom's
    // expansion is that of its energy in the field of the others at rest).
    test_host::run(
        "setf mxcut 0.5; setf mxdq 10; setf rdebye 3;"
        "atom 0 0 0 1 d.a 0.6 20 600 1; atom 2.5 0.7 -0.4 2 d.b -0.5 25 700 1;"
        "atom 0.4 2.9 1.1 3 d.c 0.3 15 500 1;");
    debye_energy();  // rebuild at the start positions
    const float d[3][3] = {{0.3f, -0.2f, 0.1f}, {0, 0, 0}, {0, 0, 0}};
    std::vector<orvaATOM*> at = atoms();
    for (int k = 0; k < 3; k++) {
        at[k]->dx = d[k][0];
        at[k]->dy = d[k][1];
        at[k]->dz = d[k][2];
    }
    auto exact = [&](double l) {
        double e = 0;
        for (int i = 0; i < 3; i++)
            for (int j = i + 1; j < 3; j++) {
                const double vx = (at[j]->x + l * at[j]->dx) - (at[i]->x + l * at[i]->dx);
                const double vy = (at[j]->y + l * at[j]->dy) - (at[i]->y + l * at[i]->dy);
                const double vz = (at[j]->z + l * at[j]->dz) - (at[i]->z + l * at[i]->dz);
                const double r = std::sqrt(vx * vx + vy * vy + vz * vz);
                e += K * at[i]->q * at[j]->q * std::exp(-r / 3) / r - at[i]->a * at[j]->a / std::pow(r, 6) +
                     at[i]->b * at[j]->b / std::pow(r, 12);
            }
        return e;
    };
    // Second order: the error falls as the cube of the step.
    const double e1 = std::fabs(debye_energy(0.4) - exact(0.4));
    const double e2 = std::fabs(debye_energy(0.2) - exact(0.2));
    const double first = std::fabs(exact(0.4) - exact(0.0));
    EXPECT_LT(e1, 0.2 * first);
    EXPECT_LT(e2, e1 / 6);
}

// ---- screened charge ----

TEST_F(Variants, ScreenFunctionValues) {
    EXPECT_NEAR(screen_factor(1), 0.3026, 1e-4);
    EXPECT_NEAR(screen_factor(3), 0.7355, 1e-4);
    EXPECT_NEAR(screen_factor(6), 0.9594, 1e-4);
    EXPECT_NEAR(screen_factor(10), 0.9978, 1e-4);
    EXPECT_NEAR(screen_factor(1e-3f) / 1e-3f, 0.3125, 1e-3);
}

TEST_F(Variants, ScreenNearPairsAndFarField) {
    test_host::run("setf cutoff 0; setf mxcut 6; atom 0 0 0 1 s.a 1 0 0 1; atom 3 0 0 2 s.b 1 0 0 1;");
    float v = 0.0f;
    EXPECT_EQ(v_screen(&v, 0.0), 1);
    EXPECT_NEAR(v, K * S(3) / 3, 1e-3);
    // Coincident atoms stay finite.
    test_host::run("atom 0 0 0 2 s.b 1 0 0 1;");
    v = 0.0f;
    v_screen(&v, 0.0);
    EXPECT_TRUE(std::isfinite(v));
    // No near pairs: the energy of the Taylor scheme.
    test_host::run("setf mxcut 0.5; atom 3 0 0 2 s.b 1 2 30 1; atom 1 2 2 3 s.c -0.5 1 20 1;");
    float vs = 0.0f, vn = 0.0f;
    v_screen(&vs, 0.0);
    v_nonbon(&vn, 0.0);
    EXPECT_FLOAT_EQ(vs, vn);
}

// ---- four dimensions ----

TEST_F(Variants, FourdRestraintPullsWToZero) {
    test_host::run("atom 0 0 0 1 w.a 0 0 0 1; atom 1 0 0 2 w.b 0 0 0 1;");
    for (orvaATOM* a : atoms()) a->w = 0.2f;
    float v = 0.0f;
    EXPECT_EQ(v_fourd(&v, 0.0), 1);
    EXPECT_EQ(v, 0.0f);  // kfourd unset
    test_host::run("setf kfourd 50;");
    EXPECT_EQ(v_fourd(&v, 0.0), 1);
    EXPECT_NEAR(v, 2.0, 1e-5);
    a_f_zero();
    f_fourd(0.0);
    EXPECT_NEAR(a_m_serial(1)->fw, -10.0, 1e-5);
    test_host::run("setf kfourd -1;");
    v = 0.0f;
    v_fourd(&v, 0.0);
    EXPECT_EQ(v, 0.0f);
}

TEST_F(Variants, Init4dRanges) {
    std::string model;
    for (int k = 1; k <= 200; k++)
        model += "atom 0 0 " + std::to_string(k) + " " + std::to_string(k) + " w.a 0 0 0 1;";
    test_host::run(model + "inactive 1 1;");
    struct range_case {
        const char* statement;
        float lo, hi;
    };
    for (const range_case& c : {range_case{"init4d;", -1, 1}, range_case{"init4d 0;", -1, 1},
                                range_case{"init4d 2;", -1, 3}, range_case{"init4d 0.5;", -1, 0}}) {
        test_host::run(c.statement);
        float lo = 10, hi = -10;
        for (orvaATOM* a : atoms()) {
            if (!a->active) continue;
            lo = std::min(lo, a->w);
            hi = std::max(hi, a->w);
        }
        EXPECT_GE(lo, c.lo) << c.statement;
        EXPECT_LE(hi, c.hi) << c.statement;
        EXPECT_GT(hi - lo, 0.8f * (c.hi - c.lo)) << c.statement;
        EXPECT_EQ(a_m_serial(1)->w, 0.0f) << "inactive atoms keep w";
    }
}

TEST_F(Variants, ShadowInThreeDimensionsIsTheTaylorScheme) {
    test_host::run(
        "setf cutoff 0; setf mxcut 2.5;"
        "atom 0 0 0 1 n.a 0.4 20 600 1; atom 1.6 0.3 -0.2 2 n.b -0.3 25 700 1;"
        "atom 0.5 2.1 0.6 3 n.c 0.2 15 500 1; atom 2.4 1.8 -1.9 4 n.d -0.3 22 650 1;");
    float vs = 0.0f, vn = 0.0f;
    EXPECT_EQ(v_shadow(&vs, 0.0), 1);
    EXPECT_EQ(a_m_serial(1)->tf().qxw, 0.0f);
    EXPECT_EQ(a_m_serial(2)->tf().qww, 0.0f);
    v_nonbon(&vn, 0.0);
    EXPECT_NEAR(vs, vn, 1e-5 * std::fabs(vn));
    // Lifting one atom along w lowers its repulsion with the others.
    a_m_serial(2)->w = 0.8f;
    float lifted = 0.0f;
    v_shadow(&lifted, 0.0);
    EXPECT_LT(lifted, vs);
}
}  // namespace

// ---- cell multipole far field ----

namespace mm {
struct state {
    float energy;
    std::vector<float> f;
};
state evaluate() {
    state s;
    s.energy = 0.0f;
    EXPECT_EQ(v_nonbon(&s.energy, 0.0), 1);
    a_f_zero();
    EXPECT_EQ(f_nonbon(0.0), 1);
    for (orvaATOM* a : atoms()) s.f.insert(s.f.end(), {a->fx, a->fy, a->fz});
    return s;
}
// Two charged clusters of four atoms, 20 A apart along x.
const char* clusters =
    "atom 0 0 0 1 m.a 0.5 10 300 1; atom 1.5 0.2 0.1 2 m.b 0.3 12 350 1;"
    "atom 0.3 1.4 -0.5 3 m.c 0.4 9 280 1; atom 1.1 -0.9 1.2 4 m.d -0.2 11 320 1;"
    "atom 20 0.5 0 5 m.e -0.6 10 300 1; atom 21.4 0.1 0.6 6 m.f -0.3 12 350 1;"
    "atom 20.6 1.6 -0.4 7 m.g -0.4 9 280 1; atom 19.8 -1.0 1.0 8 m.h 0.2 11 320 1;";
}  // namespace mm

TEST_F(Variants, MultipoleWithOneCellIsThePairRebuild) {
    test_host::run(std::string("setf cutoff 0; setf mxcut 2;") + mm::clusters);
    const mm::state pair = mm::evaluate();
    test_host::reset();
    test_host::run(std::string("setf cutoff 0; setf mxcut 2; setf mmbox 100;") + mm::clusters);
    const mm::state cell = mm::evaluate();
    EXPECT_NEAR(cell.energy, pair.energy, 1e-5 * std::fabs(pair.energy));
    for (size_t k = 0; k < pair.f.size(); k++)
        EXPECT_NEAR(cell.f[k], pair.f[k], 1e-4 * std::fabs(pair.f[k]) + 1e-4);
}

TEST_F(Variants, MultipoleFarCellsCarryEnergyAndWholeForce) {
    test_host::run(std::string("setf cutoff 0; setf mxcut 2;") + mm::clusters);
    const mm::state pair = mm::evaluate();
    test_host::reset();
    test_host::run(std::string("setf cutoff 0; setf mxcut 2; setf mmbox 4;") + mm::clusters);
    const mm::state cell = mm::evaluate();
    // The clusters meet only through moments (their dispersion and
    // repulsion at 20 A are negligible).
    EXPECT_NEAR(cell.energy, pair.energy, 2e-3 * std::fabs(pair.energy) + 1e-3);
    double net_pair = 0, net_cell = 0;  // x force on the first cluster
    for (size_t k = 0; k < 4; k++) {
        net_pair += pair.f[3 * k];
        net_cell += cell.f[3 * k];
    }
    EXPECT_GT(std::fabs(net_pair), 0.1);
    EXPECT_NEAR(net_cell, net_pair, 0.02 * std::fabs(net_pair));
    // Moving an atom a little: the expansion follows the energy.
    orvaATOM* a = a_m_serial(2);
    a->dx = 0.01f;
    float e0 = 0.0f, e1 = 0.0f;
    test_host::run("setf mxdq 10;");
    v_nonbon(&e0, 0.0);
    v_nonbon(&e1, 1.0);
    EXPECT_NEAR((e1 - e0) / 0.01, -cell.f[3], 0.05 * std::fabs(cell.f[3]) + 0.05);
}

TEST_F(Variants, MultipoleDielectricAndSingleAtomCells) {
    // Two atoms in far cells: each VP holds half of the pair's Coulomb energy,
    // at C = 332.17752 / dielec, dielec 0.5 used as it is. The uncharged
    // third atom puts the grid corner at -1, so both charges sit at their
    // cell centres and the moments are exact.
    test_host::run(
        "setf cutoff 0; setf mmbox 2; setf dielec 0.5;"
        "atom 0 0 0 1 m.a 1 0 0 1; atom 10 10 10 2 m.b 1 0 0 1; atom -1 -1 -1 3 m.c 0 0 0 1;");
    float v = 0.0f;
    v_nonbon(&v, 0.0);
    const double C = 664.35504, R = std::sqrt(300.0);
    EXPECT_NEAR(a_m_serial(1)->tf().VP, C / R / 2, 1e-3);
    EXPECT_NEAR(a_m_serial(2)->tf().VP, C / R / 2, 1e-3);
    EXPECT_NEAR(a_m_serial(1)->tf().dpx, -C * 10 / (R * R * R), 1e-4);  // the whole repulsion
    EXPECT_NEAR(a_m_serial(2)->tf().dpy, C * 10 / (R * R * R), 1e-4);
}

TEST_F(Variants, MultipoleNearCellsWrapAtTheGridFaces) {
    // Six cells along x: cell 5 is k0 - 1 + nx for the atom in cell 0, so the
    // two atoms meet as a direct far pair, owned by the lower serial.
    test_host::run(
        "setf cutoff 0; setf mmbox 2; setf mxcut 5;"
        "atom 0 0 0 1 m.a 1 0 0 1; atom 10 0 0 2 m.b 1 0 0 1;");
    float v = 0.0f;
    v_nonbon(&v, 0.0);
    EXPECT_NEAR(a_m_serial(1)->tf().VP, 332.17752 / 10, 1e-3);
    EXPECT_EQ(a_m_serial(2)->tf().VP, 0.0f);
    EXPECT_NEAR(v, 332.17752 / 10, 1e-3);
}

TEST_F(Variants, MultipoleAtomAtTheLargestCoordinateIsInTheLastCell) {
    // An x extent one ulp below the cell side is one column of cells, so the
    // grid is 1 x 5 x 1 and cell 2 is in the near set of cell 0 (offset
    // i + j = 2): atom 2 is a close partner of atom 1. A second, empty column
    // would put atom 2 in cell 5, a far cell of atom 1. The uncharged atom 3
    // only stretches the grid along y.
    test_host::run(
        "setf cutoff 0; setf mmbox 1; setf mxcut 3;"
        "atom 0 0 0 1 m.a 1 0 0 1; atom 1 2.5 0 2 m.b 1 0 0 1; atom 0 4.5 0 3 m.c 0 0 0 1;");
    a_m_serial(2)->x = std::nextafter(1.0f, 0.0f);
    float v = 0.0f;
    v_nonbon(&v, 0.0);
    EXPECT_EQ(nonbon_oracle::close_of(a_m_serial(1)), std::vector<orvaATOM*>{a_m_serial(2)});
    EXPECT_EQ(a_m_serial(2)->tf().VP, 0.0f);
}

TEST_F(Variants, MultipoleGridThatCannotBeMade) {
    test_host::run(
        "setf cutoff 0; setf mmbox 0.001;"
        "atom 0 0 0 1 m.a 1 0 0 1; atom 1e6 1e6 1e6 2 m.b 1 0 0 1;");
    float v = 0.0f;
    EXPECT_EQ(v_nonbon(&v, 0.0), 1);
    const std::vector<std::string> expect = {"cannot allocate node memory in mm_fv_update (doubling grid )\n",
                                             "cannot allocate node memory in mm_fv_update (cannot do it)\n"};
    std::vector<std::string> got(test_host::errors().begin(), test_host::errors().begin() + 2);
    EXPECT_EQ(got, expect);
    EXPECT_FLOAT_EQ(get_f_variable("mmbox"), 0.002f);
}

TEST_F(Variants, DebyeRebuildsWhenTheScreeningLengthChanges) {
    // Far pair only, and a large mxdq: the expansion changes only by rebuilds.
    test_host::run(
        "setf mxcut 0.5; setf mxdq 10; setf rdebye 2;"
        "atom 0 0 0 1 d.a 1 0 0 1; atom 3 0 0 2 d.b 1 0 0 1;");
    EXPECT_NEAR(debye_energy(), K * std::exp(-1.5) / 3, 1e-4);
    test_host::run("setf rdebye 4;");
    EXPECT_NEAR(debye_energy(), K * std::exp(-0.75) / 3, 1e-4);
}

// The Taylor-style variants count every pair but leave inactive atoms without
// force, clearing what earlier terms put there too (w included).
TEST_F(Variants, TaylorVariantsClearTheForcesOfInactiveAtoms) {
    struct inactive_case {
        const char* name;
        int (*v)(float*, double);
        int (*f)(double);
    };
    for (const inactive_case& c :
         {inactive_case{"debye", v_debye, f_debye}, inactive_case{"screen", v_screen, f_screen},
          inactive_case{"shadow", v_shadow, f_shadow}}) {
        test_host::reset();
        test_host::run("setf mxcut 6; atom 0 0 0 1 a 0.5 0 0 1; atom 3 0 0 2 b -0.4 0 0 1; inactive 2;");
        a_m_serial(2)->w = 0.5f;
        float v = 0.0f;
        EXPECT_EQ(c.v(&v, 0.0), 1);
        EXPECT_LT(v, -1.0f) << c.name << ": the pair with the inactive atom counts";
        a_f_zero();
        orvaATOM* off = a_m_serial(2);
        off->fx = off->fy = off->fz = off->fw = 7.0f;  // an earlier term's force
        a_m_serial(1)->fy = 7.0f;
        EXPECT_EQ(c.f(0.0), 1);
        EXPECT_EQ(off->fx, 0.0f) << c.name;
        EXPECT_EQ(off->fy, 0.0f) << c.name;
        EXPECT_EQ(off->fz, 0.0f) << c.name;
        EXPECT_EQ(off->fw, 0.0f) << c.name;
        EXPECT_EQ(a_m_serial(1)->fy, 7.0f) << c.name;
        EXPECT_GT(a_m_serial(1)->fx, 0.0f) << c.name << ": pulled towards atom 2";
    }
}

// The Debye and four-dimensional updates pump messages as the plain Taylor
// scheme does: once before the move test, three times per atom during a
// rebuild; the energy and force routines once per atom.
TEST_F(Variants, DebyeAndShadowServeMessagesLikeTheTaylorScheme) {
    struct pump_case {
        const char* name;
        int (*v)(float*, double);
        int (*f)(double);
    };
    for (const pump_case& c : {pump_case{"debye", v_debye, f_debye}, pump_case{"shadow", v_shadow, f_shadow}}) {
        test_host::reset();
        test_host::run(
            "setf mxcut 6; atom 0 0 0 1 a 0.5 0 0 1; atom 3 0 0 2 b -0.4 0 0 1; atom 12 0 0 3 c 0.4 0 0 1;");
        int before = test_host::nice_calls();
        float v = 0.0f;
        EXPECT_EQ(c.v(&v, 0.0), 1);  // update with rebuild, then one per atom
        EXPECT_EQ(test_host::nice_calls() - before, 1 + 3 * 3 + 3) << c.name;
        before = test_host::nice_calls();
        EXPECT_EQ(c.f(0.0), 1);  // no rebuild
        EXPECT_EQ(test_host::nice_calls() - before, 1 + 3) << c.name;
    }
}

TEST_F(Variants, HardShellPairMovedCloserCounts) {
    // Opposite charges with a repulsive core: attractive at 3 A, repelling
    // at 1.2 A, where the whole pair energy counts, Coulomb included.
    test_host::run("atom 0 0 0 1 h.a 0.5 1 30 1; atom 3 0 0 2 h.b -0.5 1 30 1;");
    EXPECT_EQ(hard_energy(), 0.0f);
    a_m_serial(2)->dx = -1.0f;
    const double r = 1.2;
    EXPECT_NEAR(hard_energy(1.8), K * -0.25 / r - 1 / std::pow(r, 6) + 900 / std::pow(r, 12), 1e-2);
}

TEST_F(Variants, PeriodicAndHardForcesReachInactiveAtoms) {
    test_host::run(
        "setf acell 10; setf bcell 10; setf ccell 10;"
        "atom 0 0 0 1 p.a 1 0 0 1; atom 2 0 0 2 p.b 1 0 0 1; inactive 1 2;");
    a_f_zero();
    f_periodic(0.0);
    EXPECT_LT(a_m_serial(1)->fx, -1.0f);
    a_f_zero();
    f_hard(0.0);
    EXPECT_LT(a_m_serial(1)->fx, -1.0f);
}

TEST_F(Variants, CloseListOverflowReportsOnceAndGoesFar) {
    struct overflow_case {
        const char* message;
        int (*v)(float*, double);
    };
    for (const overflow_case& c :
         {overflow_case{" fv_update_debye> too many atoms increase NCLOSE or decrease mxcut", v_debye},
          overflow_case{" fv_update_shadow> too many atoms increase NCLOSE or decrease mxcut", v_shadow}}) {
        test_host::reset();
        // 253 atoms within 6 A of each other: the first three have 250 or
        // more later near partners, each reports once.
        std::string model = "setf mxcut 6; atom 0 0 0 1 o.a 1 0 0 1;";
        for (int k = 0; k < 252; k++) {
            char line[96];
            std::snprintf(line, sizeof line, "atom %g %g %g %d o.b 0.01 0 0 1;", 1 + 0.2 * (k % 7),
                          0.2 * ((k / 7) % 6), 0.2 * (k / 42), k + 2);
            model += line;
        }
        test_host::run(model);
        float v = 0.0f;
        EXPECT_EQ(c.v(&v, 0.0), 1);
        int count = 0;
        for (const std::string& e : test_host::errors()) count += e == c.message;
        EXPECT_EQ(count, 3) << c.message;
        const orvaATOM* first = a_m_serial(1);
        EXPECT_EQ(nonbon_oracle::close_of(first).size(), static_cast<std::size_t>(NCLOSE));
        EXPECT_NE(first->tf().VP, 0.0f) << "the further near partners go to the far field";
        EXPECT_EQ(a_m_serial(3)->tf().VP, 0.0f) << "exactly 250 partners, all near";
    }
}

TEST_F(Variants, ShadowFarFieldIsTheTaylorExpansionInFourDimensions) {
    test_host::run(
        "setf mxcut 0.5; setf mxdq 100;"
        "atom 0 0 0 1 d.a 0.6 20 600 1; atom 2.5 0.7 -0.4 2 d.b -0.5 25 700 1;"
        "atom 0.4 2.9 1.1 3 d.c 0.3 15 500 1;");
    std::vector<orvaATOM*> at = atoms();
    at[1]->w = 0.4f;
    at[2]->w = -0.3f;
    float v0 = 0.0f;
    v_shadow(&v0, 0.0);  // rebuild at the start positions, kept below
    auto exact = [&](double l) {
        double e = 0;
        for (int i = 0; i < 3; i++)
            for (int j = i + 1; j < 3; j++) {
                const double v[4] = {(at[j]->x + l * at[j]->dx) - (at[i]->x + l * at[i]->dx),
                                     (at[j]->y + l * at[j]->dy) - (at[i]->y + l * at[i]->dy),
                                     (at[j]->z + l * at[j]->dz) - (at[i]->z + l * at[i]->dz),
                                     (at[j]->w + l * at[j]->dw) - (at[i]->w + l * at[i]->dw)};
                const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
                e += K * at[i]->q * at[j]->q / r - at[i]->a * at[j]->a / std::pow(r, 6) +
                     at[i]->b * at[j]->b / std::pow(r, 12);
            }
        return e;
    };
    auto shadow = [&](double l) {
        float v = 0.0f;
        v_shadow(&v, l);
        return static_cast<double>(v);
    };
    EXPECT_NEAR(shadow(0.0), exact(0.0), 1e-4 * std::fabs(exact(0.0)));
    // One atom moves, along w alone and then along all four axes: the
    // expansion's slope and curvature are those of the energy.
    struct direction {
        float d[4];
    };
    for (const direction& dir : {direction{{0, 0, 0, 1}}, direction{{0.6f, -0.4f, 0.2f, 0.5f}}}) {
        at[0]->dx = dir.d[0];
        at[0]->dy = dir.d[1];
        at[0]->dz = dir.d[2];
        at[0]->dw = dir.d[3];
        const double h = 1e-3, H = 0.2;
        const double slope = (exact(h) - exact(-h)) / (2 * h);
        const double curve = (exact(h) + exact(-h) - 2 * exact(0)) / (h * h);
        const double model_slope = (shadow(H) - shadow(-H)) / (2 * H);
        const double model_curve = (shadow(H) + shadow(-H) - 2 * shadow(0)) / (H * H);
        EXPECT_NEAR(model_slope, slope, 1e-3 * std::fabs(slope) + 1e-3) << dir.d[0];
        EXPECT_NEAR(model_curve, curve, 1e-2 * std::fabs(curve) + 1e-2) << dir.d[0];
        a_f_zero();
        f_shadow(0.0);
        const orvaATOM* a = at[0];
        const double fd = -(a->fx * dir.d[0] + a->fy * dir.d[1] + a->fz * dir.d[2] + a->fw * dir.d[3]);
        EXPECT_NEAR(fd, slope, 1e-3 * std::fabs(slope) + 1e-3) << dir.d[0];
    }
}

// ---- the far fields of the variant rebuilds against the pair rebuild ----

namespace fields {
struct taylor_fields {
    float vp, dp[3], q[6];  // q: xx xy xz yy yz zz
};
std::vector<taylor_fields> read() {
    std::vector<taylor_fields> v;
    for (const orvaATOM* a : atoms())
        v.push_back({a->tf().VP,
                     {a->tf().dpx, a->tf().dpy, a->tf().dpz},
                     {a->tf().qxx, a->tf().qxy, a->tf().qxz, a->tf().qyy, a->tf().qyz, a->tf().qzz}});
    return v;
}
// The same to within the rounding of their float sums: each field within
// 1e-6 (the energies) or 1e-5 (force and matrix) of its RMS over the atoms.
void expect_equal(const std::vector<taylor_fields>& got, const std::vector<taylor_fields>& want) {
    ASSERT_EQ(got.size(), want.size());
    double vp = 0, dp = 0, q = 0;
    for (const taylor_fields& f : want) {
        vp += f.vp * f.vp;
        for (float v : f.dp) dp += v * v;
        for (float v : f.q) q += v * v;
    }
    const double m = static_cast<double>(want.size());
    vp = std::sqrt(vp / m);
    dp = std::sqrt(dp / 3 / m);
    q = std::sqrt(q / 6 / m);
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_NEAR(got[i].vp, want[i].vp, 1e-6 * vp) << i;
        for (int c = 0; c < 3; c++) EXPECT_NEAR(got[i].dp[c], want[i].dp[c], 1e-5 * dp) << i << " dp " << c;
        for (int c = 0; c < 6; c++) EXPECT_NEAR(got[i].q[c], want[i].q[c], 1e-5 * q) << i << " q " << c;
    }
}
}  // namespace fields

TEST_F(Variants, ShadowAndOneCellMultipoleFieldsEqualThePairRebuild) {
    // With every w at 0 the four-dimensional rebuild, and the cell multipole
    // rebuild with all atoms in one cell (serials ascending in list order),
    // are the pair rebuild of the Taylor scheme: the same pairs, near and
    // far, and the same terms. Some pairs are near (mxcut 3).
    nonbon_oracle::random_model(60, 14.0, 1.5, 77);
    test_host::run("setf mxcut 3; setf dielec 2;");
    ASSERT_EQ(fv_update_nonbon(0.0), 1);
    const std::vector<fields::taylor_fields> pair = fields::read();
    ASSERT_EQ(fv_update_shadow(0.0), 1);
    fields::expect_equal(fields::read(), pair);
    for (const orvaATOM* a : atoms()) {
        EXPECT_EQ(a->tf().dpw, 0.0f);
        EXPECT_EQ(a->tf().qxw, 0.0f);
        EXPECT_EQ(a->tf().qyw, 0.0f);
        EXPECT_EQ(a->tf().qzw, 0.0f);
    }
    test_host::run("setf mmbox 100;");
    ASSERT_EQ(mm_fv_update_nonbon(0.0), 1);
    fields::expect_equal(fields::read(), pair);
}

TEST_F(Variants, DebyeFieldsOfUnchargedAtomsEqualThePairRebuild) {
    // Without charges the Debye far field is the dispersion and repulsion of
    // the Taylor scheme: the energies, the forces and the matrix Q agree to
    // the rounding of their float sums.
    nonbon_oracle::random_model(60, 14.0, 1.5, 91);
    for (orvaATOM* a : atoms()) a->q = 0.0f;
    test_host::run("setf mxcut 3; setf rdebye 4;");
    ASSERT_EQ(fv_update_nonbon(0.0), 1);
    const std::vector<fields::taylor_fields> pair = fields::read();
    ASSERT_EQ(fv_update_debye(0.0), 1);
    fields::expect_equal(fields::read(), pair);
}

TEST_F(Variants, PeriodicCoulombForceOfTwoCharges) {
    // Two unit charges, no van der Waals factors: the force is 332.17752/r^2
    // along the separation, to single precision. The cutoff box of 3 A keeps
    // the self images out.
    const double seps[][2] = {{1.1, 0.7}, {1.3, 0.9}, {2.2, 0.3}, {1.7, 1.9}, {0.6, 2.3}, {2.9, 0.1}};
    for (const auto& s : seps) {
        test_host::reset();
        char model[200];
        std::snprintf(model, sizeof model,
                      "setf acell 20; setf bcell 20; setf ccell 20; setf cutoff 3;"
                      "atom 0 0 0 1 p.a 1 0 0 1; atom %.9g %.9g 0 2 p.b 1 0 0 1;",
                      s[0], s[1]);
        test_host::run(model);
        const orvaATOM* b = a_m_serial(2);
        const double dx = b->x, dy = b->y;
        const double r2 = dx * dx + dy * dy, r = std::sqrt(r2);
        const double f = K / r2;  // repulsion: pushes b along +d
        a_f_zero();
        ASSERT_EQ(f_periodic(0.0), 1);
        EXPECT_NEAR(b->fx, f * dx / r, 1e-6 * f) << s[0] << " " << s[1];
        EXPECT_NEAR(b->fy, f * dy / r, 1e-6 * f) << s[0] << " " << s[1];
        EXPECT_NEAR(a_m_serial(1)->fx, -f * dx / r, 1e-6 * f) << s[0] << " " << s[1];
        EXPECT_NEAR(a_m_serial(1)->fy, -f * dy / r, 1e-6 * f) << s[0] << " " << s[1];
    }
}

// ---- close pairs of the Taylor-style terms ----

namespace close_pairs {
// The Coulomb energy of a pair per C qi qj, as a function of r, in each
// scheme: plain, Debye-screened with s = 2, and screened-charge.
double plain(double r) { return 1.0 / r; }
double debye2(double r) { return std::exp(-r / 2.0) / r; }
double screened(double r) { return S(r) / r; }

struct scheme {
    const char* name;
    const char* settings;  // every call rebuilds (mxdq -1)
    int (*v)(float*, double);
    int (*f)(double);
    double (*coulomb)(double);     // of the pair at 0.8 A
    double (*coincident)(double);  // of a pair at one place, always a close pair
};
// The near rows keep the pair in the close list (mxcut 6), the far rows hand
// it to the expansion (mxcut 0.5), for nonbon also to the cell method.
const scheme schemes[] = {
    {"nonbon near", "setf cutoff 0; setf mxcut 6;", u_v_nonbon, u_f_nonbon, plain, plain},
    {"nonbon far", "setf cutoff 0; setf mxcut 0.5;", u_v_nonbon, u_f_nonbon, plain, plain},
    {"nonbon cells", "setf cutoff 0; setf mxcut 0.5; setf mmbox 10;", u_v_nonbon, u_f_nonbon, plain, plain},
    {"debye near", "setf mxcut 6; setf rdebye 2;", v_debye, f_debye, debye2, debye2},
    {"debye far", "setf mxcut 0.5; setf rdebye 2;", v_debye, f_debye, debye2, debye2},
    {"screen near", "setf mxcut 6;", v_screen, f_screen, screened, screened},
    {"screen far", "setf mxcut 0.5;", v_screen, f_screen, plain, screened},  // the far field is not screened
    {"shadow near", "setf mxcut 6;", v_shadow, f_shadow, plain, plain},
    {"shadow far", "setf mxcut 0.5;", v_shadow, f_shadow, plain, plain},
};

// Two charges +0.5 with a = b = 1 at distance r along x.
double hand_energy(double (*coulomb)(double), double r) {
    return K * 0.25 * coulomb(r) - 1.0 / std::pow(r, 6) + 1.0 / std::pow(r, 12);
}
void two_charges(const scheme& c, float r) {
    test_host::reset();
    test_host::run(std::string("setf mxdq -1;") + c.settings +
                   "atom 0 0 0 1 t.a 0.5 1 1 1; atom 0.8 0 0 2 t.b 0.5 1 1 1;");
    a_m_serial(2)->x = r;
}
float energy_of(const scheme& c) {
    float v = 0.0f;
    EXPECT_EQ(c.v(&v, 0.0), 1) << c.name;
    return v;
}
}  // namespace close_pairs

TEST_F(Variants, CloseTwoChargesTakeTheirTrueDistance) {
    // Below 1 A the energy follows r and the force is minus its slope: the
    // routine's own finite difference and the hand-computed derivative.
    using namespace close_pairs;
    for (const scheme& c : schemes) {
        float e[3];
        const float rs[3] = {0.79f, 0.80f, 0.81f};
        for (int k = 0; k < 3; k++) {
            two_charges(c, rs[k]);
            e[k] = energy_of(c);
            EXPECT_NEAR(e[k], hand_energy(c.coulomb, rs[k]), 1e-5 * hand_energy(c.coulomb, rs[k]))
                << c.name << " r " << rs[k];
        }
        EXPECT_GT(e[0], e[1]) << c.name;  // the pair repels: the energy falls with r
        EXPECT_GT(e[1], e[2]) << c.name;

        const float r = 0.8f, h = 1e-3f;
        two_charges(c, r + h);
        const double up = energy_of(c);
        two_charges(c, r - h);
        const double down = energy_of(c);
        two_charges(c, r);
        a_f_zero();
        ASSERT_EQ(c.f(0.0), 1) << c.name;
        const orvaATOM* b = a_m_serial(2);
        const double slope = (up - down) / (static_cast<double>(r + h) - static_cast<double>(r - h));
        const double dh = 1e-6;
        const double hand = (hand_energy(c.coulomb, r + dh) - hand_energy(c.coulomb, r - dh)) / (2 * dh);
        EXPECT_NEAR(b->fx, -slope, 2e-3 * std::fabs(slope)) << c.name;
        EXPECT_NEAR(b->fx, -hand, 1e-5 * std::fabs(hand)) << c.name;
        EXPECT_EQ(a_m_serial(1)->fx, -b->fx) << c.name;
        EXPECT_EQ(b->fy, 0.0f) << c.name;
        EXPECT_EQ(b->fz, 0.0f) << c.name;
    }
}

TEST_F(Variants, CoincidentAtomsAreTakenOneAngstromApartWithNoForce) {
    // Two atoms at one place have no direction: their pair counts with its
    // energy at 1 A and gives neither atom a force, in every scheme. (At
    // r = 0 the pair is within any mxcut, so it stands in the close list.)
    using namespace close_pairs;
    for (const scheme& c : schemes) {
        two_charges(c, 0.0f);
        const float e = energy_of(c);
        EXPECT_NEAR(e, hand_energy(c.coincident, 1.0), 1e-5 * hand_energy(c.coincident, 1.0)) << c.name;
        a_f_zero();
        ASSERT_EQ(c.f(0.0), 1) << c.name;
        for (const orvaATOM* a : atoms()) {
            EXPECT_EQ(a->fx, 0.0f) << c.name;
            EXPECT_EQ(a->fy, 0.0f) << c.name;
            EXPECT_EQ(a->fz, 0.0f) << c.name;
            EXPECT_EQ(a->fw, 0.0f) << c.name;
        }
    }
}

TEST_F(Variants, VectorExponentialOfNonFiniteArguments) {
    // Infinities are clamped like any argument beyond the range; a NaN comes
    // back as a NaN. Finite arguments stay within 2e-7 of the exponential.
    EXPECT_TRUE(std::isnan(exp_vec(std::nanf(""))));
    EXPECT_EQ(exp_vec(INFINITY), exp_vec(88.3f));
    EXPECT_EQ(exp_vec(-INFINITY), exp_vec(-87.3f));
    EXPECT_TRUE(std::isfinite(exp_vec(INFINITY)));
    EXPECT_GT(exp_vec(-INFINITY), 0.0f);
    for (float x : {-87.3f, -40.0f, -3.7f, -0.5f, 0.0f, 0.3f, 1.0f, 12.5f, 88.3f}) {
        const double e = std::exp(static_cast<double>(x));
        EXPECT_NEAR(exp_vec(x), e, 2e-7 * e) << x;
    }
}

TEST_F(Variants, DebyeRebuildWithAtomsPastTheFloatRange) {
    // Two atoms at 1e38 moved by 3e38 along x: both trial positions are
    // +inf and their difference NaN, which reaches the Debye exponential of
    // the rebuild. The routines run to their end; back at finite places the
    // next call rebuilds and gives the pair energies again.
    test_host::run(
        "setf mxcut 6; setf rdebye 2;"
        "atom 0 0 0 1 d.a 0.5 0 0 1; atom 3 0 0 2 d.b 0.5 0 0 1; atom 1e38 0 0 3 d.c 0.5 0 0 1;"
        "atom 1e38 1 0 4 d.d 0.5 0 0 1;");
    a_m_serial(3)->dx = 3e38f;
    a_m_serial(4)->dx = 3e38f;
    float v = 0.0f;
    EXPECT_EQ(v_debye(&v, 1.0), 1);
    EXPECT_EQ(f_debye(1.0), 1);
    a_m_serial(3)->x = 20.0f;
    a_m_serial(4)->x = 20.0f;
    v = 0.0f;
    EXPECT_EQ(v_debye(&v, 0.0), 1);
    double expect = 0.0;
    const std::vector<orvaATOM*> at = atoms();
    for (size_t i = 0; i < at.size(); i++)
        for (size_t j = i + 1; j < at.size(); j++) {
            const double r = std::hypot(at[j]->x - at[i]->x, at[j]->y - at[i]->y, at[j]->z - at[i]->z);
            expect += K * 0.25 * std::exp(-r / 2) / r;
        }
    EXPECT_NEAR(v, expect, 1e-5 * expect);
}

TEST_F(Variants, MultipoleGridTooFineForItsAtomsDoublesTheSide) {
    // Two unit charges 10 A apart and a side of 0.01 A: 1001 cells along x,
    // or 578^3 over the diagonal, for two atoms. Such a grid is refused before
    // any cell memory is taken: the side is doubled and the grid tried once
    // more. A refused rebuild leaves the expansion to the next call, which
    // starts from the doubled side: monitor asks for the energy, then for the
    // force. Along x the grid of the force call (0.04 A, 251 cells) is made;
    // over the diagonal it is refused again.
    const std::string doubling = "cannot allocate node memory in mm_fv_update (doubling grid )\n";
    const std::string cannot = "cannot allocate node memory in mm_fv_update (cannot do it)\n";
    const struct {
        const char* second;
        std::vector<std::string> boxes;
        bool made;
    } cases[] = {
        {"10 0 0", {doubling, cannot, doubling}, true},
        {"5.7735027 5.7735027 5.7735027", {doubling, cannot, doubling, cannot}, false},
    };
    for (const auto& c : cases) {
        test_host::reset();
        const std::string out = test_host::run(std::string("use none nonbon; setf cutoff 0; setf mmbox 0.01;"
                                                           "atom 0 0 0 1 m.a 1 0 0 1; atom ") +
                                               c.second + " 2 m.b 1 0 0 1; monitor;");
        EXPECT_NE(out.find("total potential energy"), std::string::npos) << c.second;
        EXPECT_EQ(test_host::errors(), c.boxes) << c.second;
        EXPECT_EQ(get_f_variable("mmbox"), 0.04f) << c.second;
        if (c.made) {
            // The expansion of the force call serves the next energy: the two
            // atoms meet as a pair.
            float v = 0.0f;
            EXPECT_EQ(v_nonbon(&v, 0.0), 1);
            EXPECT_NEAR(v, K / 10, 1e-4);
            EXPECT_EQ(test_host::errors().size(), c.boxes.size());
        }
    }
}

TEST_F(Variants, PeriodicMinimumImageAtHalfTheBoxIsPlus) {
    // Two unit charges half a cell apart on one axis: both images are 5 A
    // away, and the difference later atom minus earlier one is taken as +L/2
    // (the image interval is (-L/2, L/2]), whatever the side the atoms stand
    // on and however many cells away. The later atom is pushed along +axis
    // with the force K/25, the earlier one along -axis. Self pairs at
    // (+10, +10, +10) add energy but no force.
    const struct {
        int axis;
        float first, second;  // coordinate on the axis of atoms 1 and 2
    } cases[] = {{0, 0.0f, 5.0f}, {0, 5.0f, 0.0f}, {0, 2.0f, 17.0f}, {0, 1.0f, -14.0f},
                 {1, 0.0f, 5.0f}, {1, 5.0f, 0.0f}, {2, 0.0f, 5.0f},  {2, 5.0f, 0.0f}};
    for (const auto& c : cases) {
        test_host::reset();
        test_host::run(
            "setf acell 10; setf bcell 10; setf ccell 10;"
            "atom 0 0 0 1 p.a 1 0 0 1; atom 0 0 0 2 p.b 1 0 0 1;");
        orvaATOM* a[2] = {a_m_serial(1), a_m_serial(2)};
        (&a[0]->x)[c.axis] = c.first;
        (&a[1]->x)[c.axis] = c.second;
        EXPECT_NEAR(periodic_energy(), K / 5 + 2 * K / std::sqrt(300.0), 1e-4) << c.axis << " " << c.second;
        a_f_zero();
        ASSERT_EQ(f_periodic(0.0), 1);
        for (int k = 0; k < 3; k++) {
            const double expect = k == c.axis ? K / 25 : 0.0;
            EXPECT_NEAR((&a[1]->fx)[k], expect, 1e-4) << c.axis << " " << c.second << " component " << k;
            EXPECT_NEAR((&a[0]->fx)[k], -expect, 1e-4) << c.axis << " " << c.second << " component " << k;
        }
    }
}

TEST_F(Variants, MultipoleFarCellActsToThirdOrder) {
    // Two charges in cell 0 of a 2 A grid (the uncharged atom 1 puts its
    // corner at the origin, so the cell centre is (1, 1, 1)) and a probe two
    // cells further in every direction, in cell 59 of the 5 x 4 x 3 grid. The
    // probe's VP is the half of its Coulomb energy with the pair carried by
    // the cell's moments: each charge's 1/|R + X| expanded to third order in
    // its offset X from the centre, R being the centre minus the probe. By
    // Legendre: 1/|R + X| = sum_n |X|^n / |R|^(n+1) P_n(-R.X / (|R| |X|)).
    test_host::run(
        "setf cutoff 0; setf mmbox 2; setf mxcut 3;"
        "atom 0 0 0 1 m.o 0 0 0 1; atom 0.3 1.6 0.7 2 m.a 1 0 0 1; atom 1.5 0.4 1.8 3 m.b -0.6 0 0 1;"
        "atom 9 7 5 4 m.p 0.8 0 0 1;");
    float v = 0.0f;
    ASSERT_EQ(v_nonbon(&v, 0.0), 1);
    const double R[3] = {1.0 - 9.0, 1.0 - 7.0, 1.0 - 5.0};
    const double rr = std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
    const struct { double q, p[3]; } charges[] = {{1.0, {0.3, 1.6, 0.7}}, {-0.6, {1.5, 0.4, 1.8}}};
    double order[4] = {0, 0, 0, 0};  // the potential's terms of order 0 to 3
    for (const auto& c : charges) {
        const double X[3] = {c.p[0] - 1.0, c.p[1] - 1.0, c.p[2] - 1.0};
        const double x = std::sqrt(X[0] * X[0] + X[1] * X[1] + X[2] * X[2]);
        const double t = -(R[0] * X[0] + R[1] * X[1] + R[2] * X[2]) / (rr * x);
        const double P[4] = {1.0, t, (3 * t * t - 1) / 2, (5 * t * t * t - 3 * t) / 2};
        for (int n = 0; n < 4; n++) order[n] += c.q * std::pow(x, n) / std::pow(rr, n + 1) * P[n];
    }
    const double half = 0.5 * K * 0.8;
    const double third = half * (order[0] + order[1] + order[2] + order[3]);
    const double second = half * (order[0] + order[1] + order[2]);
    const double tolerance = 2e-5 * std::fabs(third);
    ASSERT_GT(std::fabs(third - second), 20 * tolerance);  // the third order shows
    EXPECT_NEAR(a_m_serial(4)->tf().VP, third, tolerance);
}
