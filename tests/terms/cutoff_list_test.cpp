// The cutoff term on the water droplets, on every vector path: its list
// holds exactly the pairs a search over every pair finds, its energy and
// forces lie within the bounds of the double-precision sums over those
// pairs, and every bit is the same at every thread count, NaNs included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/atoms.h"
#include "core/tailor.h"
#include "core/variable.h"
#include "terms/nonbon_pairs.h"
#include "bench/bit_hash.h"
#include "tests/support/paths_threads.h"
#include "tests/support/test_host.h"
#include "tests/support/water_droplet.h"
#include "tests/terms/nonbon_oracle.h"

namespace {
using nonbon_oracle::vec3;

// A droplet with its molecules' pairs excluded, except the first
// molecule's O-H1 pair, so that the first two list positions hold a pair
// inside the cutoff; directions d of up to 0.5 A per axis.
void load(const char* file) {
    std::vector<water::site> sites = droplet_sites(file);
    ASSERT_FALSE(sites.empty()) << file;
    load_water(sites);
    orvaATOM* o = a_m_serial(1);
    orvaATOM* h = a_m_serial(2);
    for (orvaATOM* a : {o, h}) {
        const orvaATOM* other = a == o ? h : o;
        int keep = 0;
        for (int k = 0; k < a->dontuse; k++)
            if (a->excluded[k] != other->index) {
                a->excluded[keep] = a->excluded[k];
                a->exkind[keep++] = a->exkind[k];
            }
        a->dontuse = keep;
    }
    nonbon_oracle::random_directions(0.5, 11);
}

std::vector<std::pair<int, int>> listed_pairs(double cutoff) {
    orvaATOM** list = nullptr;
    int size = 0;
    EXPECT_EQ(uselist(&list, &size, cutoff), 1);
    return nonbon_oracle::list_pairs(list, size);
}

using result = nonbon_oracle::term_result;
// A fresh list at `cutoff`, then the term at lambda.
result evaluate(double cutoff, double lambda) {
    nonbon_pairs_reset();
    set_f_variable("cutoff", cutoff);
    return nonbon_oracle::run_term(u_v_nonbon, u_f_nonbon, lambda);
}

class CutoffPaths : public VectorPathTest {
protected:
    void TearDown() override {
        VectorPathTest::TearDown();
        nonbon_pairs_reset();
    }
};
INSTANTIATE_TEST_SUITE_P(Paths, CutoffPaths, VECTOR_PATH_NAMES);

TEST_P(CutoffPaths, DropletsLieWithinTheBoundsOfTheDoubleSums) {
    struct row {
        const char* file;
        double cutoff, lambda;
    };
    for (const row& r : {row{"w3k_eq.xyzv", 9, 0}, row{"w3k_eq.xyzv", 9, 0.3}, row{"w3k_eq.xyzv", 12, 0.3},
                         row{"w30k_eq.xyzv", 9, 0}, row{"w30k_eq.xyzv", 9, 0.3}}) {
        load(r.file);
        set_i_variable("nbdeep", 400);
        nonbon_pairs_reset();
        const auto pairs = listed_pairs(r.cutoff);
        const nonbon_oracle::sums o = nonbon_oracle::cutoff_on_pairs(pairs, r.cutoff, r.lambda);
        const result got = evaluate(r.cutoff, r.lambda);
        const nonbon_oracle::deviation d = nonbon_oracle::deviation_from(o, got.energy, got.force);
        const std::string where = std::string(r.file) + " cutoff " + std::to_string(r.cutoff) + " lambda " +
                                  std::to_string(r.lambda);
        nonbon_oracle::expect_within_bounds(d, where);
        std::printf("[ bounds   ] %s, %s: energy %.2e, force %.2e of the RMS force\n", GetParam(), where.c_str(),
                    d.energy, d.force);
    }
}

TEST_P(CutoffPaths, EveryThreadCountGivesTheSameBits) {
    for (const char* file : {"w3k_eq.xyzv", "w30k_eq.xyzv"}) {
        load(file);
        set_i_variable("nbdeep", 400);
        const auto pairs = listed_pairs(9.0);
        const nonbon_oracle::sums o = nonbon_oracle::cutoff_on_pairs(pairs, 9.0, 0.3);
        std::uint64_t first = 0;
        for (int threads : {1, 2, 3, all_threads()}) {
            set_threads(threads);
            const result got = evaluate(9.0, 0.3);
            if (threads == 1) first = got.hash;
            EXPECT_EQ(got.hash, first) << file << ", " << threads << " threads";
            // Every pair counted whatever the split, the first one too.
            const nonbon_oracle::deviation d = nonbon_oracle::deviation_from(o, got.energy, got.force);
            EXPECT_LE(d.force, 1e-5) << file << ", " << threads << " threads";
        }
    }
}

// The droplets' lists are the pairs the plain test finds over every pair of
// atoms (the 30,000-atom droplet holds a pair at r^2 = 81 exactly in float).
TEST_P(CutoffPaths, ListHoldsThePairsOfASearchOverEveryPair) {
    struct row {
        const char* file;
        double cutoff;
    };
    for (const row& r : {row{"w3k_eq.xyzv", 2.5}, row{"w3k_eq.xyzv", 9.0}, row{"w30k_eq.xyzv", 9.0}}) {
        load(r.file);
        set_i_variable("nbdeep", 400);
        const std::vector<orvaATOM*> v = nonbon_oracle::atoms();
        nonbon_pairs_reset();
        std::vector<std::pair<int, int>> got = listed_pairs(r.cutoff);
        std::vector<std::pair<int, int>> want;
        const float c = static_cast<float>(r.cutoff), c2 = c * c;
        std::vector<float> x, y, z;
        for (const orvaATOM* a : v) {
            x.push_back(a->x);
            y.push_back(a->y);
            z.push_back(a->z);
        }
        int at_cutoff = 0;
        for (std::size_t i = 1; i < v.size(); i++)
            for (std::size_t j = 0; j < i; j++) {
                const float dx = x[j] - x[i], dy = y[j] - y[i], dz = z[j] - z[i];
                if (dx > c || dx < -c || dy > c || dy < -c || dz > c || dz < -c) continue;
                const float d2 = dx * dx + dy * dy + dz * dz;
                if (d2 > c2) continue;
                if (nonbon_oracle::excluded(v[i], v[j])) continue;
                at_cutoff += d2 == c2;
                want.push_back({static_cast<int>(i), static_cast<int>(j)});
            }
        // The first difference, if any (the lists hold millions of pairs).
        const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
        EXPECT_TRUE(diff.first == got.end() && diff.second == want.end())
            << r.file << " cutoff " << r.cutoff << ": " << got.size() << " pairs listed, " << want.size()
            << " found; first difference at pair " << (diff.first - got.begin());
        if (std::string(r.file) == "w30k_eq.xyzv") {
            EXPECT_GT(at_cutoff, 0);
        }
    }
}

// The layout of the list, the pairs at the cutoff's edges and exclusions.
TEST_P(CutoffPaths, ListEdgesAndExclusions) {
    // Serial 4 is exactly 4 A from 1 (listed at r^2 = cutoff^2), serial 3 is
    // excluded from 2, serial 5 is out on x; 6 lies exactly the cutoff away
    // on x from 4 and passes the box test.
    test_host::run(
        "atom 0 0 0 1 a 1 0 0 1; atom 1 1 0 2 b 1 0 0 1; atom 1 2 0 3 c 1 0 0 1;"
        "atom 4 0 0 4 d 1 0 0 1; atom -4.5 0 0 5 e 1 0 0 1; atom 8 0 0 6 f 1 0 0 1; tailor exclude 2 3;");
    orvaATOM** list = nullptr;
    int size = 0;
    nonbon_pairs_reset();
    uselist(&list, &size, 4.0);
    std::vector<int> serials;
    for (int k = 0; k < size; k++) serials.push_back(list[k]->serial);
    EXPECT_EQ(serials, (std::vector<int>{2, 1, 2, 3, 1, 3, 4, 1, 2, 3, 4, 5, 5, 6, 4, 6}));
}

// A model blown up to NaN gives the same bits, and the same printed text,
// at every thread count.
TEST_P(CutoffPaths, NotANumberIsTheSameAtEveryThreadCount) {
    load("w3k_eq.xyzv");
    set_i_variable("nbdeep", 400);
    a_m_serial(40)->x = NAN;
    a_m_serial(1000)->dy = INFINITY;
    nonbon_oracle::expect_nan_alike([] { return evaluate(9.0, 0.3); }, "non-bonded energy");
}

// Forces too large for the fixed point (two oxygens pushed 0.8 A apart):
// the call is summed again in float, with the same bits at every thread
// count. One repulsive pair of 8e4 kcal/mol, with the twelfth power of 1/r,
// carries the energy; its float evaluation alone is good to about 2e-6 (the
// plain one-thread code of earlier versions gave 4.5e-5 here).
TEST_P(CutoffPaths, ForcesBeyondTheFixedPointAreTheSameAtEveryThreadCount) {
    load("w3k_eq.xyzv");
    set_i_variable("nbdeep", 400);
    orvaATOM* a = a_m_serial(1);
    orvaATOM* b = a_m_serial(4);
    b->x = a->x + 0.8f;
    b->y = a->y;
    b->z = a->z;
    const auto pairs = listed_pairs(9.0);
    const nonbon_oracle::sums o = nonbon_oracle::cutoff_on_pairs(pairs, 9.0, 0.0);
    nonbon_oracle::expect_alike_within([] { return evaluate(9.0, 0.0); }, o, 1e-5);
}

}  // namespace
