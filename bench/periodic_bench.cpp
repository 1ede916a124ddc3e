// Benchmark of the periodic box term on the water droplets in their own
// periodic boxes:
//
//   orva_periodic_bench [--reps N] [--threads T] [FILE.xyzv ...]
//
// Without files it reads tests/data/water/w3k_eq.xyzv and w30k_eq.xyzv (the
// cell from each file's second line). For each model it prints the time per
// force call and per energy call at cutoff 9 A, at one thread and at T
// threads (default all), with the vector path in use (ORVA_SIMD narrows it),
// the pairs inside the cutoff box, the time of a force call that keeps the
// term's list (and per such pair) and of one that builds it, and a hash of
// the energy and forces (the same at every thread count). Each molecule has
// its two bonds and its angle, as in a dynamics run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "bench/bit_hash.h"
#include "bench/water_model.h"
#include "core/atoms.h"
#include "core/variable.h"
#include "terms/angles.h"
#include "terms/bonds.h"
#include "terms/nonbon_pairs.h"
#include "terms/periodic.h"

#ifndef ORVA_WATER_DIR
#define ORVA_WATER_DIR "tests/data/water"
#endif

namespace {

// The cell of an .xyzv file's second line ("box A B C ..."); false when absent.
bool read_cell(const std::string& path, float cell[3]) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    char line[512];
    const bool ok = std::fgets(line, sizeof line, f) &&
                    std::fscanf(f, " box %f %f %f", &cell[0], &cell[1], &cell[2]) == 3;
    std::fclose(f);
    return ok;
}

// The pairs whose minimum image lies inside the cutoff box (counted once, in
// double, for the per-pair figures).
long box_pairs(const float cell[3], double cutoff) {
    std::vector<const orvaATOM*> v;
    for (const orvaATOM* a : all_atoms()) v.push_back(a);
    const long n = static_cast<long>(v.size());
    long count = 0;
#pragma omp parallel for reduction(+ : count) schedule(dynamic, 64)
    for (long i = 0; i < n; i++)
        for (long j = 0; j < i; j++) {
            const double d[3] = {v[i]->x - v[j]->x, v[i]->y - v[j]->y, v[i]->z - v[j]->z};
            bool in = true;
            for (int a = 0; a < 3 && in; a++) {
                const double L = cell[a];
                const double e = d[a] - L * std::floor(d[a] / L + 0.5);
                in = std::fabs(e) <= cutoff;
            }
            count += in ? 1 : 0;
        }
    return count;
}

// false when the file cannot be read.
bool run_model(const std::string& path, int reps, int threads_wanted) {
    float cell[3];
    const std::vector<water::site> sites = water::read_xyzv(path);
    if (sites.empty() || !read_cell(path, cell)) {
        std::fprintf(stderr, "orva_periodic_bench: cannot read %s\n", path.c_str());
        return false;
    }
    load_water(sites);
    for (std::size_t k = 0; k + 2 < sites.size(); k += 3) {
        const int o = static_cast<int>(k + 1);
        bond(o, o + 1, water::r_oh, water::k_oh);
        bond(o, o + 2, water::r_oh, water::k_oh);
        angle(o + 1, o, o + 2, water::k_hoh, water::angle_hoh);
    }
    set_f_variable("acell", cell[0]);
    set_f_variable("bcell", cell[1]);
    set_f_variable("ccell", cell[2]);
    set_f_variable("cutoff", 9.0);
    const long pairs = box_pairs(cell, 9.0);
    std::printf("\n== %s: %d atoms, cell %.1f x %.1f x %.1f A, path %s, %ld pairs in the 9 A box\n", path.c_str(),
                a_number(), cell[0], cell[1], cell[2], nonbon_simd_path(), pairs);
    // Directions of 2 A along x: lambda 0 and 1 alternating move every atom
    // beyond the kept list's reach, so that each call builds its list.
    for (orvaATOM* a : all_atoms()) {
        a->dx = 2.0f;
        a->dy = a->dz = 0.0f;
    }
    for (const int threads : {1, threads_wanted}) {
        set_threads(threads);
        double kept_ms = 1e30, built_ms = 1e30, energy_ms = 1e30;
        bit_hash h;
        for (int r = 0; r < reps; r++) {
            // A call at lambda 1 builds the list, the next at the same
            // positions keeps it; the energy then keeps it too.
            a_f_zero();
            auto t0 = bench_clock::now();
            f_periodic(r % 2 ? 0.0 : 1.0);
            built_ms = std::min(built_ms, ms_since(t0));
            a_f_zero();
            t0 = bench_clock::now();
            f_periodic(r % 2 ? 0.0 : 1.0);
            kept_ms = std::min(kept_ms, ms_since(t0));
            float V = 0.0f;
            t0 = bench_clock::now();
            v_periodic(&V, r % 2 ? 0.0 : 1.0);
            energy_ms = std::min(energy_ms, ms_since(t0));
            if (r == 0) h.add(V);
        }
        a_f_zero();
        f_periodic(0.0);
        for (const orvaATOM* a : all_atoms()) {
            h.add(a->fx);
            h.add(a->fy);
            h.add(a->fz);
        }
        // (A model without pairs has no rate per pair.)
        char rate[32] = "no pairs";
        if (pairs > 0)
            std::snprintf(rate, sizeof rate, "%4.2f ns a pair", 1e6 * kept_ms / static_cast<double>(pairs));
        std::printf("%2d threads: force %7.3f ms (%s), with a list build %7.3f ms; energy %7.3f ms  %016llx\n",
                    threads, kept_ms, rate, built_ms, energy_ms, static_cast<unsigned long long>(h.h));
    }
    return true;
}

const char usage[] =
    "usage: orva_periodic_bench [--reps N] [--threads T] [FILE.xyzv ...]\n"
    "       orva_periodic_bench --help | -h | --version\n";
}  // namespace

int main(int argc, char** argv) {
    int reps = 10, threads = all_threads();
    std::vector<std::string> files;
    for (int k = 1; k < argc; k++) {
        if (const int status = help_or_version("orva_periodic_bench", usage, argv[k]); status >= 0) return status;
        if (std::strcmp(argv[k], "--reps") == 0 && k + 1 < argc) {
            reps = std::atoi(argv[++k]);
        } else if (std::strcmp(argv[k], "--threads") == 0 && k + 1 < argc) {
            threads = std::atoi(argv[++k]);
        } else if (argv[k][0] == '-') {
            return unknown_option("orva_periodic_bench", usage, argv[k]);
        } else {
            files.push_back(argv[k]);
        }
    }
    if (reps < 1) reps = 1;
    if (files.empty())
        files = {std::string(ORVA_WATER_DIR) + "/w3k_eq.xyzv", std::string(ORVA_WATER_DIR) + "/w30k_eq.xyzv"};
    bool ok = true;
    for (const std::string& f : files) ok = run_model(f, reps, threads) && ok;
    return ok ? 0 : 1;
}
