// The hard-shell term on the 3,000-atom droplet and on small models: its
// energy and forces lie within the bounds of the double-precision sums over
// the pairs its single-precision test chooses, and every bit is the same at
// every thread count, NaNs included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "core/variable.h"
#include "terms/hard.h"
#include "bench/bit_hash.h"
#include "tests/support/paths_threads.h"
#include "tests/support/test_host.h"
#include "tests/support/water_droplet.h"
#include "tests/terms/nonbon_oracle.h"

namespace {
using nonbon_oracle::vec3;

using result = nonbon_oracle::term_result;
result evaluate(double lambda) { return nonbon_oracle::run_term(v_hard, f_hard, lambda); }

void droplet() {
    load_water(droplet_sites("w3k_eq.xyzv"));
    nonbon_oracle::random_directions(0.5, 11);
}

// Random charged atoms at least 1.2 A apart, every tenth pair excluded,
// van der Waals factors on every third; dielec 2.
void small(int n) {
    test_host::reset();
    nonbon_oracle::random_model(n, std::cbrt(n * 12.0), 1.2, 17);
    set_f_variable("dielec", 2.0);
    nonbon_oracle::random_directions(0.2, 5);
}

class HardShell : public ::testing::Test {
protected:
    void SetUp() override { test_host::reset(); }
    void TearDown() override { set_threads(all_threads()); }
};

TEST_F(HardShell, WithinTheBoundsOfTheDoubleSums) {
    struct row {
        const char* name;
        void (*make)();
        double lambda;
    };
    for (const row& r :
         {row{"droplet", droplet, 0.0}, row{"droplet", droplet, 0.3}, row{"droplet", droplet, -0.2},
          row{"270 atoms", [] { small(270); }, 0.0}, row{"270 atoms", [] { small(270); }, 0.7}}) {
        r.make();
        const result got = evaluate(r.lambda);
        const nonbon_oracle::deviation d = nonbon_oracle::deviation_from(nonbon_oracle::hard_sums(r.lambda),
                                                                         got.energy, got.force);
        nonbon_oracle::expect_within_bounds(d, r.name, " lambda ", r.lambda);
        std::printf("[ bounds   ] %s, lambda %g: energy %.2e, force %.2e of the RMS force\n", r.name, r.lambda,
                    d.energy, d.force);
    }
}

// The same bits at every thread count: the droplet, the droplet with an
// atom lost to NaN and one sent to infinity (no pair of theirs has a
// negative derivative, so they add nothing), and a pair pushed together
// beyond what the fixed point holds (summed again in float).
TEST_F(HardShell, EveryThreadCountGivesTheSameBits) {
    struct row {
        const char* name;
        void (*make)();
    };
    const row rows[] = {
        {"droplet", droplet},
        {"NaN",
         [] {
             droplet();
             a_m_serial(40)->x = NAN;
             a_m_serial(1000)->dy = INFINITY;
         }},
        {"overlap",
         [] {
             droplet();
             orvaATOM* a = a_m_serial(1);
             orvaATOM* b = a_m_serial(4);
             b->x = a->x + 0.8f;
             b->y = a->y;
             b->z = a->z;
         }},
    };
    for (const row& r : rows) {
        r.make();
        std::uint64_t first = 0;
        std::string text;
        for (int threads : {1, 2, 3, all_threads()}) {
            set_threads(threads);
            const result got = evaluate(0.3);
            char line[64];
            std::snprintf(line, sizeof line, " %f hard shell non-bonded energy", static_cast<double>(got.energy));
            if (threads == 1) {
                first = got.hash;
                text = line;
            }
            EXPECT_EQ(got.hash, first) << r.name << ", " << threads << " threads";
            EXPECT_EQ(text, line) << r.name << ", " << threads << " threads";
        }
    }
}

}  // namespace
