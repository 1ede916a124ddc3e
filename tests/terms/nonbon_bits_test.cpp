// The cutoff-list term on a 3,000-atom water model: every bit of the pair
// list, the energy and every force, at each thread count and each vector
// path, against the values of the plain serial code (hashes below).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "core/atoms.h"
#include "interpreter/eval.h"
#include "core/tailor.h"
#include "core/variable.h"
#include "terms/nonbon_pairs.h"
#include "tests/support/bit_hash.h"
#include "tests/support/test_host.h"

namespace {
// The starting value the recorded hashes below were taken with.
constexpr std::uint64_t nonbon_basis = 1469598103934665603ull;

// A small linear congruential stream, the same on every platform.
struct stream {
    std::uint64_t s;
    double next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(s >> 11) / 9007199254740992.0;
    }
};

// 1,000 flexible waters on a jittered cubic lattice at about 1 g/cm^3 (side
// 31 A), random orientations, intramolecular pairs excluded; each atom gets
// a search direction d of up to 1 A per axis and a force already present
// from earlier terms. The jitter is wide enough that a few pairs fall below
// the distance floors.
void make_water() {
    orva_reset_state();
    stream g{2024};
    const double a_o = std::sqrt(4 * 0.1554253 * std::pow(3.165492, 6));
    const double b_o = std::sqrt(4 * 0.1554253 * std::pow(3.165492, 12));
    const double cell = 3.1, half = 113.24 * std::acos(-1.0) / 360.0, r = 1.012;
    int serial = 1;
    for (int i = 0; i < 10; i++)
        for (int j = 0; j < 10; j++)
            for (int k = 0; k < 10; k++) {
                const double o[3] = {(i + 0.5 + 0.5 * (g.next() - 0.5)) * cell,
                                     (j + 0.5 + 0.5 * (g.next() - 0.5)) * cell,
                                     (k + 0.5 + 0.5 * (g.next() - 0.5)) * cell};
                double b[3], n[3];
                for (;;) {
                    double v[3] = {g.next() - 0.5, g.next() - 0.5, g.next() - 0.5};
                    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                    if (l < 0.1 || l > 0.5) continue;
                    for (int c = 0; c < 3; c++) b[c] = v[c] / l;
                    break;
                }
                for (;;) {
                    double v[3] = {g.next() - 0.5, g.next() - 0.5, g.next() - 0.5};
                    const double d = v[0] * b[0] + v[1] * b[1] + v[2] * b[2];
                    for (int c = 0; c < 3; c++) v[c] -= d * b[c];
                    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                    if (l < 0.1) continue;
                    for (int c = 0; c < 3; c++) n[c] = v[c] / l;
                    break;
                }
                atom(o[0], o[1], o[2], serial, -0.82, a_o, b_o, 15.9994, "wat.o");
                for (int s : {1, -1}) {
                    const double cb = std::cos(half) * r, sn = s * std::sin(half) * r;
                    atom(o[0] + cb * b[0] + sn * n[0], o[1] + cb * b[1] + sn * n[1], o[2] + cb * b[2] + sn * n[2],
                         serial + (s == 1 ? 1 : 2), 0.41, 0.0, 0.0, 1.008, "wat.h");
                }
                tailor_exclude(serial, serial + 1);
                tailor_exclude(serial, serial + 2);
                tailor_exclude(serial + 1, serial + 2);
                serial += 3;
            }
    for (orvaATOM* a = a_next(0); a; a = a->next == a ? nullptr : a->next) {
        a->dx = static_cast<float>(2.0 * g.next() - 1.0);
        a->dy = static_cast<float>(2.0 * g.next() - 1.0);
        a->dz = static_cast<float>(2.0 * g.next() - 1.0);
    }
}

void preset_forces() {
    stream g{7};
    for (orvaATOM* a = a_next(0); a; a = a->next == a ? nullptr : a->next) {
        a->fx = static_cast<float>(10.0 * g.next() - 5.0);
        a->fy = static_cast<float>(10.0 * g.next() - 5.0);
        a->fz = static_cast<float>(10.0 * g.next() - 5.0);
    }
}

struct outcome {
    std::uint64_t list, energy, forces;
    long entries;
};

