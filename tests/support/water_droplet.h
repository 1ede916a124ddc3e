// The water droplets of the non-bonded tests: 3,000 and 30,000 atoms of
// flexible water equilibrated at 300 K (tests/data/water/*.xyzv), loaded by
// load_water as atoms with each molecule's three pairs excluded.
#pragma once
#include <string>
#include <vector>

#include "bench/water_load.h"
#include "bench/water_model.h"

#ifndef ORVA_WATER_DIR
#error "ORVA_WATER_DIR names the folder of the droplets"
#endif

// The sites of a droplet file ("w3k_eq.xyzv", "w30k_eq.xyzv").
inline std::vector<water::site> droplet_sites(const char* file) {
    return water::read_xyzv(std::string(ORVA_WATER_DIR) + "/" + file);
}
