// The periodic box term on the water droplets in their own periodic boxes
// and on small models, on every vector path: its energy and forces lie
// within the bounds of the double-precision sums over the pairs the term's
// single-precision choice of pairs and images finds, the pairs at the very
// edges of the box are those of that choice, and every bit is the same at
// every thread count, NaNs included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "core/variable.h"
#include "terms/angles.h"
#include "terms/bonds.h"
#include "terms/nonbon_pairs.h"
#include "terms/periodic.h"
#include "bench/bit_hash.h"
#include "tests/support/paths_threads.h"
#include "tests/support/test_host.h"
#include "tests/support/water_droplet.h"
#include "tests/terms/nonbon_oracle.h"

namespace {
using nonbon_oracle::cell_box;
using nonbon_oracle::vec3;

void set_box(const cell_box& b) {
    set_f_variable("acell", b.L[0]);
    set_f_variable("bcell", b.L[1]);
    set_f_variable("ccell", b.L[2]);
    set_f_variable("cutoff", b.cutoff);
}

// A droplet with each molecule's two bonds and its angle, in the periodic
// box of its file, directions d of up to 0.5 A per axis.
cell_box load(const char* file) {
    const std::vector<water::site> sites = droplet_sites(file);
    EXPECT_FALSE(sites.empty()) << file;
    load_water(sites);
    for (std::size_t k = 0; k + 2 < sites.size(); k += 3) {
        const int o = static_cast<int>(k + 1);
        bond(o, o + 1, 0.9572, 450);
        bond(o, o + 2, 0.9572, 450);
        angle(o + 1, o, o + 2, 55, 104.52);
    }
    nonbon_oracle::random_directions(0.5, 11);
    float L[3] = {0, 0, 0};
    std::FILE* f = std::fopen((std::string(ORVA_WATER_DIR) + "/" + file).c_str(), "r");
    EXPECT_NE(f, nullptr);
    if (f) {
        char line[256];
        EXPECT_NE(std::fgets(line, sizeof line, f), nullptr);
        EXPECT_EQ(std::fscanf(f, " box %f %f %f", &L[0], &L[1], &L[2]), 3);
        std::fclose(f);
    }
    return {{L[0], L[1], L[2]}, 9.0f};
}

using result = nonbon_oracle::term_result;
// The term in the box b at lambda.
result evaluate(const cell_box& b, double lambda) {
    set_box(b);
    return nonbon_oracle::run_term(v_periodic, f_periodic, lambda);
}

nonbon_oracle::deviation deviation(const cell_box& b, double lambda, const result& got) {
    return nonbon_oracle::deviation_from(nonbon_oracle::periodic_sums(b, lambda), got.energy, got.force);
}

// A small model in the box b: the molecules of the 3,000-atom droplet whose
// oxygen lies at least 1.5 A inside the box's faces (so that atoms meeting
// across a face stay about an angstrom apart), with their bonds and angles
// and directions; with `moved`, the atoms moved by up to three whole cells
// along each axis.
void small_model(const cell_box& b, bool moved) {
    const std::vector<water::site> all = droplet_sites("w3k_eq.xyzv");
    std::vector<water::site> kept;
    for (std::size_t k = 0; k + 2 < all.size(); k += 3) {
        const water::site& o = all[k];
        bool inside = true;
        const double c[3] = {o.x, o.y, o.z};
        for (int a = 0; a < 3; a++) inside = inside && c[a] >= 1.5 && c[a] < b.L[a] - 1.5;
        if (inside)
            kept.insert(kept.end(), all.begin() + static_cast<long>(k), all.begin() + static_cast<long>(k) + 3);
    }
    load_water(kept);
    for (std::size_t k = 0; k + 2 < kept.size(); k += 3) {
        const int o = static_cast<int>(k + 1);
        bond(o, o + 1, 0.9572, 450);
        bond(o, o + 2, 0.9572, 450);
        angle(o + 1, o, o + 2, 55, 104.52);
    }
    int k = 0;
    for (orvaATOM* a : all_atoms()) {
        if (moved) {
            a->x += b.L[0] * static_cast<float>(k % 5 - 2);
            a->y += b.L[1] * static_cast<float>(k % 3 - 1);
            a->z += b.L[2] * static_cast<float>(k % 7 - 3);
        }
        k++;
    }
    nonbon_oracle::random_directions(0.3, 7);
}

using PeriodicPaths = VectorPathTest;
INSTANTIATE_TEST_SUITE_P(Paths, PeriodicPaths, VECTOR_PATH_NAMES);

TEST_P(PeriodicPaths, DropletsLieWithinTheBoundsOfTheDoubleSums) {
    struct row {
        const char* file;
        float cutoff;
        double lambda;
    };
    // Cutoff 9 walks the grid; 16 reaches half the smaller box and 0 is no
    // cutoff, both the plain walk of every pair.
    for (const row& r : {row{"w3k_eq.xyzv", 9, 0}, row{"w3k_eq.xyzv", 9, 0.3}, row{"w3k_eq.xyzv", 16, 0.3},
                         row{"w3k_eq.xyzv", 0, 0}, row{"w30k_eq.xyzv", 9, 0}, row{"w30k_eq.xyzv", 9, 0.3}}) {
        cell_box b = load(r.file);
        b.cutoff = r.cutoff;
        const result got = evaluate(b, r.lambda);
        const nonbon_oracle::deviation d = deviation(b, r.lambda, got);
        const std::string where = std::string(r.file) + " cutoff " + std::to_string(r.cutoff) + " lambda " +
                                  std::to_string(r.lambda);
        nonbon_oracle::expect_within_bounds(d, where);
        std::printf("[ bounds   ] %s, %s: energy %.2e, force %.2e of the RMS force\n", GetParam(), where.c_str(),
                    d.energy, d.force);
    }
}

// Small models: in the grid and in the plain walk, atoms out of the box by
// up to two cells, an atom far out (more than four cells), an atom with
// more than ten bond partners, and a box whose cutoff reaches half of one
// cell length only.
TEST_P(PeriodicPaths, SmallModelsLieWithinTheBoundsOfTheDoubleSums) {
    struct row {
        const char* name;
        cell_box b;
        bool moved;
        void (*extra)();
    };
    const row rows[] = {
        {"grid", {{16, 16, 16}, 6}, false, nullptr},
        {"grid, atoms out by up to three cells", {{16, 15, 14}, 6}, true, nullptr},
        {"plain walk", {{12, 12, 12}, 6}, false, nullptr},
        {"no cutoff", {{12, 13, 14}, 0}, true, nullptr},
        {"half of one cell", {{18, 14, 18}, 7}, false, nullptr},
        // An oxygen 40 cells out: its pairs are taken one by one.
        {"far atom", {{16, 16, 16}, 7}, false, [] { a_m_serial(7)->y += 640.0f; }},
        {"eleven partners",
         {{16, 16, 16}, 7},
         false,
         [] {
             for (int s = 20; s < 32; s++) bond(10, s, 1.5, 100);
         }},
    };
    for (const row& r : rows) {
        small_model(r.b, r.moved);
        if (r.extra) r.extra();
        for (const double lambda : {0.0, 0.1}) {
            const result got = evaluate(r.b, lambda);
            const nonbon_oracle::deviation d = deviation(r.b, lambda, got);
            nonbon_oracle::expect_within_bounds(d, r.name, " lambda ", lambda);
            std::printf("%s %g: n %d E %.9g dev %.3g %.3g\n", r.name, lambda, a_number(), got.energy, d.energy,
                        d.force);
        }
    }
}

// Pairs at the edges of the box and at half a cell: an ordinary pair whose
// stepped difference is exactly the cutoff counts, one a float step beyond
// does not; at half a cell the image is the one the stepping ends at.
TEST_P(PeriodicPaths, PairsAtTheEdgesAreThoseOfTheDefinition) {
    struct row {
        const char* name;
        float x1, x2;  // along x; y and z 0
        cell_box b;
    };
    const float beyond = std::nextafter(31.0f - 9.0f + 0.5f, 0.0f);
    const row rows[] = {
        {"at the cutoff, straight", 0.5f, 9.5f, {{31, 31, 31}, 9}},
        {"at the cutoff, across the face", 0.5f, 22.5f, {{31, 31, 31}, 9}},
        {"beyond the cutoff, across the face", 0.5f, beyond, {{31, 31, 31}, 9}},
        {"at half a cell", 1.0f, 8.5f, {{15, 15, 15}, 8}},
        {"at half a cell, the other way", 8.5f, 1.0f, {{15, 15, 15}, 8}},
        {"at half a cell, no cutoff", 0.25f, 7.75f, {{15, 15, 15}, 0}},
    };
    for (const row& r : rows) {
        test_host::reset();
        char model[200];
        std::snprintf(model, sizeof model, "atom %.9g 0 0 1 e.a 1 10 100 1; atom %.9g 0 0 2 e.b -1 10 100 1;",
                      static_cast<double>(r.x1), static_cast<double>(r.x2));
        test_host::run(model);
        const result got = evaluate(r.b, 0.0);
        const nonbon_oracle::sums o = nonbon_oracle::periodic_sums(r.b, 0.0);
        EXPECT_NEAR(got.energy, o.energy, 1e-6 * std::fabs(o.energy)) << r.name;
        EXPECT_NEAR(got.force[1].x, o.force[1].x, 1e-6 * std::fabs(o.force[1].x) + 1e-9) << r.name;
    }
}

// A run of calls along directions that carry the whole model (1, 0.5, -0.25)
// and each atom by up to 0.05 A an axis more, each step moving the atoms
// less or more than a kept list allows, across the faces of the cell: every
// call lies within the bounds of the double sums at its own positions.
TEST_P(PeriodicPaths, EachCallOfARunLiesWithinTheBoundsOfItsOwnPositions) {
    const cell_box b = load("w3k_eq.xyzv");
    nonbon_oracle::random_directions(0.05, 5);
    for (orvaATOM* a : all_atoms()) {
        a->dx += 1.0f;
        a->dy += 0.5f;
        a->dz -= 0.25f;
    }
    for (const double lambda : {0.0, 0.1, 0.3, 0.45, 0.6, 0.65, 2.0, 2.2, 0.0}) {
        const result got = evaluate(b, lambda);
        const nonbon_oracle::deviation d = deviation(b, lambda, got);
        nonbon_oracle::expect_within_bounds(d, "lambda ", lambda);
    }
}

// Pairs that reach an edge of the box after the call before: each pair is
// first evaluated with its second atom beyond the cutoff (a quarter of an
// angstrom, or an angstrom and a half), then moved along its direction to
// the edge, where it counts as the definition counts it.
TEST_P(PeriodicPaths, PairsThatReachAnEdgeAfterTheCallBeforeAreThoseOfTheDefinition) {
    struct row {
        const char* name;
        float x1, x2;  // the second atom's place at the edge, along x; y and z 0
        float away;    // how far out it starts (its direction: back to the edge)
        bool counts;
    };
    const float beyond = std::nextafter(31.0f - 9.0f + 0.5f, 0.0f);
    const row rows[] = {
        {"at the cutoff, straight", 0.5f, 9.5f, 0.25f, true},
        {"at the cutoff, across the face", 0.5f, 22.5f, -0.25f, true},
        {"beyond the cutoff, across the face", 0.5f, beyond, -0.25f, false},
        {"at the cutoff from afar", 0.5f, 9.5f, 1.5f, true},
        {"inside from afar, across the face", 0.5f, 23.0f, -1.5f, true},
    };
    const cell_box b{{31, 31, 31}, 9};
    for (const row& r : rows) {
        test_host::reset();
        char model[200];
        std::snprintf(model, sizeof model, "atom %.9g 0 0 1 e.a 1 10 100 1; atom %.9g 0 0 2 e.b -1 10 100 1;",
                      static_cast<double>(r.x1), static_cast<double>(r.x2 + r.away));
        test_host::run(model);
        a_m_serial(2)->dx = -1.0f;
        EXPECT_EQ(evaluate(b, 0.0).energy, 0.0f) << r.name;
        const double lambda = r.away;
        // (The second atom's trial position, formed in float.)
        const result got = evaluate(b, lambda);
        const nonbon_oracle::sums o = nonbon_oracle::periodic_sums(b, lambda);
        EXPECT_EQ(o.energy != 0.0, r.counts) << r.name;
        EXPECT_NEAR(got.energy, o.energy, 1e-6 * std::fabs(o.energy)) << r.name;
        EXPECT_NEAR(got.force[1].x, o.force[1].x, 1e-6 * std::fabs(o.force[1].x) + 1e-9) << r.name;
    }
}

// What each call reads afresh: a charge, the bond and angle records (a bond
// or an angle between atoms of one box turns their pair special), the cell,
// the cutoff, and an atom defined since the call before.
TEST_P(PeriodicPaths, ChangesBetweenCallsAreSeen) {
    struct row {
        const char* name;
        void (*change)(cell_box& b);
    };
    const row rows[] = {
        {"a charge", [](cell_box&) { a_m_serial(100)->q = 0.9f; }},
        {"a bond", [](cell_box&) { bond(1, 4, 1.5, 100); }},
        {"an angle", [](cell_box&) { angle(7, 4, 1, 50, 100); }},
        {"the cell", [](cell_box& b) { b.L[0] = 31.5f; }},
        {"the cutoff", [](cell_box& b) { b.cutoff = 8.5f; }},
        {"an atom", [](cell_box&) { test_host::run("atom 15 15 15 5000 x.q 0.05 0 0 1;"); }},
    };
    for (const row& r : rows) {
        cell_box b = load("w3k_eq.xyzv");
        const result before = evaluate(b, 0.0);
        r.change(b);
        const result got = evaluate(b, 0.0);
        const nonbon_oracle::deviation d = deviation(b, 0.0, got);
        EXPECT_NE(got.energy, before.energy) << r.name;
        nonbon_oracle::expect_within_bounds(d, r.name);
    }
}

// A run of calls that keep the list and build it again, from the same
// start, gives the same bits at every thread count.
TEST_P(PeriodicPaths, RunsOfCallsGiveTheSameBitsAtEveryThreadCount) {
    const cell_box b = load("w3k_eq.xyzv");
    std::uint64_t first = 0;
    for (int threads : {1, 2, 3, all_threads()}) {
        set_threads(threads);
        bit_hash h;
        // (Lambda 8 moves every atom far from where the run ends.)
        for (const double lambda : {8.0, 0.0, 0.2, 0.5, 1.5, 1.6}) {
            const result got = evaluate(b, lambda);
            h.add(static_cast<std::uint32_t>(got.hash));
            h.add(static_cast<std::uint32_t>(got.hash >> 32));
        }
        if (threads == 1) first = h.h;
        EXPECT_EQ(h.h, first) << threads << " threads";
    }
}

TEST_P(PeriodicPaths, EveryThreadCountGivesTheSameBits) {
    struct row {
        const char* name;
        void (*make)(cell_box& b);
    };
    const row rows[] = {
        {"w3k", [](cell_box& b) { b = load("w3k_eq.xyzv"); }},
        {"w30k", [](cell_box& b) { b = load("w30k_eq.xyzv"); }},
        {"w3k, no cutoff",
         [](cell_box& b) {
             b = load("w3k_eq.xyzv");
             b.cutoff = 0;
         }},
        {"small, far atom",
         [](cell_box& b) {
             b = {{16, 16, 16}, 7};
             small_model(b, true);
             a_m_serial(1)->z = -300.0f;
         }},
    };
    for (const row& r : rows) {
        cell_box b{};
        r.make(b);
        std::uint64_t first = 0;
        for (int threads : {1, 2, 3, all_threads()}) {
            set_threads(threads);
            const result got = evaluate(b, 0.3);
            if (threads == 1) first = got.hash;
            EXPECT_EQ(got.hash, first) << r.name << ", " << threads << " threads";
        }
    }
}

// A model blown up to NaN gives the same bits, and the same printed energy,
// at every thread count: an atom lost to NaN on every axis (its own pair
// counts), a charge of NaN among the clusters, and an atom sent to infinity.
TEST_P(PeriodicPaths, NotANumberIsTheSameAtEveryThreadCount) {
    const cell_box b = load("w3k_eq.xyzv");
    orvaATOM* lost = a_m_serial(40);
    lost->x = lost->y = lost->z = NAN;
    a_m_serial(700)->q = NAN;
    a_m_serial(1000)->dy = INFINITY;
    nonbon_oracle::expect_nan_alike([&] { return evaluate(b, 0.3); }, "periodic energy");
}

// Forces too large for the fixed point (two oxygens pushed 0.8 A apart):
// the call is summed again in float, with the same bits at every thread
// count, within the bounds.
TEST_P(PeriodicPaths, ForcesBeyondTheFixedPointAreTheSameAtEveryThreadCount) {
    const cell_box b = load("w3k_eq.xyzv");
    orvaATOM* a = a_m_serial(1);
    orvaATOM* c = a_m_serial(4);
    c->x = a->x + 0.8f;
    c->y = a->y;
    c->z = a->z;
    const nonbon_oracle::sums o = nonbon_oracle::periodic_sums(b, 0.0);
    nonbon_oracle::expect_alike_within([&] { return evaluate(b, 0.0); }, o, 1e-5);
}

}  // namespace
