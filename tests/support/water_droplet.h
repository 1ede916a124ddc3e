// The water droplets of the non-bonded tests: 3,000 and 30,000 atoms of
// flexible water equilibrated at 300 K (tests/data/water/*.xyzv), loaded as
// atoms with each molecule's three pairs excluded, as bonds and angles would.
#pragma once
#include <string>
#include <vector>

#include "bench/water_model.h"
#include "core/atoms.h"
#include "core/tailor.h"
#include "interpreter/eval.h"

#ifndef ORVA_WATER_DIR
#error "ORVA_WATER_DIR names the folder of the droplets"
#endif

// The sites of a droplet file ("w3k_eq.xyzv", "w30k_eq.xyzv").
inline std::vector<water::site> droplet_sites(const char* file) {
    return water::read_xyzv(std::string(ORVA_WATER_DIR) + "/" + file);
}

// A fresh engine holding the sites as atoms (serials from 1).
inline void load_droplet(const std::vector<water::site>& sites) {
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