// A fresh list at `cutoff`, then the energy and the forces at lambda: the
// hashes of the list serials, of *V (starting from 1.5) and of fx, fy, fz of
// every atom in list order (starting from the preset forces).
outcome evaluate(double cutoff, double lambda) {
    nonbon_pairs_reset();
    set_f_variable("cutoff", cutoff);
    orvaATOM** list = nullptr;
    int size = 0;
    EXPECT_EQ(uselist(&list, &size, cutoff), 1);
    outcome out{};
    bit_hash hl(nonbon_basis);
    for (int k = 0; k < size; k++) hl.add(static_cast<std::uint32_t>(list[k]->serial));
    out.list = hl.h;
    out.entries = size;
    float V = 1.5f;
    EXPECT_EQ(u_v_nonbon(&V, lambda), 1);
    bit_hash he(nonbon_basis);
    he.add(V);
    out.energy = he.h;
    preset_forces();
    EXPECT_EQ(u_f_nonbon(lambda), 1);
    bit_hash hf(nonbon_basis);
    for (orvaATOM* a = a_next(0); a; a = a->next == a ? nullptr : a->next) {
        hf.add(a->fx);
        hf.add(a->fy);
        hf.add(a->fz);
    }
    out.forces = hf.h;
    return out;
}

struct reference {
    double cutoff, lambda;
    outcome expected;
};
// The values of the plain one-thread SSE2 code this term had before it was
// vectorised and threaded.
const reference references[] = {
    {9.0, 0.0, {0x6693273d8c41a1cdull, 0x2522f4d2b35a43a1ull, 0xd6822d2da714090dull, 326403}},
    {9.0, 0.3, {0x6693273d8c41a1cdull, 0x54906b676cceaf06ull, 0x870259acefaff801ull, 326403}},
    {12.0, 0.0, {0x6e946b9e8b5c4d8aull, 0xe283668cdce9886eull, 0x1f1ccfb07add8f53ull, 680841}},
    {12.0, 0.3, {0x6e946b9e8b5c4d8aull, 0xf9a3882df96200f2ull, 0x5bd8ab7fca5b5607ull, 680841}},
};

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

TEST(CutoffTermBits, ListEnergyAndForcesAreThoseOfTheSerialCodeOnEveryPathAndThreadCount) {
    test_host::reset();
    make_water();
    ASSERT_EQ(a_number(), 3000);
    set_i_variable("nbdeep", 400);
    {
        // The model reaches both distance floors: listed pairs closer than
        // sqrt(2) (the energy's) and than 1 (the force's).
        nonbon_pairs_reset();
        orvaATOM** list = nullptr;
        int size = 0;
        uselist(&list, &size, 9.0);
        int below2 = 0, below1 = 0;
        for (int k = 0; k < size;) {
            const orvaATOM* a = list[k++];
            for (; list[k] != a; k++) {
                const double dx = a->x - list[k]->x, dy = a->y - list[k]->y, dz = a->z - list[k]->z;
                const double r2 = dx * dx + dy * dy + dz * dz;
                below2 += r2 < 2.0;
                below1 += r2 <= 1.0;
            }
            k++;
        }
        EXPECT_GT(below2, 0);
        EXPECT_GT(below1, 0);
    }
    int paths = 0;
    for (const char* path : {"sse2", "avx2", "avx512"}) {
        force_vector_path(path);
        if (std::strcmp(nonbon_simd_path(), path) != 0) continue;  // not on this processor
        paths++;
        for (int threads : {1, 2, all_threads()}) {
            set_threads(threads);
            for (const reference& r : references) {
                const outcome got = evaluate(r.cutoff, r.lambda);
                const std::string where = std::string(path) + ", " + std::to_string(threads) +
                                          " threads, cutoff " + std::to_string(r.cutoff) + ", lambda " +
                                          std::to_string(r.lambda);
                EXPECT_EQ(got.entries, r.expected.entries) << where;
                EXPECT_EQ(got.list, r.expected.list) << where;
                EXPECT_EQ(got.energy, r.expected.energy) << where;
                EXPECT_EQ(got.forces, r.expected.forces) << where;
            }
        }
    }
    EXPECT_GE(paths, 1);
    force_vector_path(nullptr);
    set_threads(all_threads());
    nonbon_pairs_reset();
}

}  // namespace
