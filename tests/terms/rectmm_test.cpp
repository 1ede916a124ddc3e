// The cell multipole rebuild, bit for bit: every bit of the energy, of the
// forces and of the fields the rebuild leaves in the atoms, on a box of water
// molecules, against values recorded from the rebuild on each vector path
// (after the double-precision sums of taylor_oracle_test.cpp had taken it).
// Any change of a float operation shows here; the close lists that fill up
// and the window-message calls are the same on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "core/tailor.h"
#include "core/variable.h"
#include "terms/nonbon_taylor.h"
#include "terms/rectmm.h"
#include "terms/vector_path.h"
#include "bench/bit_hash.h"
#include "tests/support/paths_threads.h"
#include "tests/support/test_host.h"
#include "tests/terms/nonbon_oracle.h"

namespace {

// A fixed integer generator, so that the model is the same on every host.
struct lcg {
    std::uint64_t s;
    // A double in [-1, 1), exact from 53 bits.
    double next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) / 4503599627370496.0 - 1.0;
    }
};

// An n x n x n box of waters `spacing` A apart, each with its own
// orientation and a small shift, the molecules in a shuffled order (so the
// atom list wanders over the box), each with its three exclusions, and a
// search direction for every atom. Only sqrt is used, no libm function whose
// last bit could differ between hosts.
void water_box(int n, double spacing) {
    lcg r{12345};
    std::vector<int> order(static_cast<std::size_t>(n * n * n));
    for (std::size_t k = 0; k < order.size(); k++) order[k] = static_cast<int>(k);
    for (std::size_t k = order.size() - 1; k > 0; k--) {
        const std::size_t j = static_cast<std::size_t>((r.next() + 1.0) * 0.5 * static_cast<double>(k + 1));
        std::swap(order[k], order[j < k ? j : k]);
    }
    const double bond = 0.9572, cos_hoh = -0.25038000405444144, sin_hoh = 0.96814764037810427;
    int serial = 1;
    for (int m : order) {
        const double o[3] = {(m % n) * spacing + 0.3 * r.next(), ((m / n) % n) * spacing + 0.3 * r.next(),
                             (m / (n * n)) * spacing + 0.3 * r.next()};
        // Two orthonormal directions in the molecule's plane.
        double u[3], w[3];
        double uu = 0.0, wu = 0.0, ww = 0.0;
        do {
            uu = 0.0;
            for (double& c : u) {
                c = r.next();
                uu += c * c;
            }
        } while (uu < 0.01);
        for (double& c : u) c /= std::sqrt(uu);
        do {
            for (double& c : w) c = r.next();
            wu = w[0] * u[0] + w[1] * u[1] + w[2] * u[2];
            for (int c = 0; c < 3; c++) w[c] -= wu * u[c];
            ww = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
        } while (ww < 0.01);
        for (double& c : w) c /= std::sqrt(ww);
        double h1[3], h2[3];
        for (int c = 0; c < 3; c++) {
            h1[c] = o[c] + bond * u[c];
            h2[c] = o[c] + bond * (cos_hoh * u[c] + sin_hoh * w[c]);
        }
        ASSERT_EQ(atom(o[0], o[1], o[2], serial, -0.834, 24.7, 792.0, 16.0, "w.o"), 1);
        ASSERT_EQ(atom(h1[0], h1[1], h1[2], serial + 1, 0.417, 1.5, 12.0, 1.0, "w.h1"), 1);
        ASSERT_EQ(atom(h2[0], h2[1], h2[2], serial + 2, 0.417, 1.5, 12.0, 1.0, "w.h2"), 1);
        tailor_exclude(serial, serial + 1);
        tailor_exclude(serial, serial + 2);
        tailor_exclude(serial + 1, serial + 2);
        serial += 3;
    }
    for (orvaATOM* a = a_next(0); a; a = a_next(1)) {
        a->dx = static_cast<float>(0.4 * r.next());
        a->dy = static_cast<float>(0.4 * r.next());
        a->dz = static_cast<float>(0.4 * r.next());
    }
}

std::uint32_t bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

}  // namespace

