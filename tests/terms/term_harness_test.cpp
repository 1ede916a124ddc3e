// Properties every energy term must have, run over every term family built.
//
// Adding a family: append one row to `term_cases` below with
//   - the `use` word of its term-index row (the routines are taken from there),
//   - a tiny model: atom statements, then the family's own statements, both
//     away from the term's minimum so that every atom feels a force,
//   - settings the term reads (run before the records, also when they are
//     read back from a dump),
//   - its dump routine (null for terms without records: the non-bonded ones),
//   - whether it follows the active rule (inactive atoms get no force; a
//     record whose atoms are all inactive adds nothing).
// Every property below then runs for the new row; CoversEveryBuiltTerm fails
// while a family of the term index has no row.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "terms/angles.h"
#include "terms/bonds.h"
#include "terms/hybrid.h"
#include "terms/torsions.h"
#include "terms/term_index.h"
#include "tests/support/test_host.h"
#include "tests/support/temp_file.h"

namespace {

struct term_case {
    const char* name;      // test name
    const char* word;      // `use` word
    const char* atoms;     // atom statements of the model
    const char* settings;  // variables the term reads
    const char* records;   // the family's statements
    void (*dump)(FILE*);   // writes the family's records; null: no records
    bool active_rule;
};

// Three atoms off every bond's length; the third bond closes the triangle.
constexpr const char* three_atoms =
    "atom 0 0 0 1 m.a 0 0 0 12; atom 1.3 0.2 -0.1 2 m.b 0 0 0 12; atom 1.9 1.1 0.4 3 m.c 0 0 0 12;";
constexpr const char* three_bonds = "bond 1 2 1.0 300; bond 2 3 1.5 250; bond 3 1 2.0 100;";

// Four charged atoms with van der Waals coefficients, 1.5 to 4 A apart.
constexpr const char* four_charged =
    "atom 0 0 0 1 n.a 0.4 20 600 12; atom 1.6 0.3 -0.2 2 n.b -0.3 25 700 12;"
    "atom 0.5 2.1 0.6 3 n.c 0.2 15 500 12; atom 2.4 1.8 -1.9 4 n.d -0.3 22 650 12;";
// Four atoms of a bent, twisted chain, every angle and dihedral away from its
// target. The cosine form also holds the straight and the zero target.
constexpr const char* four_atoms =
    "atom 0 0 0 1 m.a 0 0 0 12; atom 1.4 0.2 -0.1 2 m.b 0 0 0 12; atom 1.9 1.5 0.4 3 m.c 0 0 0 12;"
    "atom 3.2 1.7 1.3 4 m.d 0 0 0 12;";
constexpr const char* two_angles = "angle 1 2 3 60 100; angle 2 3 4 50 150;";
constexpr const char* cosine_angles = "angle 1 2 3 60 100; angle 2 3 4 50 180; angle 4 1 2 20 0;";
constexpr const char* two_torsions = "torsion 1 2 3 4 2.5 3 0; torsion 4 3 2 1 1.5 2 40;";
// A plane atom group with the fourth atom above it.
constexpr const char* plane_atoms =
    "atom 0 0 0 1 p.a 0 0 0 12; atom 1.3 0.2 -0.1 2 p.b 0 0 0 12; atom 0.3 1.2 0.4 3 p.c 0 0 0 12;"
    "atom 0.6 0.5 0.9 4 p.d 0 0 0 12;";
constexpr const char* two_planes = "hybrid 1 2 3 4 5 0.2; hybrid 2 4 3 1 3 -0.1;";

const term_case term_cases[] = {
    {"nonbon_cutoff", "nonbon", four_charged, "setf cutoff 8;", "", nullptr, false},
    {"nonbon_taylor", "nonbon", four_charged, "setf cutoff 0; setf mxcut 6;", "", nullptr, false},
    {"bond", "bond", three_atoms, "", three_bonds, dump_bonds, true},
    {"mmbond", "mmbond", three_atoms, "", three_bonds, dump_bonds, true},
    {"hobond", "hobond", three_atoms, "setf lambda 0.3;", three_bonds, dump_bonds, true},
    {"angle", "angle", four_atoms, "", two_angles, dump_angles, true},
    {"mmangle", "mmangle", four_atoms, "", two_angles, dump_angles, true},
    {"hoangle", "hoangle", four_atoms, "setf lambda 0.3;", two_angles, dump_angles, true},
    {"cangle", "cangle", four_atoms, "", cosine_angles, dump_angles, true},
    {"torsion", "torsion", four_atoms, "", two_torsions, dump_torsions, true},
    {"hybrid", "hybrid", plane_atoms, "", two_planes, dump_hybrids, true},
};

void PrintTo(const term_case& c, std::ostream* os) { *os << c.name; }

std::string case_name(const ::testing::TestParamInfo<term_case>& info) { return info.param.name; }

// Reproducible directions in [-1, 1].
struct lcg {
    unsigned s = 12345u;
    float next() {
        s = s * 1103515245u + 12345u;
        return static_cast<float>((s >> 8) & 0xFFFF) / 32767.5f - 1.0f;
    }
};

std::vector<orvaATOM*> all_atoms() {
    std::vector<orvaATOM*> v;
    for (orvaATOM* a = a_next(0); a; a = a_next(1)) v.push_back(a);
    return v;
}

void set_direction(const std::vector<float>& d) {
    size_t k = 0;
    for (orvaATOM* a : all_atoms()) {
        a->dx = d[k++];
        a->dy = d[k++];
        a->dz = d[k++];
    }
}

std::vector<float> random_direction(lcg& r) {
    std::vector<float> d(3 * all_atoms().size());
    for (float& x : d) x = r.next();
    return d;
}

// Minus the gradient: fx, fy, fz of every atom in list order.
std::vector<float> force_vector() {
    std::vector<float> f;
    for (orvaATOM* a : all_atoms()) f.insert(f.end(), {a->fx, a->fy, a->fz});
    return f;
}

std::string dump_text(void (*dump)(FILE*)) {
    FILE* f = test_tmpfile();
    dump(f);
    std::string s(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    if (!s.empty()) {
        EXPECT_EQ(std::fread(s.data(), 1, s.size(), f), s.size());
    }
    std::fclose(f);
    return s;
}

class TermHarness : public ::testing::TestWithParam<term_case> {
protected:
    const term_routines* t = nullptr;

    void SetUp() override {
        t = find_term(GetParam().word);
        ASSERT_NE(t, nullptr) << GetParam().word << " is not in the term index";
        build();
    }

    void build() {
        test_host::reset();
        test_host::run(std::string("echo off;") + GetParam().atoms + GetParam().settings + GetParam().records);
        ASSERT_TRUE(test_host::errors().empty());
    }

    float energy(double lambda) {
        float v = 0.0f;
        EXPECT_EQ(t->v(&v, lambda), 1);
        return v;
    }
    std::vector<float> forces(double lambda) {
        a_f_zero();
        EXPECT_EQ(t->f(lambda), 1);
        return force_vector();
    }
    // dE/dlambda by central differences, in double from single-precision energies.
    double slope(double lambda, double h = 1e-3) {
        return (static_cast<double>(energy(lambda + h)) - energy(lambda - h)) / (2.0 * h);
    }
};

// Agreement of a force with a finite difference: a fault of sign, factor or
// a missing share is far outside; the rounding of single-precision energies is not.
void expect_close(double expected, double got, double scale, const std::string& what) {
    EXPECT_NEAR(got, expected, 2e-3 * std::fabs(expected) + 1e-3 * scale + 1e-3) << what;
}

TEST_P(TermHarness, ForcesMatchTheEnergySlopeAlongADirection) {
    lcg r;
    for (int trial = 0; trial < 3; trial++) {
        const std::vector<float> d = random_direction(r);
        set_direction(d);
        for (double lambda : {0.0, 0.07, -0.05}) {
            const std::vector<float> f = forces(lambda);
            double fd = 0.0, scale = 0.0;
            for (size_t k = 0; k < f.size(); k++) {
                fd -= static_cast<double>(f[k]) * d[k];
                scale += std::fabs(f[k] * d[k]);
            }
            ASSERT_GT(scale, 1.0) << "the model should be away from its minimum";
            expect_close(slope(lambda), fd, scale, "lambda " + std::to_string(lambda));
        }
    }
}

TEST_P(TermHarness, ForcesMatchTheEnergyPerComponent) {
    const size_t n = 3 * all_atoms().size();
    std::vector<float> d(n, 0.0f);
    set_direction(d);
    const std::vector<float> f = forces(0.0);
    double scale = 0.0;
    for (float x : f) scale = std::max(scale, static_cast<double>(std::fabs(x)));
    for (size_t k = 0; k < n; k++) {
        std::fill(d.begin(), d.end(), 0.0f);
        d[k] = 1.0f;
        set_direction(d);
        expect_close(-slope(0.0), f[k], scale, "component " + std::to_string(k));
        EXPECT_GT(std::fabs(f[k]), 0.0f) << "component " << k << " feels no force";
    }
}

TEST_P(TermHarness, EnergyAndForcesAtLambdaAreThoseAtTheMovedAtoms) {
    lcg r;
    set_direction(random_direction(r));
    const double lambda = 0.13;
    const float e = energy(lambda);
    const std::vector<float> f = forces(lambda);
    a_inc_d(lambda);
    EXPECT_NEAR(energy(0.0), e, 1e-5 * std::fabs(e) + 1e-6);
    const std::vector<float> moved = forces(0.0);
    for (size_t k = 0; k < f.size(); k++) EXPECT_NEAR(moved[k], f[k], 1e-4 * std::fabs(f[k]) + 1e-5) << k;
}

TEST_P(TermHarness, AddsToTheSumAndToTheForces) {
    lcg r;
    set_direction(random_direction(r));
    const float e = energy(0.05);
    float v = 7.25f;
    t->v(&v, 0.05);
    EXPECT_NEAR(v, 7.25f + e, 1e-5 * std::fabs(e) + 1e-5);

    const std::vector<float> f = forces(0.05);
    std::vector<float> before;
    for (orvaATOM* a : all_atoms()) {
        a->fx = r.next();
        a->fy = r.next();
        a->fz = r.next();
        before.insert(before.end(), {a->fx, a->fy, a->fz});
    }
    t->f(0.05);
    const std::vector<float> after = force_vector();
    for (size_t k = 0; k < f.size(); k++) EXPECT_NEAR(after[k], before[k] + f[k], 1e-4 * std::fabs(f[k]) + 1e-5);
}

TEST_P(TermHarness, NetForceIsZero) {
    const std::vector<float> f = forces(0.0);
    for (int axis = 0; axis < 3; axis++) {
        double sum = 0.0, size = 0.0;
        for (size_t k = axis; k < f.size(); k += 3) {
            sum += f[k];
            size += std::fabs(f[k]);
        }
        EXPECT_NEAR(sum, 0.0, 1e-5 * size + 1e-6) << "axis " << axis;
    }
}

TEST_P(TermHarness, AnalysisEnergyEqualsTheEnergyOverTheWholeRange) {
    if (!t->a) GTEST_SKIP() << "no analysis routine";
    lcg r;
    set_direction(random_direction(r));
    for (double lambda : {0.0, 0.1}) {
        FILE* out = test_tmpfile();
        float v = 0.0f;
        EXPECT_EQ(t->a(&v, lambda, INT_MIN, INT_MAX, out), 1);
        EXPECT_GT(std::ftell(out), 0) << "no line printed";
        std::fclose(out);
        const float e = energy(lambda);
        EXPECT_NEAR(v, e, 1e-6 * std::fabs(e)) << "lambda " << lambda;
    }
}

TEST_P(TermHarness, DumpReadBackGivesTheSameRecords) {
    if (!GetParam().dump) GTEST_SKIP() << "no records";
    const std::string dumped = dump_text(GetParam().dump);
    ASSERT_FALSE(dumped.empty());
    const float e = energy(0.0);
    const std::vector<float> f = forces(0.0);

    test_host::reset();
    test_host::run(std::string("echo off;") + GetParam().atoms + GetParam().settings + dumped);
    ASSERT_TRUE(test_host::errors().empty());
    EXPECT_EQ(dump_text(GetParam().dump), dumped);
    EXPECT_NEAR(energy(0.0), e, 1e-5 * std::fabs(e));
    const std::vector<float> again = forces(0.0);
    for (size_t k = 0; k < f.size(); k++) EXPECT_NEAR(again[k], f[k], 1e-4 * std::fabs(f[k]) + 1e-5);
}

TEST_P(TermHarness, EmptyListAddsNothing) {
    if (!GetParam().dump) GTEST_SKIP() << "no records";
    test_host::reset();
    test_host::run(std::string("echo off;") + GetParam().atoms + GetParam().settings);
    float v = 2.5f;
    EXPECT_EQ(t->v(&v, 0.0), 1);
    EXPECT_EQ(v, 2.5f);
    for (float x : forces(0.0)) EXPECT_EQ(x, 0.0f);
    if (t->a) {
        float va = 0.0f;
        EXPECT_EQ(t->a(&va, 0.0, INT_MIN, INT_MAX, stdout), 1);
        EXPECT_EQ(va, 0.0f);
    }
    EXPECT_EQ(dump_text(GetParam().dump), "");
}

TEST_P(TermHarness, FiniteOnCoincidentAtoms) {
    const size_t n = all_atoms().size();
    for (size_t i = 0; i < n; i++) {
        for (size_t j = i + 1; j <= n; j++) {
            build();
            std::vector<orvaATOM*> atoms = all_atoms();
            // j == n puts every atom on the first one.
            for (size_t k = 0; k < n; k++) {
                if (j < n && k != j) continue;
                atoms[k]->x = atoms[i]->x;
                atoms[k]->y = atoms[i]->y;
                atoms[k]->z = atoms[i]->z;
            }
            EXPECT_TRUE(std::isfinite(energy(0.0))) << i << " " << j;
            for (float x : forces(0.0)) EXPECT_TRUE(std::isfinite(x)) << i << " " << j;
        }
    }
}

TEST_P(TermHarness, InactiveAtomsGetNoForce) {
    if (!GetParam().active_rule) GTEST_SKIP() << "the term ignores the active flag";
    const size_t n = all_atoms().size();
    for (size_t i = 0; i < n; i++) {
        build();
        all_atoms()[i]->active = 0;
        const std::vector<float> f = forces(0.0);
        for (size_t k = 3 * i; k < 3 * i + 3; k++) EXPECT_EQ(f[k], 0.0f) << "atom " << i;
    }
    build();
    for (orvaATOM* a : all_atoms()) a->active = 0;
    EXPECT_EQ(energy(0.0), 0.0f);
    for (float x : forces(0.0)) EXPECT_EQ(x, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Terms, TermHarness, ::testing::ValuesIn(term_cases), case_name);

TEST(TermHarnessRows, CoversEveryBuiltTerm) {
    for (const term_routines* t = term_index_begin(); t != term_index_end(); ++t) {
        bool found = false;
        for (const term_case& c : term_cases) found = found || std::string(c.word) == t->word;
        EXPECT_TRUE(found) << t->word << " has no row in term_cases";
    }
}

}  // namespace
