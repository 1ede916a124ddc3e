// The per-atom non-bonded analysis on the 3,000-atom droplet: the energy it
// adds and its totals lie within the bounds of the double sums over the
// pairs its single-precision box test chooses, each atom's figures within
// 1e-6 of the size of their terms, and every bit of its text is the same at
// every thread count, NaNs included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "core/variable.h"
#include "terms/anonbon.h"
#include "tests/support/paths_threads.h"
#include "tests/support/test_host.h"
#include "tests/support/water_droplet.h"
#include "tests/terms/nonbon_oracle.h"

namespace {
struct run {
    float V;
    std::string text;
};
run analyse(double cutoff, int lo, int hi, double lambda) {
    set_f_variable("cutoff", cutoff);
    test_host::text().clear();
    run r{0.25f, {}};
    EXPECT_EQ(a_nonbon(&r.V, lambda, lo, hi, stdout), 1);
    r.text = test_host::text();
    r.V -= 0.25f;
    return r;
}

void droplet() {
    test_host::reset();
    load_water(droplet_sites("w3k_eq.xyzv"));
    nonbon_oracle::random_directions(0.5, 11);
}

// A printed figure agrees with its double value: to the printed digits, and
// to 1e-6 of the size of its terms (each pair is evaluated in single
// precision, good to a few parts in 1e7).
bool agrees(double printed, double value, double size) {
    return std::fabs(printed - value) <= 5.000001e-7 + 1e-6 * size;
}

class Analysis : public ::testing::Test {
protected:
    void TearDown() override { set_threads(all_threads()); }
};

TEST_F(Analysis, FiguresLieWithinTheBoundsOfTheDoubleSums) {
    struct row {
        double cutoff;
        int lo, hi;
        double lambda;
    };
    for (const row& r : {row{9, 1, 300, 0.0}, row{9, 1500, 1800, 0.3}, row{0, 2001, 2100, 0.3}}) {
        droplet();
        const run got = analyse(r.cutoff, r.lo, r.hi, r.lambda);
        std::istringstream in(got.text);
        std::string line;
        double V = 0, tin = 0, tout = 0;
        int atoms = 0, bad = 0;
        while (std::getline(in, line)) {
            char kind[16], name[16];
            int serial;
            double q, e6, e12;
            if (std::sscanf(line.c_str(), "Vnonbon %15s %15s %d Eq %lf E6 %lf E12 %lf", kind, name, &serial, &q,
                            &e6, &e12) != 6)
                continue;
            const nonbon_oracle::atom_analysis s = nonbon_oracle::analysis_of(a_m_serial(serial), r.cutoff,
                                                                              r.lambda, r.lo, r.hi);
            double want[3] = {s.eq, s.e6, s.e12};
            if (std::strcmp(kind, "internal") == 0) {
                want[0] -= s.oq;
                want[1] -= s.o6;
                want[2] -= s.o12;
                tin += want[0] + want[1] + want[2];
            } else if (std::strcmp(kind, "external") == 0) {
                want[0] = s.oq;
                want[1] = s.o6;
                want[2] = s.o12;
                tout += want[0] + want[1] + want[2];
            } else {
                V += want[0] + want[1] + want[2];
                atoms++;
            }
            const double got3[3] = {q, e6, e12};
            for (int k = 0; k < 3; k++)
                if (!agrees(got3[k], want[k], s.size[k]) && bad++ < 5)
                    ADD_FAILURE() << line << ": " << k << " should be " << want[k];
        }
        EXPECT_EQ(atoms, r.hi - r.lo + 1);
        EXPECT_LE(std::fabs(got.V - V), 1e-6 * std::fabs(V)) << "cutoff " << r.cutoff;
        double ptin = 0, ptout = 0;
        EXPECT_NE(std::sscanf(got.text.c_str() + got.text.find(" Vnonbon total internal"),
                              " Vnonbon total internal %lf", &ptin),
                  0);
        EXPECT_NE(std::sscanf(got.text.c_str() + got.text.find(" Vnonbon total external"),
                              " Vnonbon total external %lf", &ptout),
                  0);
        EXPECT_LE(std::fabs(ptin - tin), 5e-7 + 1e-6 * std::fabs(tin));
        EXPECT_LE(std::fabs(ptout - tout), 5e-7 + 1e-6 * std::fabs(tout));
        std::printf("[ bounds   ] cutoff %g, serials %d-%d: energy %.2e\n", r.cutoff, r.lo, r.hi,
                    std::fabs(got.V - V) / std::fabs(V));
    }
}

// The same text at every thread count, and with atoms lost to NaN and to
// infinity.
TEST_F(Analysis, EveryThreadCountGivesTheSameText) {
    for (const bool lost : {false, true}) {
        droplet();
        if (lost) {
            a_m_serial(40)->x = NAN;
            a_m_serial(1000)->dy = INFINITY;
        }
        std::string first;
        float v1 = 0;
        for (int threads : {1, 2, 3, all_threads()}) {
            set_threads(threads);
            const run got = analyse(9, 1, 1200, 0.3);
            if (threads == 1) {
                first = got.text;
                v1 = got.V;
            }
            if (lost) {
                EXPECT_NE(got.text.find("nan"), std::string::npos);
            }
            EXPECT_EQ(got.text, first) << threads << " threads";
            EXPECT_EQ(std::memcmp(&got.V, &v1, sizeof v1), 0) << threads << " threads";
        }
    }
}

}  // namespace