TEST(CellMultipole, EnergyForcesAndFieldsStayBitForBit) {
    const std::string full = " fv_update_nonbon> too many atoms increase NCLOSE or decrease mxcut";
    struct bits_of {
        const char* path;
        std::uint32_t energy;  // the bits of the energy
        std::uint64_t forces;  // hash of the forces, in list order
        std::uint64_t fields;  // hash of the rebuild's atom fields and close lists
    };
    const struct {
        const char* settings;
        double lambda;
        int full_lists;  // close lists that filled up
        int nice;        // BE_NICE calls of the energy and the force
        bits_of paths[3];
    } cases[] = {
        // 6 x 6 x 6 cells, far cells for every atom.
        {"setf mmbox 3; setf mxcut 6;",
         0.0,
         0,
         47721,
         {{"sse2", 0x471b93bau, 0x38a97668960ce621ull, 0xf4e816fadfba73a3ull},
          {"avx2", 0x471b93bau, 0xad2272961a60c243ull, 0x8885ecc0fd54bcc8ull},
          {"avx512", 0x471b93bau, 0x21e960c9930b573bull, 0xa70ac3f87adf1bb8ull}}},
        {"setf mmbox 3; setf mxcut 6;",
         0.3,
         0,
         47787,
         {{"sse2", 0x476973c2u, 0xa43177875a90879full, 0x27b25db3d22db87cull},
          {"avx2", 0x476973c2u, 0x0f1549ccfc5e464eull, 0xe09620a0a0a0e2d8ull},
          {"avx512", 0x476973c2u, 0x8f0b1572c29fa6d8ull, 0xa649c56429f8bf2eull}}},
        // 3 x 3 x 3 cells: the early atoms' close lists fill up, their
        // further near partners become direct far pairs.
        {"setf mmbox 5.5; setf mxcut 9;",
         0.0,
         76,
         42328,
         {{"sse2", 0x471b5b33u, 0xdf7d0f5e2ad7d165ull, 0x319fbc418c412bf9ull},
          {"avx2", 0x471b5b33u, 0x0c83f642938ff47bull, 0x44f810e4fcb8b4c8ull},
          {"avx512", 0x471b5b33u, 0x55a7255a060615d5ull, 0xea41f8c297af5ae8ull}}},
        {"setf mmbox 5.5; setf mxcut 9;",
         0.3,
         78,
         42277,
         {{"sse2", 0x47693f47u, 0x47b915cad4385896ull, 0xa536bd2bb974cc08ull},
          {"avx2", 0x47693f47u, 0xc94bdf93e98f7690ull, 0xa3c2f36546952c61ull},
          {"avx512", 0x47693f47u, 0xd48a528f7c9c126cull, 0x4965098137289964ull}}},
    };
    on_every_path([&](const char* path) {
        for (const auto& c : cases) {
            test_host::reset();
            water_box(6, 2.5);
            ASSERT_EQ(a_number(), 648);
            test_host::run(std::string("setf cutoff 0; setf dielec 1.5;") + c.settings);
            const int nice = test_host::nice_calls();
            float v = 0.0f;
            ASSERT_EQ(v_nonbon(&v, c.lambda), 1);
            a_f_zero();
            ASSERT_EQ(f_nonbon(c.lambda), 1);
            bit_hash forces, fields;
            const std::vector<orvaATOM*> all = nonbon_oracle::atoms();
            for (std::size_t i = 0; i < all.size(); i++) {
                const orvaATOM* a = all[i];
                for (float f : {a->fx, a->fy, a->fz}) forces.add(f);
                for (float f :
                     {a->tf().px, a->tf().py, a->tf().pz, a->tf().VP, a->tf().dpx, a->tf().dpy, a->tf().dpz,
                      a->tf().qxx, a->tf().qxy, a->tf().qxz, a->tf().qyy, a->tf().qyz, a->tf().qzz})
                    fields.add(f);
                for (const orvaATOM* b : nonbon_oracle::close_at(all, i)) fields.add(b->serial);
                fields.add(-1);
            }
            int full_lists = 0;
            for (const std::string& e : test_host::errors()) full_lists += e == full;
            const std::string where = std::string(path) + " " + c.settings + " lambda " +
                                      std::to_string(c.lambda);
            for (const bits_of& b : c.paths) {
                if (!b.path || std::strcmp(b.path, path) != 0) continue;
                EXPECT_EQ(bits(v), b.energy) << where << " energy " << v;
                EXPECT_EQ(forces.h, b.forces) << where;
                EXPECT_EQ(fields.h, b.fields) << where;
            }
            EXPECT_EQ(full_lists, c.full_lists) << where;
            EXPECT_EQ(test_host::nice_calls() - nice, c.nice) << where;
        }
    });
}

