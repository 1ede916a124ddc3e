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
//     record whose atoms are all inactive adds nothing),
//   - whether it pulls towards fixed points in space (tethers), so that its
//     forces need not add up to zero; leave it out otherwise,
//   - optionally: the coordinates it acts on ("xyz" by default, "xyzw" or
//     "w" for the four-dimensional terms), how its analysis energy over all
//     atoms relates to its energy (1 by default; 2 when each pair is counted
//     from both atoms; 0 when the analysis sums another energy), and
//     whether it moves the atoms only for lambda > 0 (its slopes at lambda 0
//     are then taken forward).
// Each property below then runs for the new row where it applies: the
// properties of every term over all rows, the others only over the rows whose
// flags call for them (records, the active rule, no anchor, an analysis of
// the term's own energy), so no case runs only to be skipped.
// CoversEveryBuiltTerm fails while a family of the term index has no row.
#include "host/temp_file.h"
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "terms/abc.h"
#include "terms/angles.h"
#include "terms/anonbon.h"
#include "terms/bonds.h"
#include "terms/hybrid.h"
#include "terms/morse.h"
#include "terms/noel.h"
#include "terms/restrain.h"
#include "terms/tether.h"
#include "terms/torsions.h"
#include "terms/term_index.h"
#include "tests/support/test_host.h"

