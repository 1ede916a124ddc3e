// Benchmark of the variant non-bonded terms on a water model:
//
//   orva_variant_bench [--reps N] [--molecules M]
//   orva_variant_bench --help | -h | --version
//
// For 1,000 generated waters (3,000 atoms) by default, the time per call of
// the periodic box (cutoff 9 A, the cube as the cell), the hard shell, the
// cell multipole rebuild (mmbox 8, mxcut 6) and the per-atom analysis of
// every atom (cutoff 9 A, its lines to /dev/null), each at one thread and at
// every thread. A hash of the energies and forces of each term follows each
// line: it is the same at every thread count.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_run.h"
#include "bench/bit_hash.h"
#include "bench/water_model.h"
#include "core/atoms.h"
#include "interpreter/eval.h"
#include "core/tailor.h"
#include "core/variable.h"
#include "terms/anonbon.h"
#include "terms/hard.h"
#include "terms/periodic.h"
#include "terms/rectmm.h"

namespace {
const char usage[] =
    "usage: orva_variant_bench [--reps N] [--molecules M]\n"
    "       orva_variant_bench --help | -h | --version\n"
    "Times the periodic box, hard shell, cell multipole and per-atom analysis terms on M\n"
    "generated waters (1,000 unless given), N calls each (3 unless given), at one thread\n"
    "and at every thread, each with a hash of its energies and forces.\n";

void add_atoms(bit_hash& h, bool fields) {
    for (orvaATOM* a : all_atoms()) {
        h.add(a->fx);
        h.add(a->fy);
        h.add(a->fz);
        if (fields) {
            h.add(a->tf().VP);
            h.add(a->tf().dpx);
            h.add(a->tf().dpy);
            h.add(a->tf().dpz);
            h.add(a->tf().qxx);
            h.add(a->tf().qxy);
            h.add(a->tf().qxz);
            h.add(a->tf().qyy);
            h.add(a->tf().qyz);
            h.add(a->tf().qzz);
        }
    }
}

struct timing {
    double ms;
    std::uint64_t hash;
};

// One energy and one force call of a term, `reps` times.
timing energy_and_force(int (*v)(float*, double), int (*f)(double), int reps) {
    bit_hash h;
    const auto t0 = bench_clock::now();
    for (int r = 0; r < reps; r++) {
        float V = 0.0f;
        v(&V, 0.0);
        a_f_zero();
        f(0.0);
        h.add(V);
    }
    const double ms = ms_since(t0) / reps;
    add_atoms(h, false);
    return {ms, h.h};
}

timing multipole(int reps) {
    bit_hash h;
    const auto t0 = bench_clock::now();
    for (int r = 0; r < reps; r++) mm_fv_update_nonbon(0.0);
    const double ms = ms_since(t0) / reps;
    add_atoms(h, true);
    return {ms, h.h};
}

timing analysis(int reps, FILE* sink) {
    bit_hash h;
    const auto t0 = bench_clock::now();
    for (int r = 0; r < reps; r++) {
        float V = 0.0f;
        a_nonbon(&V, 0.0, 0, 1 << 30, sink);
        h.add(V);
    }
    return {ms_since(t0) / reps, h.h};
}
}  // namespace

int main(int argc, char** argv) {
    int reps = 3, molecules = 1000;
    for (int k = 1; k < argc; k++) {
        if (const int status = help_or_version("orva_variant_bench", usage, argv[k]); status >= 0) return status;
        if (std::strcmp(argv[k], "--reps") == 0 && k + 1 < argc) {
            reps = std::atoi(argv[++k]);
        } else if (std::strcmp(argv[k], "--molecules") == 0 && k + 1 < argc) {
            molecules = std::atoi(argv[++k]);
        } else {
            return unknown_option("orva_variant_bench", usage, argv[k]);
        }
    }
    if (reps < 1) reps = 1;
    if (molecules < 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    double side = 0.0;
    load_water(water::generate(molecules, 7, &side));
    FILE* sink = std::fopen("/dev/null", "w");
    if (!sink) return 1;
    const int all = all_threads();
    std::printf("variant terms, %d atoms, cube %.1f A, %d calls each\n", a_number(), side, reps);
    for (const int threads : {1, all}) {
        set_threads(threads);
        set_f_variable("acell", side);
        set_f_variable("bcell", side);
        set_f_variable("ccell", side);
        set_f_variable("cutoff", 9.0);
        const timing p = energy_and_force(v_periodic, f_periodic, reps);
        const timing hs = energy_and_force(v_hard, f_hard, reps);
        const timing an = analysis(reps, sink);
        set_f_variable("cutoff", 0.0);
        set_f_variable("mmbox", 8.0);
        set_f_variable("mxcut", 6.0);
        const timing mm = multipole(reps);
        set_f_variable("mmbox", 0.0);
        std::printf("%2d threads: periodic %8.2f ms (%016llx)  hard %7.2f ms (%016llx)\n", threads, p.ms,
                    static_cast<unsigned long long>(p.hash), hs.ms, static_cast<unsigned long long>(hs.hash));
        std::printf("            multipole %7.2f ms (%016llx)  analysis %7.2f ms (%016llx)\n", mm.ms,
                    static_cast<unsigned long long>(mm.hash), an.ms, static_cast<unsigned long long>(an.hash));
    }
    std::fclose(sink);
    return 0;
}
