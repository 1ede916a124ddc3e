// The water model loaded into the engine, for the benchmarks and the tests
// of the non-bonded terms.
#pragma once
#include <cstddef>
#include <vector>

#include "bench/water_model.h"
#include "core/atoms.h"
#include "core/tailor.h"
#include "interpreter/eval.h"

// A fresh engine holding the sites as atoms (serials from 1), each molecule's
// three pairs excluded with tailor exclude, as its bonds and angle would.
inline void load_water(const std::vector<water::site>& sites) {
    orva_reset_state();
    for (std::size_t k = 0; k < sites.size(); k++) {
        const water::site& s = sites[k];
        const bool o = s.name == 'O';
        atom(s.x, s.y, s.z, static_cast<int>(k + 1), o ? water::q_o : water::q_h, o ? water::a_o() : 0.0,
             o ? water::b_o() : 0.0, o ? water::mass_o : water::mass_h, o ? "wat.o" : "wat.h");
    }
    for (std::size_t k = 0; k + 2 < sites.size(); k += 3) {
        const int o = static_cast<int>(k + 1);
        tailor_exclude(o, o + 1);
        tailor_exclude(o, o + 2);
        tailor_exclude(o + 1, o + 2);
    }
}
