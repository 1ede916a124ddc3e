// The cell multipole rebuild, bit for bit: every bit of the energy, of the
// forces and of the fields the rebuild leaves in the atoms, on a box of water
// molecules, against values recorded from the rebuild as it stands. Any
// reordering of a float sum shows here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "core/tailor.h"
#include "core/variable.h"
#include "terms/nonbon_taylor.h"
#include "tests/support/bit_hash.h"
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
    const struct {
        const char* settings;
        double lambda;
        std::uint32_t energy;  // the bits of the energy
        std::uint64_t forces;  // hash of the forces, in list order
        std::uint64_t fields;  // hash of the rebuild's atom fields and close lists
        int full_lists;        // close lists that filled up
        int nice;              // BE_NICE calls of the energy and the force
    } cases[] = {
        // 6 x 6 x 6 cells, far cells for every atom.
        {"setf mmbox 3; setf mxcut 6;", 0.0, 0x471b93c1u, 0x66b9d5b5a9640bd7ull, 0x90699d22b8e5d45full, 0, 47721},
        {"setf mmbox 3; setf mxcut 6;", 0.3, 0x476973d0u, 0x2e69e93eaeb3d2a4ull, 0x1b53d156a8962759ull, 0, 47787},
        // 3 x 3 x 3 cells: the early atoms' close lists fill up, their
        // further near partners become direct far pairs.
        {"setf mmbox 5.5; setf mxcut 9;", 0.0, 0x471b5b31u, 0xa10c9a1e04b9c96aull, 0xc187b51b2736a6b3ull, 76,
         42328},
        {"setf mmbox 5.5; setf mxcut 9;", 0.3, 0x47693f5cu, 0x201e661479185ffaull, 0xd8336823cabfab04ull, 78,
         42277},
    };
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
            for (float f : {a->px, a->py, a->pz, a->VP, a->dpx, a->dpy, a->dpz, a->qxx, a->qxy, a->qxz, a->qyy,
                            a->qyz, a->qzz})
                fields.add(f);
            for (const orvaATOM* b : nonbon_oracle::close_at(all, i)) fields.add(b->serial);
            fields.add(-1);
        }
        int full_lists = 0;
        for (const std::string& e : test_host::errors()) full_lists += e == full;
        const std::string where = std::string(c.settings) + " lambda " + std::to_string(c.lambda);
        EXPECT_EQ(bits(v), c.energy) << where << " energy " << v;
        EXPECT_EQ(forces.h, c.forces) << where;
        EXPECT_EQ(fields.h, c.fields) << where;
        EXPECT_EQ(full_lists, c.full_lists) << where;
        EXPECT_EQ(test_host::nice_calls() - nice, c.nice) << where;
    }
}
