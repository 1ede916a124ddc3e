// The bond and angle forms at the bit level on a model large enough for their
// threaded paths: every energy and every force component each form leaves on
// a 12,000-atom chain, hashed and held against the values the
// single-threaded routines gave when the hashes were made, at one thread, at
// two and at every thread of the machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <iterator>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "core/atoms.h"
#include "terms/angles.h"
#include "terms/bonds.h"
#include "bench/bit_hash.h"
#include "tests/support/test_host.h"

namespace {

constexpr int chain_atoms = 12000;

// A jittered zig-zag chain: bonds i-(i+1), angles i-(i+1)-(i+2), a cross
// bond and angle every 37 atoms (so some atoms take parts from several
// records out of step), a bond of an atom to itself, an angle whose ends are
// one atom, a stretch of inactive atoms and deterministic directions d.
void chain() {
    std::uint32_t seed = 1618u;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;  // [-0.5, 0.5)
    };
    for (int i = 1; i <= chain_atoms; i++) {
        const double x = 1.25 * i + 0.2 * next(), y = (i % 2 ? 0.8 : -0.8) + 0.2 * next(), z = 0.3 * next();
        ASSERT_EQ(atom(x, y, z, i, 0.0, 0.0, 0.0, 12.0, "c.c"), 1);
    }
    for (int i = 1; i < chain_atoms; i++) ASSERT_EQ(bond(i, i + 1, 1.5 + 0.1 * next(), 300.0 + 50.0 * next()), 1);
    for (int i = 1; i + 2 <= chain_atoms; i++)
        ASSERT_EQ(angle(i, i + 1, i + 2, 60.0 + 10.0 * next(), 1.9 + 0.3 * next()), 1);
    for (int i = 1; i + 5 <= chain_atoms; i += 37) {
        ASSERT_EQ(bond(i + 5, i, 6.0, 20.0), 1);
        ASSERT_EQ(angle(i + 4, i, i + 5, 15.0, 0.7), 1);
    }
    ASSERT_EQ(bond(7, 7, 1.0, 100.0), 1);
    ASSERT_EQ(angle(9, 10, 9, 40.0, 1.0), 1);
    inactivate(5000, 5100);
    for (orvaATOM* a : all_atoms()) {
        a->dx = 0.3f * next();
        a->dy = 0.3f * next();
        a->dz = 0.3f * next();
    }
}

void add_forces(bit_hash& h) {
    for (const orvaATOM* a : all_atoms()) {
        h.add(a->fx);
        h.add(a->fy);
        h.add(a->fz);
    }
}

struct bonded_form {
    int (*v)(float*, double);
    int (*f)(double);
};
const bonded_form forms[] = {
    {v_bond, f_bond},       {v_mmbond, f_mmbond},   {v_ho_bond, f_ho_bond},   {v_angle, f_angle},
    {v_mmangle, f_mmangle}, {v_c_angle, f_c_angle}, {v_ho_angle, f_ho_angle},
};

// Each form's energy from a non-zero start, and its forces added on top of
// those the forms before it left, at lambda 0 and 0.3.
std::uint64_t chain_hash() {
    test_host::reset();
    chain();
    test_host::run("setf lambda 0.35;");
    bit_hash h;
    for (const double lambda : {0.0, 0.3}) {
        a_f_zero();
        for (const bonded_form& form : forms) {
            float V = 0.25f;
            EXPECT_EQ(form.v(&V, lambda), 1);
            h.add(V);
            EXPECT_EQ(form.f(lambda), 1);
            add_forces(h);
        }
    }
    return h.h;
}

TEST(BondedBits, EveryFormBitForBitAtAnyThreadCount) {
    int counts[3] = {1, 2, 1};
#ifdef _OPENMP
    counts[2] = omp_get_num_procs();
    const int before = omp_get_max_threads();
#endif
    std::uint64_t one = 0;
    for (const int threads : counts) {
#ifdef _OPENMP
        omp_set_num_threads(threads);
#endif
        const std::uint64_t got = chain_hash();
        if (threads == 1) one = got;
        EXPECT_EQ(got, one) << "at " << threads << " threads: 0x" << std::hex << got;
#if !defined(_WIN32) && (defined(__x86_64__) || defined(__i386__))
        // The hash was made with the GNU C library's acos, sin and cos on
        // x86; its float acos gives other last bits on other processors.
        EXPECT_EQ(got, 0x99c95f5197c25e00ull) << "at " << threads << " threads: 0x" << std::hex << got;
#endif
    }
#ifdef _OPENMP
    omp_set_num_threads(before);
#endif
}

