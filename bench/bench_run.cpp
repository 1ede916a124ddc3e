#include "bench/bench_run.h"

#ifdef _OPENMP
#include <omp.h>
#endif

#include "core/atoms.h"
#include "core/tailor.h"
#include "interpreter/eval.h"

double ms_since(bench_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(bench_clock::now() - t0).count();
}

void set_threads(int n) {
#ifdef _OPENMP
    omp_set_num_threads(n);
#else
    (void)n;
#endif
}

int all_threads() {
#ifdef _OPENMP
    static const int n = omp_get_max_threads();
    return n;
#else
    return 1;
#endif
}

void load_water(const std::vector<water::site>& sites) {
    orva_reset_state();
    for (size_t k = 0; k < sites.size(); k++) {
        const water::site& s = sites[k];
        const bool o = s.name == 'O';
        atom(s.x, s.y, s.z, static_cast<int>(k + 1), o ? water::q_o : water::q_h, o ? water::a_o() : 0.0,
             o ? water::b_o() : 0.0, o ? water::mass_o : water::mass_h, o ? "wat.o" : "wat.h");
    }
    for (size_t k = 0; k + 2 < sites.size(); k += 3) {
        const int o = static_cast<int>(k + 1);
        tailor_exclude(o, o + 1);
        tailor_exclude(o, o + 2);
        tailor_exclude(o + 1, o + 2);
    }
}
