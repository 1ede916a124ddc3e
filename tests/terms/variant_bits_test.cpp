// The periodic box, the hard shell, the cell multipole rebuild and the
// per-atom analysis at the bit level: every energy, force and field they
// leave on a box of 540 water atoms, every printed line, every error and the
// count of window-message calls, hashed and held against the values the
// routines gave when the hashes were made, at one thread, at two, at three
// and at every thread of the machine. (The periodic box's values, on the
// baseline vector path, the hard shell's and the analysis's lie within the
// bounds of their double-precision sums: periodic_box_test.cpp,
// hard_test.cpp, anonbon_test.cpp.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ios>
#include <iterator>
#include <string>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "core/atoms.h"
#include "terms/anonbon.h"
#include "terms/hard.h"
#include "terms/nonbon_taylor.h"
#include "terms/periodic.h"
#include "terms/rectmm.h"
#include "bench/bit_hash.h"
#include "tests/support/paths_threads.h"
#include "tests/support/test_host.h"
#include "tests/terms/nonbon_oracle.h"

namespace {

// 6 x 6 x 5 waters on a jittered 3.1 A lattice with their bonds and angle,
// each with its three pairs excluded, numbered out of list order, and
// deterministic directions d.
void waters() {
    std::uint32_t seed = 2718u;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;  // [-0.5, 0.5)
    };
    std::string s;
    char line[200];
    int molecule = 0;
    for (int i = 0; i < 6; i++)
        for (int j = 0; j < 6; j++)
            for (int k = 0; k < 5; k++) {
                // Serials out of list order: molecule m is numbered 7 m mod 180.
                const int serial = 3 * (7 * molecule++ % 180) + 1;
                const float x = 3.1f * i + 0.5f * next(), y = 3.1f * j + 0.5f * next(),
                            z = 3.1f * k + 0.5f * next();
                nonbon_oracle::append_water_atoms(s, x, y, z, serial);
                std::snprintf(line, sizeof line,
                              "bond %d %d 0.9572 450; bond %d %d 0.9572 450; angle %d %d %d 55 104.52;", serial,
                              serial + 1, serial, serial + 2, serial + 1, serial, serial + 2);
                s += line;
                std::snprintf(line, sizeof line,
                              "tailor exclude %d %d; tailor exclude %d %d; tailor exclude %d %d;", serial,
                              serial + 1, serial, serial + 2, serial + 1, serial + 2);
                s += line;
            }
    test_host::run(s);
    for (orvaATOM* a : nonbon_oracle::atoms()) {
        a->dx = 0.3f * next();
        a->dy = 0.3f * next();
        a->dz = 0.3f * next();
    }
}

void add_forces(bit_hash& h) {
    for (const orvaATOM* a : nonbon_oracle::atoms()) {
        h.add(a->fx);
        h.add(a->fy);
        h.add(a->fz);
    }
}

// The far fields and close lists a cell multipole rebuild leaves.
void add_fields(bit_hash& h) {
    const std::vector<orvaATOM*> all = nonbon_oracle::atoms();
    for (std::size_t i = 0; i < all.size(); i++) {
        const orvaATOM* a = all[i];
        nonbon_oracle::add_far_field(h, a);
        const std::vector<orvaATOM*> close = nonbon_oracle::close_at(all, i);
        h.add(static_cast<std::uint32_t>(close.size()));
        for (const orvaATOM* b : close) h.add(static_cast<std::uint32_t>(b->serial));
    }
}

// What a run left beside the atoms: its errors and its window-message calls.
void add_host(bit_hash& h, int nice_before) {
    for (const std::string& e : test_host::errors()) h.add(e);
    test_host::errors().clear();
    h.add(static_cast<std::uint32_t>(test_host::nice_calls() - nice_before));
}

// An energy and a force call of a term at lambda 0 and 0.3.
void add_term(bit_hash& h, int (*v)(float*, double), int (*f)(double)) {
    for (const double lambda : {0.0, 0.3}) {
        const int nice = test_host::nice_calls();
        float V = 0.0f;
        EXPECT_EQ(v(&V, lambda), 1);
        h.add(V);
        a_f_zero();
        EXPECT_EQ(f(lambda), 1);
        add_forces(h);
        add_host(h, nice);
    }
}