// A 9,000-atom chain of angles in which two angles have an end atom exactly
// on their vertex, so that they give no force: the first record of the list
// from the start, and one in the middle of the list once its end atom has
// been moved there after a call that gave it forces. Without those two
// records the chain has the same forces; returns the hash of each form's
// energy and forces (after the move).
std::uint64_t vertex_chain_hash(bool with_vertex_ends) {
    constexpr int n = 9000, first_end = n + 1, middle_end = n + 2, middle = 4000;
    test_host::reset();
    std::uint32_t seed = 2718u;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;  // [-0.5, 0.5)
    };
    for (int i = 1; i <= n; i++) {
        const double x = 1.25 * i + 0.2 * next(), y = (i % 2 ? 0.8 : -0.8) + 0.2 * next(), z = 0.3 * next();
        EXPECT_EQ(atom(x, y, z, i, 0.0, 0.0, 0.0, 12.0, "c.c"), 1);
    }
    const orvaATOM* vertex = a_m_serial(2);
    EXPECT_EQ(atom(vertex->x, vertex->y, vertex->z, first_end, 0.0, 0.0, 0.0, 1.0, "c.h"), 1);
    const orvaATOM* middle_vertex = a_m_serial(middle + 1);
    EXPECT_EQ(atom(middle_vertex->x + 0.3, middle_vertex->y + 0.9, middle_vertex->z - 0.2, middle_end, 0.0, 0.0,
                   0.0, 1.0, "c.h"),
              1);
    if (with_vertex_ends) {
        EXPECT_EQ(angle(first_end, 2, 3, 50.0, 1.9), 1);
    }
    for (int i = 1; i + 2 <= n; i++) {
        EXPECT_EQ(angle(i, i + 1, i + 2, 60.0 + 10.0 * next(), 1.9 + 0.3 * next()), 1);
        if (with_vertex_ends && i == middle) {
            EXPECT_EQ(angle(middle, middle + 1, middle_end, 40.0, 2.0), 1);
        }
    }
    for (const bonded_form& form : forms) {
        a_f_zero();
        form.f(0.0);  // the middle record's forces, before its end atom moves
    }
    orvaATOM* moved = a_m_serial(middle_end);
    moved->x = middle_vertex->x;
    moved->y = middle_vertex->y;
    moved->z = middle_vertex->z;
    bit_hash h;
    for (const bonded_form& form : forms) {
        float V = 0.0f;
        EXPECT_EQ(form.v(&V, 0.0), 1);
        h.add(V);
        a_f_zero();
        EXPECT_EQ(form.f(0.0), 1);
        add_forces(h);
    }
    return h.h;
}

TEST(BondedBits, AnEndAtomOnItsVertexGivesNoForceAtAnyThreadCount) {
#ifdef _OPENMP
    const int before = omp_get_max_threads();
#endif
    std::uint64_t without = 0;
    for (const int threads : {1, 7}) {
#ifdef _OPENMP
        omp_set_num_threads(threads);
#endif
        if (threads == 1) without = vertex_chain_hash(false);
        EXPECT_EQ(vertex_chain_hash(true), without) << "at " << threads << " threads";
    }
#ifdef _OPENMP
    omp_set_num_threads(before);
#endif
}

// Records defined after a force call, and a reset followed by a new model,
// reach the next call: what the routines keep between calls follows the lists.
TEST(BondedBits, ListsChangedBetweenCallsAreFollowed) {
    test_host::reset();
    chain();
    a_f_zero();
    f_bond(0.0);
    f_angle(0.0);
    ASSERT_EQ(bond(1, 3, 2.0, 500.0), 1);
    ASSERT_EQ(angle(3, 1, 2, 80.0, 1.2), 1);
    a_f_zero();
    f_bond(0.0);
    f_angle(0.0);
    const orvaATOM* a1 = a_m_serial(1);
    const float fx = a1->fx, fy = a1->fy, fz = a1->fz;
    // The same records, defined from scratch into an empty store.
    test_host::reset();
    chain();
    ASSERT_EQ(bond(1, 3, 2.0, 500.0), 1);
    ASSERT_EQ(angle(3, 1, 2, 80.0, 1.2), 1);
    a_f_zero();
    f_bond(0.0);
    f_angle(0.0);
    const orvaATOM* b1 = a_m_serial(1);
    EXPECT_EQ(b1->fx, fx);
    EXPECT_EQ(b1->fy, fy);
    EXPECT_EQ(b1->fz, fz);
    // A reset and a small model: the serial code on a list far below the size
    // that threads.
    test_host::reset();
    test_host::run("echo off; atom 0 0 0 1 d.a 0 0 0 12; atom 1.5 0 0 2 d.b 0 0 0 12; bond 1 2 1.0 100;");
    a_f_zero();
    f_bond(0.0);
    EXPECT_FLOAT_EQ(a_m_serial(1)->fx, 100.0f);
    EXPECT_FLOAT_EQ(a_m_serial(2)->fx, -100.0f);
}

}  // namespace
