// Writes a water-like model as engine statements (atoms, O-H bonds, H-O-H
// angles) to standard output.
//
//   orva_water_gen MOLECULES [SEED]     generated at 1 g/cm^3
//   orva_water_gen FILE.xyzv            coordinates of a file
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/water_model.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MOLECULES [SEED] | FILE.xyzv\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    const long molecules = std::strtol(argv[1], &end, 10);
    std::vector<water::site> sites;
    if (*end == '\0' && molecules > 0) {
        double side = 0;
        sites = water::generate(static_cast<int>(molecules), argc > 2 ? std::atoi(argv[2]) : 7, &side);
        std::printf("# %ld waters in a cube of %.3f A ;\n", molecules, side);  // a comment statement
    } else {
        sites = water::read_xyzv(argv[1]);
        if (sites.empty()) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
    }
    water::write_statements(sites, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "cannot write standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
        return 1;
    }
    return 0;
}