namespace {

struct term_case {
    const char* name;      // test name
    const char* word;      // `use` word
    const char* atoms;     // atom statements of the model
    const char* settings;  // variables the term reads
    const char* records;   // the family's statements
    void (*dump)(FILE*);   // writes the family's records; null: no records
    bool active_rule;
    bool anchored = false;  // true: the net force is not zero
    const char* axes = "xyz";
    float analysis_factor = 1.0f;
    bool forward_only = false;
};

// Three atoms off every bond's length; the third bond closes the triangle.
constexpr const char* three_atoms =
    "atom 0 0 0 1 m.a 0 0 0 12; atom 1.3 0.2 -0.1 2 m.b 0 0 0 12; atom 1.9 1.1 0.4 3 m.c 0 0 0 12;";
constexpr const char* three_bonds = "bond 1 2 1.0 300; bond 2 3 1.5 250; bond 3 1 2.0 100;";
constexpr const char* three_tethers =
    "tether 1 20 0.5 -0.3 0.2; tether 2 15 1.0 0.5 0.3; tether 3 10 2.5 0.7 0.1;";
constexpr const char* three_morse = "morse 1 2 1.0 60 2.0; morse 2 3 1.5 40 1.5; morse 3 1 2.0 30 1.2;";
constexpr const char* three_restraints = "restrain 1 2 1.0 30; restrain 3 2 1.5 25; restrain 1 3 2.6 10;";

// Four charged atoms with van der Waals coefficients, 1.5 to 4 A apart.
constexpr const char* four_charged =
    "atom 0 0 0 1 n.a 0.4 20 600 12; atom 1.6 0.3 -0.2 2 n.b -0.3 25 700 12;"
    "atom 0.5 2.1 0.6 3 n.c 0.2 15 500 12; atom 2.4 1.8 -1.9 4 n.d -0.3 22 650 12;";
// Four like-charged atoms, three pairs 0.79 to 0.82 A apart and the others 1.1
// to 1.8 A: the pair terms take every distance as it is, below 1 A too.
constexpr const char* four_close =
    "atom 0 0 0 1 c.a 0.4 1.2 1.5 12; atom 0.8 0.1 -0.05 2 c.b 0.3 1.0 1.2 12;"
    "atom 0.3 0.7 0.2 3 c.c 0.2 0.8 1.1 12; atom 1.4 0.9 -0.6 4 c.d 0.3 1.1 1.4 12;";
// The same four atoms, every pair repelling (the hard-shell term keeps only
// those, and a pair that changes sides makes the energy jump).
constexpr const char* four_repelling =
    "atom 0 0 0 1 h.a 0.4 5 600 12; atom 1.6 0.3 -0.2 2 h.b 0.3 6 700 12;"
    "atom 0.5 2.1 0.6 3 h.c 0.2 4 500 12; atom 2.4 1.8 -1.9 4 h.d 0.3 5 650 12;";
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

// Three bonds of a chain, the middle one shared by two angle-bond records,
// with a second record on the first angle.
constexpr const char* abc_records =
    "bond 1 2 1.2 300; bond 2 3 1.3 250; bond 3 4 1.4 200; abc 1 2 3 100 20 0.05 30 20;"
    "abc 2 3 4 110 -15 0.04 25 35; abc 3 2 1 95 30 -0.03 10 15;";
// The term's records are the bonds and the angle-bond records.
void dump_abc_model(FILE* where) {
    dump_bonds(where);
    dump_abcs(where);
}

// Bounds violated from below and from above, one in each atom order.
constexpr const char* three_noels =
    "noel 1 2 2.0 0.2 0.3 20 10; noel 3 2 0.5 0.1 0.2 5 15; noel 1 3 3.0 0.5 0.2 8 12;";

const term_case term_cases[] = {
    // The analysis of the non-bonded terms is an undamped direct sum that
    // counts each pair from both of its atoms.
    {"nonbon_cutoff", "nonbon", four_charged, "setf cutoff 8;", "", nullptr, false, false, "xyz", 0.0f},
    {"nonbon_taylor", "nonbon", four_charged, "setf cutoff 0; setf mxcut 6;", "", nullptr, false, false, "xyz",
     2.0f},
    {"shadow", "shadow", four_charged, "setf mxcut 6; init4d 0.6;", "", nullptr, false, false, "xyzw"},
    {"debye", "debye", four_charged, "setf mxcut 6; setf rdebye 2;", "", nullptr, false},
    {"fourd", "fourd", four_charged, "setf kfourd 50; init4d 0.6;", "", nullptr, false, true, "w"},
    {"screen", "screen", four_charged, "setf cutoff 0; setf mxcut 6;", "", nullptr, false, false, "xyz", 2.0f},
    // The Taylor-style terms with pairs closer than 1 A, all in the close
    // lists (mxcut 6), then all far pairs handed to the expansion (mxcut
    // 0.5, rebuilt on every call) and, for nonbon, to the cell method's
    // direct pairs (mmbox 10: one cell). The analysis of screen sums the
    // screened energy of every pair, which the far field does not screen;
    // the four-dimensional w values differ by at most 0.1.
    {"nonbon_close_near", "nonbon", four_close, "setf cutoff 0; setf mxcut 6;", "", nullptr, false, false, "xyz",
     2.0f},
    {"nonbon_close_far", "nonbon", four_close, "setf cutoff 0; setf mxcut 0.5; setf mxdq -1;", "", nullptr, false,
     false, "xyz", 2.0f},
    {"nonbon_close_cells", "nonbon", four_close, "setf cutoff 0; setf mxcut 0.5; setf mxdq -1; setf mmbox 10;",
     "", nullptr, false, false, "xyz", 2.0f},
    {"debye_close_near", "debye", four_close, "setf mxcut 6; setf rdebye 2;", "", nullptr, false},
    {"debye_close_far", "debye", four_close, "setf mxcut 0.5; setf mxdq -1; setf rdebye 2;", "", nullptr, false},
    {"screen_close_near", "screen", four_close, "setf mxcut 6;", "", nullptr, false, false, "xyz", 2.0f},
    {"screen_close_far", "screen", four_close, "setf mxcut 0.5; setf mxdq -1;", "", nullptr, false, false, "xyz",
     0.0f},
    {"shadow_close_near", "shadow", four_close, "setf mxcut 6; init4d 0.05;", "", nullptr, false, false, "xyzw"},
    {"shadow_close_far", "shadow", four_close, "setf mxcut 0.5; setf mxdq -1; init4d 0.05;", "", nullptr, false,
     false, "xyzw"},
    {"periodic", "periodic", four_charged, "setf acell 10; setf bcell 11; setf ccell 12;", "", nullptr, false},
    {"bond", "bond", three_atoms, "", three_bonds, dump_bonds, true},
    {"mmbond", "mmbond", three_atoms, "", three_bonds, dump_bonds, true},
    {"hobond", "hobond", three_atoms, "setf lambda 0.3;", three_bonds, dump_bonds, true},
    {"tether", "tether", three_atoms, "", three_tethers, dump_tethers, true, true},
    {"restrain", "restrain", three_atoms, "", three_restraints, dump_restrains, false},
    {"morse", "morse", three_atoms, "", three_morse, dump_morse, true},
    {"angle", "angle", four_atoms, "", two_angles, dump_angles, true},
    {"abc", "abc", four_atoms, "", abc_records, dump_abc_model, true},
    {"mmangle", "mmangle", four_atoms, "", two_angles, dump_angles, true},
    {"hoangle", "hoangle", four_atoms, "setf lambda 0.3;", two_angles, dump_angles, true},
    {"cangle", "cangle", four_atoms, "", cosine_angles, dump_angles, true},
    {"torsion", "torsion", four_atoms, "", two_torsions, dump_torsions, true},
    {"hybrid", "hybrid", plane_atoms, "", two_planes, dump_hybrids, true},
    {"hard", "hard", four_repelling, "", "", nullptr, false, false, "xyz", 1.0f, true},
    {"noel", "noel", three_atoms, "", three_noels, dump_noels, true},
    {"honoel", "honoel", three_atoms, "setf lambda 0.3;", three_noels, dump_noels, true},
};

void PrintTo(const term_case& c, std::ostream* os) { *os << c.name; }

// The rows a property applies to, in table order.
std::vector<term_case> rows_where(bool (*applies)(const term_case&)) {
    std::vector<term_case> rows;
    for (const term_case& c : term_cases)
        if (applies(c)) rows.push_back(c);
    return rows;
}

// Forces add up to zero unless the term pulls towards fixed points.
bool unanchored(const term_case& c) { return !c.anchored; }
// The term index gives the term an analysis routine, and that routine sums
// the term's own energy. A word missing from the index keeps its row, so that
// the fixture reports it.
bool analysed(const term_case& c) {
    const term_routines* t = find_term(c.word);
    return c.analysis_factor != 0.0f && (!t || t->a);
}
bool has_records(const term_case& c) { return c.dump != nullptr; }
bool follows_active_rule(const term_case& c) { return c.active_rule; }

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

// Vectors hold four components per atom: x, y, z, w.
constexpr size_t AXES = 4;

// Whether the term of the running case acts on component k of such a vector.
bool acts_on(size_t k) {
    const char* axes = ::testing::TestWithParam<term_case>::GetParam().axes;
    return std::string(axes).find("xyzw"[k % AXES]) != std::string::npos;
}

void set_direction(const std::vector<float>& d) {
    size_t k = 0;
    for (orvaATOM* a : all_atoms()) {
        a->dx = d[k++];
        a->dy = d[k++];
        a->dz = d[k++];
        a->dw = d[k++];
    }
}

// A direction along the coordinates the term acts on.
std::vector<float> random_direction(lcg& r) {
    std::vector<float> d(AXES * all_atoms().size());
    for (size_t k = 0; k < d.size(); k++) d[k] = acts_on(k) ? r.next() : 0.0f;
    return d;
}

// Minus the gradient: fx, fy, fz, fw of every atom in list order.
std::vector<float> force_vector() {
    std::vector<float> f;
    for (orvaATOM* a : all_atoms()) f.insert(f.end(), {a->fx, a->fy, a->fz, a->fw});
    return f;
}

std::string dump_text(void (*dump)(FILE*)) {
    FILE* f = orva_tmpfile();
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
        if (GetParam().forward_only && lambda - h <= 0.0)
            return (-3.0 * energy(lambda) + 4.0 * energy(lambda + h) - energy(lambda + 2.0 * h)) / (2.0 * h);
        return (static_cast<double>(energy(lambda + h)) - energy(lambda - h)) / (2.0 * h);
    }
};

