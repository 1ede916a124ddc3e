// Every Taylor-style term at the bit level: the energy, the forces and the
// fields a rebuild leaves (expansion point, far field, close lists) of a box
// of 72 waters, hashed and held against the values the terms gave on each
// vector path when the hashes were made (after the double-precision sums of
// taylor_oracle_test.cpp had taken them). A change in any float operation of
// a rebuild, of the far-field read or of a close pair shows here, however
// small.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <ios>
#include <cstring>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "core/variable.h"
#include "terms/debye.h"
#include "terms/fourd.h"
#include "terms/nonbon_taylor.h"
#include "terms/screen.h"
#include "terms/vector_path.h"
#include "bench/bit_hash.h"
#include "tests/support/paths_threads.h"
#include "tests/support/test_host.h"
#include "tests/terms/nonbon_oracle.h"

namespace {

void add_state(bit_hash& h, bool four) {
    const std::vector<orvaATOM*> all = nonbon_oracle::atoms();
    for (std::size_t i = 0; i < all.size(); i++) {
        const orvaATOM* a = all[i];
        h.add(a->fx);
        h.add(a->fy);
        h.add(a->fz);
        nonbon_oracle::add_far_field(h, a);
        if (four) {
            h.add(a->fw);
            h.add(a->tf().dpw);
            h.add(a->tf().pw);
            h.add(a->tf().qxw);
            h.add(a->tf().qyw);
            h.add(a->tf().qzw);
            h.add(a->tf().qww);
        }
        const std::vector<orvaATOM*> close = nonbon_oracle::close_at(all, i);
        h.add(static_cast<std::uint32_t>(close.size()));
        for (const orvaATOM* b : close) h.add(static_cast<std::uint32_t>(b->serial));
    }
}

struct scheme {
    const char* name;
    int (*v)(float*, double);
    int (*f)(double);
    bool four;
    const char* settings;
};

// The window messages the term calls of the last run served.
int run_nice = 0;

// One run: a rebuild at lambda 0, the far-field read at lambda 0.3 (mxdq
// 0.5 keeps the expansion), then a rebuild at lambda 0.3 (mxdq 0.01).
std::uint64_t run_scheme(const scheme& s, const char* mxcut, int nx = 6, int ny = 4, int nz = 3) {
    test_host::reset();
    nonbon_oracle::lattice_waters(nx, ny, nz);
    test_host::run(std::string("setf mxcut ") + mxcut + "; setf mxdq 0.5;" + s.settings);
    bit_hash h;
    run_nice = 0;
    for (const double l : {0.0, 0.3, -1.0}) {
        if (l < 0.0) test_host::run("setf mxdq 0.01;");
        const double lambda = l < 0.0 ? 0.3 : l;
        float V = 0.0f;
        const int before = test_host::nice_calls();
        EXPECT_EQ(s.v(&V, lambda), 1);
        h.add(V);
        a_f_zero();
        EXPECT_EQ(s.f(lambda), 1);
        run_nice += test_host::nice_calls() - before;
        add_state(h, s.four);
    }
    return h.h;
}

TEST(TaylorBits, EveryTermBitForBit) {
    const scheme schemes[] = {
        {"nonbon", v_nonbon, f_nonbon, false, ""},
        {"nonbon dielec 2", v_nonbon, f_nonbon, false, "setf dielec 2;"},
        {"debye", v_debye, f_debye, false, "setf rdebye 4;"},
        {"screen", v_screen, f_screen, false, ""},
        {"shadow", v_shadow, f_shadow, true, ""},
    };
    struct expected {
        const char* path;
        const char* mxcut;
        std::uint64_t hash[5];
    };
    const expected cases[] = {
        {"sse2",
         "6",
         {0x561bbf2ff485e8ddull, 0xc8616fda392f01b6ull, 0x7a8e5ff7c87fde2eull, 0xbec2c125f0be99cdull,
          0xf2a8dfb358bfcc02ull}},
        {"sse2",
         "2.5",
         {0xb6baa7b43474225eull, 0xa9b309fac6bac01bull, 0x5bf951215dcf3efbull, 0x3e406f5ad0fbff6full,
          0x5414aa3b201f346dull}},
        {"avx2",
         "6",
         {0x015730ea9d1c7430ull, 0x9a80ddf27294dd25ull, 0x65a23e332b6903c0ull, 0xab3b89ba9e4267eaull,
          0xd182ae60426dfa03ull}},
        {"avx2",
         "2.5",
         {0x84c13ea768cab444ull, 0xb6df98bcb07c378aull, 0xa261c2bdc423a4c0ull, 0x919d3a010d3ed9a7ull,
          0xe5be113f9531c40eull}},
        {"avx512",
         "6",
         {0x5c9134a803853bfaull, 0xced6f7b0d4edd25bull, 0x3b9ad51013038201ull, 0xdbae0238d48ae350ull,
          0xac3e58ab51c47507ull}},
        {"avx512",
         "2.5",
         {0x3475aa632df9108eull, 0x12e82c4755898613ull, 0xb11c21eb1fe53f3aull, 0xfc95c92d52253118ull,
          0xf9a25724a81221c7ull}},
    };
    on_every_path([&](const char* path) {
        for (const int threads : {1, 2, all_threads()})
            for (const expected& c : cases)
                for (int k = 0; k < 5; k++) {
                    if (std::strcmp(c.path, path) != 0) continue;
                    set_threads(threads);
                    const std::uint64_t got = run_scheme(schemes[k], c.mxcut);
#ifdef _WIN32
                    // The library's exp (Debye and screened close pairs) may round
                    // otherwise there; the hashes were made with the GNU one.
                    (void)got;
                    (void)path;
#else
                    EXPECT_EQ(got, c.hash[k]) << schemes[k].name << " with mxcut " << c.mxcut << " on " << threads
                                              << " threads, " << path << ": 0x" << std::hex << got;
#endif
                }
    });
    set_threads(all_threads());
}

// A box of 1,440 atoms, enough for every thread to take a share of each
// loop: every bit the same on 1, 2, 4, 8 and all threads, and the window
// messages served from the main thread alone, 3 calls per atom and rebuild
// and 1 per atom and walk, as on one thread.
TEST(TaylorBits, EveryThreadCountGivesTheSameBits) {
    const scheme schemes[] = {
        {"nonbon", v_nonbon, f_nonbon, false, ""},
        {"debye", v_debye, f_debye, false, "setf rdebye 4;"},
        {"screen", v_screen, f_screen, false, ""},
        {"shadow", v_shadow, f_shadow, true, ""},
    };
    const int n = 10 * 8 * 6 * 3;
    on_every_path([&](const char* path) {
        for (int si = 0; si < 4; si++)
            for (int mi = 0; mi < 2; mi++) {
                const scheme& s = schemes[si];
                const char* mxcut = mi == 0 ? "6" : "2.5";
                std::uint64_t serial = 0;
                for (const int threads : {1, 2, 4, 8, all_threads()}) {
                    set_threads(threads);
                    const std::uint64_t got = run_scheme(s, mxcut, 10, 8, 6);
                    if (threads == 1) serial = got;
                    EXPECT_EQ(got, serial)
                        << s.name << " with mxcut " << mxcut << " on " << threads << " threads, " << path;
                    // Two rebuilds (update, 3 per atom, and the walk), four calls
                    // between them; each call's update serves one message first.
                    EXPECT_EQ(run_nice, 6 + (2 * 4 + 4) * n) << s.name << " on " << threads;
                    EXPECT_EQ(test_host::nice_calls_off_main(), 0) << s.name << " on " << threads;
                }
            }
    });
    // The cell multipole rebuild writes the lists its own way (partners by
    // serial, cell by cell); the walks read them on any threads alike.
    const scheme mm = {"nonbon mmbox", v_nonbon, f_nonbon, false, "setf mmbox 5;"};
    std::uint64_t serial = 0;
    for (const int threads : {1, 2, all_threads()}) {
        set_threads(threads);
        const std::uint64_t got = run_scheme(mm, "6", 10, 8, 6);
        if (threads == 1) serial = got;
        EXPECT_EQ(got, serial) << mm.name << " on " << threads << " threads";
        EXPECT_EQ(test_host::nice_calls_off_main(), 0) << mm.name << " on " << threads;
    }
    set_threads(all_threads());
}

// The terms one after another on the same expansion fields: each walk reads
// the close lists and far field another term's rebuild left.
TEST(TaylorBits, TermsReadEachOthersExpansion) {
    on_every_path([&](const char* path) {
        for (const int threads : {1, 2, all_threads()}) {
            set_threads(threads);
            test_host::reset();
            nonbon_oracle::lattice_waters(6, 4, 3);
            test_host::run("setf mxcut 6; setf mxdq 0.5; setf rdebye 3;");
            bit_hash h;
            float V = 0.0f;
            EXPECT_EQ(v_nonbon(&V, 0.0), 1);  // rebuilds
            EXPECT_EQ(v_debye(&V, 0.0), 1);   // rebuilds
            a_f_zero();
            EXPECT_EQ(f_screen(0.3), 1);  // reads the Debye lists and far field
            h.add(V);
            add_state(h, false);
            EXPECT_EQ(v_shadow(&V, 0.3), 1);  // rebuilds in four dimensions
            a_f_zero();
            EXPECT_EQ(f_nonbon(0.3), 1);  // reads the four-dimensional lists
            EXPECT_EQ(v_screen(&V, 0.3), 1);
            h.add(V);
            add_state(h, true);
#ifndef _WIN32
            const struct {
                const char* path;
                std::uint64_t hash;
            } expected[] = {{"sse2", 0x5977cf4a179d6d80ull},
                            {"avx2", 0x6f56bbf7b0c1b61eull},
                            {"avx512", 0xca5b10d27a559ba2ull}};
            for (const auto& e : expected) {
                if (std::strcmp(e.path, path) == 0) {
                    EXPECT_EQ(h.h, e.hash) << threads << " threads, " << path << ": 0x" << std::hex << h.h;
                }
            }
#else
            (void)path;
#endif
        }
    });
    set_threads(all_threads());
}

}  // namespace