// Two clumps of 200 atoms 200 A apart under cells of 6 A: 36 x 36 x 36
// cells, nearly all empty. Each atom meets every cell that holds atoms,
// whether far or near, and no empty one: atoms times held cells in all.
TEST(CellMultipole, AtomsMeetOnlyTheCellsThatHoldAtoms) {
    test_host::reset();
    std::string s;
    char line[120];
    lcg r{99};
    for (int k = 0; k < 400; k++) {
        const double o = k < 200 ? 0.0 : 200.0;
        std::snprintf(line, sizeof line, "atom %.4f %.4f %.4f %d c.x %.2f 0 0 1;", o + 8 * (r.next() + 1),
                      o + 8 * (r.next() + 1), o + 8 * (r.next() + 1), k + 1, 0.3 * r.next());
        s += line;
    }
    test_host::run(s + "setf mmbox 6; setf mxcut 3;");
    ASSERT_EQ(mm_fv_update_nonbon(0.0), 1);
    // The cells that hold atoms, by the grid's own rule.
    float lo[3], hi[3];
    const std::vector<orvaATOM*> all = nonbon_oracle::atoms();
    for (int c = 0; c < 3; c++) lo[c] = hi[c] = (&all[0]->x)[c];
    for (const orvaATOM* a : all)
        for (int c = 0; c < 3; c++) {
            lo[c] = std::min(lo[c], (&a->x)[c]);
            hi[c] = std::max(hi[c], (&a->x)[c]);
        }
    int count[3];
    for (int c = 0; c < 3; c++) count[c] = static_cast<int>(static_cast<double>((hi[c] - lo[c]) / 6.0f) + 1.0);
    ASSERT_EQ(count[0] * count[1] * count[2], 36 * 36 * 36);
    std::vector<long> held;
    for (const orvaATOM* a : all) {
        long cell = 0;
        for (int c = 2; c >= 0; c--)
            cell = cell * count[c] + std::min(count[c] - 1, static_cast<int>(((&a->x)[c] - lo[c]) / 6.0f));
        held.push_back(cell);
    }
    std::sort(held.begin(), held.end());
    const long cells = std::unique(held.begin(), held.end()) - held.begin();
    EXPECT_LT(cells, 100);
    EXPECT_EQ(mm_cell_visits(), 400L * cells);
}

// A coordinate that is not a number lands in a cell by a defined rule (the
// first of its axis) and the rebuild goes on, with that atom's expansion
// point not a number.
TEST(CellMultipole, NotANumberCoordinateIsPutInADefinedCell) {
    for (const double lambda : {0.0, 0.5}) {
        test_host::reset();
        test_host::run(
            "atom 0 0 0 1 n.a 0.5 0 0 1; atom 9 1 0 2 n.b -0.5 0 0 1; atom 1 9 2 3 n.c 0.2 0 0 1;"
            "atom 4 4 4 4 n.d 0.1 0 0 1; setf mmbox 3; setf mxcut 2;");
        a_m_serial(3)->x = NAN;
        a_m_serial(4)->dz = NAN;
        ASSERT_EQ(mm_fv_update_nonbon(lambda), 1) << lambda;
        EXPECT_TRUE(std::isnan(a_m_serial(3)->tf().px)) << lambda;
        EXPECT_TRUE(std::isnan(a_m_serial(4)->tf().pz)) << lambda;  // 0 times NaN is NaN
        EXPECT_EQ(a_m_serial(1)->tf().px, 0.0f) << lambda;
    }
}