// The properties that hold for only some rows, each fixture instantiated over
// the rows its filter above keeps.
class UnanchoredTerms : public TermHarness {};
class AnalysedTerms : public TermHarness {};
class RecordTerms : public TermHarness {};
class ActiveRuleTerms : public TermHarness {};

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
            if (GetParam().forward_only && lambda < 0.0) continue;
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
    const size_t n = AXES * all_atoms().size();
    std::vector<float> d(n, 0.0f);
    set_direction(d);
    const std::vector<float> f = forces(0.0);
    double scale = 0.0;
    for (float x : f) scale = std::max(scale, static_cast<double>(std::fabs(x)));
    for (size_t k = 0; k < n; k++) {
        if (!acts_on(k)) continue;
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
        a->fw = r.next();
        before.insert(before.end(), {a->fx, a->fy, a->fz, a->fw});
    }
    t->f(0.05);
    const std::vector<float> after = force_vector();
    for (size_t k = 0; k < f.size(); k++) EXPECT_NEAR(after[k], before[k] + f[k], 1e-4 * std::fabs(f[k]) + 1e-5);
}

TEST_P(UnanchoredTerms, NetForceIsZero) {
    const std::vector<float> f = forces(0.0);
    for (size_t axis = 0; axis < AXES; axis++) {
        double sum = 0.0, size = 0.0;
        for (size_t k = axis; k < f.size(); k += AXES) {
            sum += f[k];
            size += std::fabs(f[k]);
        }
        EXPECT_NEAR(sum, 0.0, 1e-5 * size + 1e-6) << "axis " << axis;
    }
}

