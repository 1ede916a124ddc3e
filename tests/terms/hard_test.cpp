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

#ifdef _OPENMP
#include <omp.h>
#endif

#include "core/atoms.h"
#include "core/variable.h"
#include "terms/hard.h"
#include "tests/support/bit_hash.h"
#include "tests/support/test_host.h"
#include "tests/support/water_droplet.h"
#include "tests/terms/nonbon_oracle.h"

namespace {
using nonbon_oracle::vec3;

void set_threads(int n) {
#ifdef _OPENMP
    omp_set_num_threads(n);
#else
    (void)n;
#endif
}
int all_threads() {
#ifdef _OPENMP
    return omp_get_num_procs();
#else
    return 1;
#endif
}

struct result {
    float energy;
    std::vector<vec3> force;
    std::uint64_t hash;
};
// The energy (added to 1.5) and the forces (added to forces already there)
// at lambda, and a hash of every bit.
result evaluate(double lambda) {
    result r{1.5f, {}, 0};
    EXPECT_EQ(v_hard(&r.energy, lambda), 1);
    int k = 0;
    for (orvaATOM* a : all_atoms()) {
        a->fx = static_cast<float>(k % 7) - 3.0f;
        a->fy = static_cast<float>(k % 5) - 2.0f;
        a->fz = 0.25f * static_cast<float>(k++ % 3);
    }
    EXPECT_EQ(f_hard(lambda), 1);
    bit_hash h;
    h.add(r.energy);
    k = 0;
    for (orvaATOM* a : all_atoms()) {
        h.add(a->fx);
        h.add(a->fy);
        h.add(a->fz);
        r.force.push_back({a->fx - (static_cast<double>(k % 7) - 3.0), a->fy - (static_cast<double>(k % 5) - 2.0),
                           a->fz - 0.25 * (k % 3)});
        k++;
    }
    r.hash = h.h;
    r.energy -= 1.5f;
    return r;
}

void droplet() {
    load_droplet(droplet_sites("w3k_eq.xyzv"));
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
        EXPECT_LE(d.energy, 1e-6) << r.name << " lambda " << r.lambda;
        EXPECT_LE(d.force, 1e-5) << r.name << " lambda " << r.lambda;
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
