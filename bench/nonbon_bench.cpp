// Benchmark of the default non-bonded term on water-like models.
//
//   orva_nonbon_bench [--reps N] [FILE.xyzv ...]
//   orva_nonbon_bench --help | -h | --version
//
// Without files it generates models of 1,000 and 10,000 waters (3,000 and
// 30,000 atoms) at 1 g/cm^3; with files it reads their coordinates. For each
// model it prints the time per force and per energy evaluation of the
// cutoff-list term at cutoff 8 and 10 A (nbstep 10, the list upkeep included)
// and of a list build, at 1 thread and at all threads, with the vector path
// in use (ORVA_SIMD narrows it),
// the time of a Taylor-scheme rebuild, of a dynamics step of it (a rebuild and
// a force call) and of a call between rebuilds, at 1 thread and at all
// threads, the variants' rebuilds, the pair interactions per second and the
// peak memory. The intramolecular pairs are
// excluded with tailor exclude, as bonds and angles would.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "bench/water_model.h"
#include "host/threads.h"
#include "core/atoms.h"
#include "interpreter/eval.h"
#include "terms/taylor_skeleton.h"
#include "core/tailor.h"
#include "core/variable.h"
#include "terms/nonbon_pairs.h"
#include "terms/debye.h"
#include "terms/fourd.h"
#include "terms/hard.h"
#include "terms/nonbon_taylor.h"
#include "terms/rectmm.h"