TEST_P(AnalysedTerms, AnalysisEnergyEqualsTheEnergyOverTheWholeRange) {
    ASSERT_NE(t->a, nullptr);
    lcg r;
    set_direction(random_direction(r));
    for (double lambda : {0.0, 0.1}) {
        FILE* out = orva_tmpfile();
        float v = 0.0f;
        EXPECT_EQ(t->a(&v, lambda, INT_MIN, INT_MAX, out), 1);
        EXPECT_GT(std::ftell(out), 0) << "no line printed";
        std::fclose(out);
        const float e = GetParam().analysis_factor * energy(lambda);
        EXPECT_NEAR(v, e, 1e-6 * std::fabs(e)) << "lambda " << lambda;
    }
}

TEST_P(RecordTerms, DumpReadBackGivesTheSameRecords) {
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

TEST_P(RecordTerms, EmptyListAddsNothing) {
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
                atoms[k]->w = atoms[i]->w;
            }
            EXPECT_TRUE(std::isfinite(energy(0.0))) << i << " " << j;
            for (float x : forces(0.0)) EXPECT_TRUE(std::isfinite(x)) << i << " " << j;
        }
    }
}

TEST_P(ActiveRuleTerms, InactiveAtomsGetNoForce) {
    const size_t n = all_atoms().size();
    for (size_t i = 0; i < n; i++) {
        build();
        all_atoms()[i]->active = 0;
        const std::vector<float> f = forces(0.0);
        for (size_t k = AXES * i; k < AXES * i + AXES; k++) EXPECT_EQ(f[k], 0.0f) << "atom " << i;
    }
    build();
    for (orvaATOM* a : all_atoms()) a->active = 0;
    EXPECT_EQ(energy(0.0), 0.0f);
    for (float x : forces(0.0)) EXPECT_EQ(x, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Terms, TermHarness, ::testing::ValuesIn(term_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Terms, UnanchoredTerms, ::testing::ValuesIn(rows_where(unanchored)), case_name);
INSTANTIATE_TEST_SUITE_P(Terms, AnalysedTerms, ::testing::ValuesIn(rows_where(analysed)), case_name);
INSTANTIATE_TEST_SUITE_P(Terms, RecordTerms, ::testing::ValuesIn(rows_where(has_records)), case_name);
INSTANTIATE_TEST_SUITE_P(Terms, ActiveRuleTerms, ::testing::ValuesIn(rows_where(follows_active_rule)), case_name);

TEST(TermHarnessRows, CoversEveryBuiltTerm) {
    for (const term_routines* t = term_index_begin(); t != term_index_end(); ++t) {
        bool found = false;
        for (const term_case& c : term_cases) found = found || std::string(c.word) == t->word;
        EXPECT_TRUE(found) << t->word << " has no row in term_cases";
    }
}

}  // namespace