// On the baseline vector path, whose bits are the same on every processor.
std::uint64_t periodic_hash(const char* cutoff) {
    test_host::reset();
    waters();
    test_host::run(std::string("setf acell 18.6; setf bcell 18.6; setf ccell 15.5; setf cutoff ") + cutoff + ";");
    force_vector_path("sse2");
    bit_hash h;
    add_term(h, v_periodic, f_periodic);
    force_vector_path(nullptr);
    return h.h;
}

std::uint64_t hard_hash() {
    test_host::reset();
    waters();
    bit_hash h;
    add_term(h, v_hard, f_hard);
    return h.h;
}

// The rebuild alone, then the energy and forces of the default scheme on it,
// on the baseline vector path (which every processor has; the others are
// held to their own values in rectmm_test.cpp).
std::uint64_t multipole_hash(const char* settings) {
    force_vector_path("sse2");
    test_host::reset();
    waters();
    test_host::run(std::string("setf mxdq 0.01;") + settings);
    bit_hash h;
    int nice = test_host::nice_calls();
    EXPECT_EQ(mm_fv_update_nonbon(0.3), 1);
    add_fields(h);
    add_host(h, nice);
    add_term(h, v_nonbon, f_nonbon);
    nice = test_host::nice_calls();
    add_fields(h);
    add_host(h, nice);
    force_vector_path(nullptr);
    return h.h;
}

// The printed lines and the sum of the analysis over a range of serials.
std::uint64_t analysis_hash(const char* cutoff, int lo, int hi, double lambda) {
    test_host::reset();
    waters();
    test_host::run(std::string("setf cutoff ") + cutoff + ";");
    bit_hash h;
    test_host::text().clear();
    const int nice = test_host::nice_calls();
    float V = 0.5f;
    EXPECT_EQ(a_nonbon(&V, lambda, lo, hi, stdout), 1);
    h.add(V);
    h.add(test_host::text());
    add_host(h, nice);
    return h.h;
}

struct bits_case {
    const char* name;
    std::uint64_t (*run)();
    std::uint64_t hash;
};

const bits_case cases[] = {
    {"periodic cutoff 9", [] { return periodic_hash("9"); }, 0x193cab0493595812ull},
    {"periodic every pair", [] { return periodic_hash("0"); }, 0x08185b95b5694a9aull},
    {"hard shell", hard_hash, 0x0b37ac4732a21dd6ull},
    {"multipole mmbox 5 mxcut 2.5", [] { return multipole_hash("setf mmbox 5; setf mxcut 2.5;"); },
     0x11eb90d8fa7900b2ull},
    {"multipole mmbox 8 mxcut 30 (full lists)", [] { return multipole_hash("setf mmbox 8; setf mxcut 30;"); },
     0x536fcf1d75ccf693ull},
    {"analysis cutoff 9", [] { return analysis_hash("9", 1, 540, 0.0); }, 0xa10d74e112dcc3ecull},
    {"analysis part, every pair, lambda 0.3", [] { return analysis_hash("0", 40, 300, 0.3); },
     0xca78bac78f54bb0dull},
};

TEST(VariantBits, EveryTermBitForBitAtAnyThreadCount) {
    int counts[4] = {1, 2, 3, 1};
#ifdef _OPENMP
    counts[3] = omp_get_num_procs();
    const int before = omp_get_max_threads();
#endif
    std::uint64_t one[std::size(cases)] = {};
    for (const int threads : counts) {
#ifdef _OPENMP
        omp_set_num_threads(threads);
#endif
        for (std::size_t k = 0; k < std::size(cases); k++) {
            const bits_case& c = cases[k];
            const std::uint64_t got = c.run();
            if (threads == 1) one[k] = got;
            EXPECT_EQ(got, one[k]) << c.name << " at " << threads << " threads: 0x" << std::hex << got;
#ifndef _WIN32
            // The hashes were made with the GNU C library's printf.
            EXPECT_EQ(got, c.hash) << c.name << " at " << threads << " threads: 0x" << std::hex << got;
#endif
        }
    }
#ifdef _OPENMP
    omp_set_num_threads(before);
#endif
}

}  // namespace
