// The Taylor family on every vector path against double-precision sums:
// right after a rebuild each scheme's energy and forces lie within the
// bounds of its direct sums over every non-excluded pair, and each atom's
// far field (its energy, force and second derivatives) within those of the
// sums over its far pairs; every bit is the same at every thread count,
// NaNs included, and sums too large for the fixed point come out the same
// at every thread count too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "core/variable.h"
#include "terms/debye.h"
#include "terms/fourd.h"
#include "terms/nonbon_taylor.h"
#include "terms/rectmm.h"
#include "terms/screen.h"
#include "terms/vector_path.h"
#include "bench/bit_hash.h"
#include "tests/support/paths_threads.h"
#include "tests/support/test_host.h"
#include "tests/support/water_droplet.h"
#include "tests/terms/nonbon_oracle.h"
#include "tests/terms/taylor_oracle.h"

namespace {
using taylor_oracle::kind;

struct scheme {
    const char* name;
    kind k;
    int (*v)(float*, double);
    int (*f)(double);
    const char* settings;
};
const scheme schemes[] = {
    {"nonbon", kind::plain, v_nonbon, f_nonbon, ""},
    {"debye", kind::debye, v_debye, f_debye, "setf rdebye 4;"},
    {"screen", kind::screen, v_screen, f_screen, ""},
    {"shadow", kind::shadow, v_shadow, f_shadow, ""},
    {"cell multipole", kind::plain, v_nonbon, f_nonbon, "setf mmbox 10;"},
};

using TaylorPaths = VectorPathTest;
INSTANTIATE_TEST_SUITE_P(Paths, TaylorPaths, VECTOR_PATH_NAMES);

// A rebuild of the scheme at lambda, its energy and forces there, and how
// far they and the far fields lie from the double sums.
taylor_oracle::deviation measure(const scheme& s, double lambda) {
    test_host::run(std::string("setf mxdq -1;") + s.settings);
    const float energy = nonbon_oracle::routine_energy(s.v, lambda);
    const std::vector<taylor_oracle::point> force = taylor_oracle::routine_forces(s.f, lambda);
    const taylor_oracle::sums o = taylor_oracle::direct(s.k, lambda, 4.0);
    return taylor_oracle::deviation_from(o, energy, force, taylor_oracle::dims(s.k));
}

TEST_P(TaylorPaths, EverySchemeLiesWithinTheBoundsOfTheDoubleSums) {
    // 2 x 2 x 1 cells for the multipole method (mmbox 10 over 18.6 x 12.4
    // x 9.3 A): every cell near every other, all pairs direct.
    for (const scheme& s : schemes)
        for (const char* mxcut : {"6", "2.5", "0"})
            for (const double lambda : {0.0, 0.3}) {
                test_host::reset();
                nonbon_oracle::lattice_waters(6, 4, 3);
                test_host::run(std::string("setf mxcut ") + mxcut + "; setf dielec 1.5;");
                const taylor_oracle::deviation d = measure(s, lambda);
                const std::string where = std::string(s.name) + " mxcut " + mxcut + " lambda " +
                                          std::to_string(lambda);
                nonbon_oracle::expect_within_bounds(d, where);
                EXPECT_LE(d.dp, 1e-5) << where;
                EXPECT_LE(d.q, 1e-5) << where;
                std::printf("[ bounds   ] %s, %s: energy %.2e, force %.2e, dp %.2e, Q %.2e\n", GetParam(),
                            where.c_str(), d.energy, d.force, d.dp, d.q);
            }
}

// The cell multipole rebuild with far cells, against its sums in double:
// 3 x 3 x 2 cells or more, each atom's near cells in runs of cells apart
// from each other, the far cells through their moments to third order.
TEST_P(TaylorPaths, CellMultipoleLiesWithinTheBoundsOfItsDoubleSums) {
    for (const char* mmbox : {"5", "7"})
        for (const char* mxcut : {"6", "2.5"})
            for (const double lambda : {0.0, 0.3}) {
                test_host::reset();
                nonbon_oracle::lattice_waters(6, 4, 3);
                test_host::run(std::string("setf dielec 1.5; setf mxdq -1; setf mmbox ") + mmbox +
                               "; setf mxcut " + mxcut + ";");
                const float energy = nonbon_oracle::routine_energy(v_nonbon, lambda);
                const std::vector<taylor_oracle::point> force = taylor_oracle::routine_forces(f_nonbon, lambda);
                const taylor_oracle::sums o = taylor_oracle::multipole(lambda, get_f_variable("mmbox"),
                                                                       nonbon_oracle::coulomb());
                const taylor_oracle::deviation d = taylor_oracle::deviation_from(o, energy, force, 3);
                const std::string where = std::string("mmbox ") + mmbox + " mxcut " + mxcut + " lambda " +
                                          std::to_string(lambda);
                nonbon_oracle::expect_within_bounds(d, where);
                EXPECT_LE(d.dp, 1e-5) << where;
                std::printf("[ bounds   ] %s, cell multipole %s: energy %.2e, force %.2e, dp %.2e\n", GetParam(),
                            where.c_str(), d.energy, d.force, d.dp);
            }
}

// Water droplets with directions d of up to 0.5 A per axis.
void droplet(const char* file) {
    load_water(droplet_sites(file));
    nonbon_oracle::random_directions(0.5, 11);
    set_f_variable("mxcut", 6.0);
}

TEST_P(TaylorPaths, DropletsLieWithinTheBoundsOfTheDoubleSums) {
    struct row {
        const char* file;
        double lambda;
    };
    for (const row& r : {row{"w3k_eq.xyzv", 0.0}, row{"w3k_eq.xyzv", 0.3}, row{"w30k_eq.xyzv", 0.0}}) {
        droplet(r.file);
        const taylor_oracle::deviation d = measure(schemes[0], r.lambda);
        const std::string where = std::string(r.file) + " lambda " + std::to_string(r.lambda);
        nonbon_oracle::expect_within_bounds(d, where);
        EXPECT_LE(d.dp, 1e-5) << where;
        EXPECT_LE(d.q, 1e-5) << where;
        std::printf("[ bounds   ] %s, %s: energy %.2e, force %.2e, dp %.2e, Q %.2e\n", GetParam(), where.c_str(),
                    d.energy, d.force, d.dp, d.q);
    }
}

// The close lists of the 3,000-atom droplet are the partners a plain test
// in single precision finds over every pair: later in list order, not
// excluded, r = |(x_j - x_i) + lambda (d_j - d_i)| not above mxcut, the
// first NCLOSE of them.
TEST_P(TaylorPaths, CloseListsHoldThePairsOfASearchOverEveryPair) {
    droplet("w3k_eq.xyzv");
    const std::vector<orvaATOM*> v = nonbon_oracle::atoms();
    for (const float lambda : {0.0f, 0.3f}) {
        test_host::run("setf mxdq -1;");
        ASSERT_EQ(fv_update_nonbon(lambda), 1);
        for (std::size_t i = 0; i < v.size(); i++) {
            std::vector<orvaATOM*> want;
            for (std::size_t j = i + 1; j < v.size() && want.size() < static_cast<std::size_t>(NCLOSE); j++) {
                if (nonbon_oracle::excluded(v[i], v[j])) continue;
                const float dx = (v[j]->x - v[i]->x) + lambda * (v[j]->dx - v[i]->dx);
                const float dy = (v[j]->y - v[i]->y) + lambda * (v[j]->dy - v[i]->dy);
                const float dz = (v[j]->z - v[i]->z) + lambda * (v[j]->dz - v[i]->dz);
                float r2 = dx * dx;
                r2 += dy * dy;
                r2 += dz * dz;
                if (!(std::sqrt(r2) > 6.0f)) want.push_back(v[j]);
            }
            ASSERT_EQ(nonbon_oracle::close_at(v, i), want) << "atom " << i << " lambda " << lambda;
        }
    }
}

// Every bit of an energy and a force call, and of the fields they leave.
std::uint64_t run_hash(const scheme& s, double lambda, std::string* text = nullptr) {
    test_host::run("setf mxdq -1;");
    bit_hash h;
    float V = 0.0f;
    EXPECT_EQ(s.v(&V, lambda), 1);
    h.add(V);
    a_f_zero();
    EXPECT_EQ(s.f(lambda), 1);
    const std::vector<orvaATOM*> all = nonbon_oracle::atoms();
    for (std::size_t i = 0; i < all.size(); i++) {
        const orvaATOM* a = all[i];
        for (float f :
             {a->fx, a->fy, a->fz, a->fw, a->tf().dpw, a->tf().qxw, a->tf().qyw, a->tf().qzw, a->tf().qww})
            h.add(f);
        nonbon_oracle::add_far_field(h, a);
        for (const orvaATOM* b : nonbon_oracle::close_at(all, i)) h.add(b->serial);
        h.add(-1);
    }
    if (text) {
        char line[64];
        std::snprintf(line, sizeof line, " %f non-bonded energy", static_cast<double>(V));
        *text = line;
    }
    return h.h;
}

TEST_P(TaylorPaths, EveryThreadCountGivesTheSameBits) {
    for (const scheme& s : schemes) {
        test_host::reset();
        droplet("w3k_eq.xyzv");
        test_host::run(s.settings);
        std::uint64_t first = 0;
        for (const int threads : {1, 2, 3, all_threads()}) {
            set_threads(threads);
            const std::uint64_t got = run_hash(s, 0.3);
            if (threads == 1) first = got;
            EXPECT_EQ(got, first) << s.name << ", " << threads << " threads";
        }
    }
}

// A model blown up to NaN gives the same bits, and prints the same text, at
// every thread count.
TEST_P(TaylorPaths, NotANumberIsTheSameAtEveryThreadCount) {
    for (const scheme& s : schemes) {
        test_host::reset();
        droplet("w3k_eq.xyzv");
        test_host::run(s.settings);
        a_m_serial(40)->x = NAN;
        a_m_serial(1000)->dy = INFINITY;
        std::uint64_t first = 0;
        std::string text;
        for (const int threads : {1, 2, 7}) {
            set_threads(threads);
            std::string line;
            const std::uint64_t got = run_hash(s, 0.3, &line);
            if (threads == 1) {
                first = got;
                text = line;
            }
            EXPECT_EQ(got, first) << s.name << ", " << threads << " threads";
            EXPECT_EQ(line, text) << s.name << ", " << threads << " threads";
        }
    }
}

// Sums too large for the fixed point (the droplet squeezed to 0.6 of its
// size, neighbouring oxygens 1.7 A apart, every pair far with mxcut 0): the
// rebuild is summed again in float, with the same bits at every thread
// count, within the bounds of the double sums.
TEST_P(TaylorPaths, SumsBeyondTheFixedPointAreTheSameAtEveryThreadCount) {
    for (const scheme& s : {schemes[0], schemes[4]}) {
        test_host::reset();
        droplet("w3k_eq.xyzv");
        test_host::run(std::string("setf mxcut 0;") + s.settings);
        for (orvaATOM* a : nonbon_oracle::atoms()) {
            a->x *= 0.6f;
            a->y *= 0.6f;
            a->z *= 0.6f;
        }
        std::uint64_t first = 0;
        for (const int threads : {1, 2, 3, all_threads()}) {
            set_threads(threads);
            const std::uint64_t got = run_hash(s, 0.0);
            if (threads == 1) first = got;
            EXPECT_EQ(got, first) << s.name << ", " << threads << " threads";
        }
        if (s.k != kind::plain || std::strcmp(s.settings, "") != 0) continue;  // far cells: no direct sums
        const taylor_oracle::deviation d = measure(s, 0.0);
        nonbon_oracle::expect_within_bounds(d, s.name);
        std::printf("[ bounds   ] %s, %s beyond the fixed point: energy %.2e, force %.2e\n", GetParam(), s.name,
                    d.energy, d.force);
    }
}

}  // namespace