namespace {
const char usage[] =
    "usage: orva_nonbon_bench [--reps N] [FILE.xyzv ...]\n"
    "       orva_nonbon_bench --help | -h | --version\n"
    "Times the cutoff-list and Taylor non-bonded terms and their variants on 1,000 and\n"
    "10,000 generated waters, or on the coordinates of each .xyzv file given; N x 11\n"
    "calls per cutoff (N is 3 unless given).\n";

double peak_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

// Small random moves, as between minimiser or dynamics steps.
void jiggle(unsigned& state, float size) {
    for (orvaATOM* a : all_atoms()) {
        state = state * 1664525u + 1013904223u;
        a->x += size * ((state >> 8) / 16777216.0f - 0.5f);
    }
}

void run_model(const char* label, const std::vector<water::site>& sites, int reps) {
    load_water(sites);
    const int n = a_number();
    std::printf("\n== %s: %d atoms\n", label, n);
    set_i_variable("nbstep", 10);
    unsigned seed = 1;
    for (double cutoff : {8.0, 10.0}) {
        set_f_variable("cutoff", cutoff);
        for (int threads : {1, all_threads()}) {
            set_threads(threads);
            // A fresh build with its first force call, less a force call on
            // the kept list (best of three each).
            double first_ms = 1e30, again_ms = 1e30;
            for (int b = 0; b < 3; b++) {
                nonbon_pairs_reset();
                a_f_zero();
                auto t0 = bench_clock::now();
                u_f_nonbon(0.0);
                first_ms = std::min(first_ms, ms_since(t0));
                t0 = bench_clock::now();
                u_f_nonbon(0.0);
                again_ms = std::min(again_ms, ms_since(t0));
            }
            const double build_ms = std::max(first_ms - again_ms, 0.0);
            const nonbon_pairs_size size = nonbon_pairs_sizes();
            const long pairs = size.pairs;
            // Calls in multiples of nbstep + 1 so that each list build is paid once per 11 calls.
            const int calls = 11 * reps;
            float V = 0.0f;
            auto t0 = bench_clock::now();
            for (int c = 0; c < calls; c++) {
                if (c % 11 == 0) jiggle(seed, 0.02f);
                a_f_zero();
                u_f_nonbon(0.0);
            }
            const double force_ms = ms_since(t0) / calls;
            t0 = bench_clock::now();
            for (int c = 0; c < calls; c++) {
                if (c % 11 == 0) jiggle(seed, 0.02f);
                V = 0.0f;
                u_v_nonbon(&V, 0.0);
            }
            const double energy_ms = ms_since(t0) / calls;
            const nonbon_pairs_size kept = nonbon_pairs_sizes();
            std::printf(
                "cutoff %4.1f A, %2d thread(s), %s: %ld pairs (%.1f per atom), list %.0f bytes/atom, term %.0f "
                "bytes/atom\n",
                cutoff, threads, nonbon_simd_path(), pairs, 2.0 * pairs / n, kept.list_bytes / n,
                kept.kept_bytes / n);
            if (pairs > 0) {
                std::printf("  build  %8.3f ms       %7.1f M pairs/s  %6.2f ns/pair\n", build_ms,
                            pairs / build_ms / 1e3, build_ms * 1e6 / pairs);
                std::printf("  force  %8.3f ms/call  %7.1f M pairs/s  %6.2f ns/pair (list upkeep included)\n",
                            force_ms, pairs / force_ms / 1e3, force_ms * 1e6 / pairs);
                std::printf("  energy %8.3f ms/call  %7.1f M pairs/s  %6.2f ns/pair  (E = %.2f kcal/mol)\n",
                            energy_ms, pairs / energy_ms / 1e3, energy_ms * 1e6 / pairs, V);
            } else {
                // No rates per pair without pairs.
                std::printf("  build  %8.3f ms\n", build_ms);
                std::printf("  force  %8.3f ms/call (list upkeep included)\n", force_ms);
                std::printf("  energy %8.3f ms/call  (E = %.2f kcal/mol)\n", energy_ms, V);
            }
        }
    }
    set_threads(all_threads());

    // Taylor scheme: cutoff unset, mxcut 6; at one thread and at all. A
    // dynamics step of it is a rebuild and a force call (with mxdq 0.05 an
    // atom moves past the threshold at every step).
    set_f_variable("cutoff", 0.0);
    set_f_variable("mxcut", 6.0);
    const double all_pairs = 0.5 * n * (n - 1.0);
    const int rebuilds = n > 10000 ? 2 : 10;
    for (int threads : {1, all_threads()}) {
        set_threads(threads);
        set_f_variable("mxdq", -1.0);  // every call rebuilds
        fv_update_nonbon(0.0);
        double rebuild_ms = 1e30, step_ms = 1e30;
        for (int c = 0; c < rebuilds; c++) {
            auto t0 = bench_clock::now();
            fv_update_nonbon(0.0);
            rebuild_ms = std::min(rebuild_ms, ms_since(t0));
            t0 = bench_clock::now();
            a_f_zero();
            f_nonbon(0.0);
            step_ms = std::min(step_ms, ms_since(t0));
        }
        set_f_variable("mxdq", 100.0);  // between rebuilds
        double force_ms = 1e30, energy_ms = 1e30;
        float V = 0.0f;
        for (int c = 0; c < 10 * reps; c++) {
            auto t0 = bench_clock::now();
            a_f_zero();
            f_nonbon(0.0);
            force_ms = std::min(force_ms, ms_since(t0));
            t0 = bench_clock::now();
            V = 0.0f;
            v_nonbon(&V, 0.0);
            energy_ms = std::min(energy_ms, ms_since(t0));
        }
        long near = 0;
        for (int i = 0; i < n; i++) near += close_partners(i).count;
        std::printf("taylor (mxcut 6), %2d thread(s), %s: %ld near pairs\n", threads, nonbon_simd_path(), near);
        std::printf("  rebuild %8.3f ms  %6.3f ns/pair (every pair)   step (rebuild and forces) %8.3f ms\n",
                    rebuild_ms, rebuild_ms * 1e6 / all_pairs, step_ms);
        std::printf("  between rebuilds: force %.3f ms/call, energy %.3f ms/call  (E = %.2f kcal/mol)\n",
                    force_ms, energy_ms, V);
        // The variants' rebuilds, and the cell multipole's (mmbox 8).
        set_f_variable("mxdq", -1.0);
        auto t0 = bench_clock::now();
        fv_update_debye(0.0);
        const double debye_ms = ms_since(t0);
        t0 = bench_clock::now();
        fv_update_shadow(0.0);
        const double shadow_ms = ms_since(t0);
        set_f_variable("mmbox", 8.0);
        t0 = bench_clock::now();
        mm_fv_update_nonbon(0.0);
        const double mm_ms = ms_since(t0);
        set_f_variable("mmbox", 0.0);
        std::printf("  rebuilds: debye %.2f ms, shadow %.2f ms, cell multipole (mmbox 8) %.2f ms\n", debye_ms,
                    shadow_ms, mm_ms);
    }
    set_f_variable("mxdq", 0.05);
    std::printf("  memory: atom record %zu bytes\n", sizeof(orvaATOM));

    // The hard shell per call.
    set_threads(all_threads());
    auto t0 = bench_clock::now();
    for (int c = 0; c < reps; c++) {
        a_f_zero();
        f_hard(0.0);
    }
    std::printf("hard shell force %.2f ms/call\n", ms_since(t0) / reps);
    std::printf("peak memory so far: %.1f MB\n", peak_mb());
}
}  // namespace

int main(int argc, char** argv) {
    int reps = 3;
    std::vector<std::string> files;
    for (int k = 1; k < argc; k++) {
        if (const int status = help_or_version("orva_nonbon_bench", usage, argv[k]); status >= 0) return status;
        if (std::strcmp(argv[k], "--reps") == 0 && k + 1 < argc) {
            reps = std::atoi(argv[++k]);
        } else if (argv[k][0] == '-') {
            return unknown_option("orva_nonbon_bench", usage, argv[k]);
        } else {
            files.emplace_back(argv[k]);
        }
    }
    if (reps < 1) reps = 1;
    std::printf("non-bonded benchmark, %d x 11 calls per cutoff, Taylor terms on up to %d threads\n", reps,
                thread_limit());
    if (files.empty()) {
        for (int molecules : {1000, 10000}) {
            double side = 0;
            const std::vector<water::site> sites = water::generate(molecules, 7, &side);
            char label[64];
            std::snprintf(label, sizeof label, "generated water, cube %.1f A", side);
            run_model(label, sites, reps);
        }
    }
    for (const std::string& f : files) {
        const std::vector<water::site> sites = water::read_xyzv(f);
        if (sites.empty()) {
            std::fprintf(stderr, "cannot read %s\n", f.c_str());
            return 1;
        }
        run_model(f.c_str(), sites, reps);
    }
    return 0;
}
