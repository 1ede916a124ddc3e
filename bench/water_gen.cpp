// Writes a water-like model as engine statements (atoms, O-H bonds, H-O-H
// angles) to standard output.
//
//   orva_water_gen MOLECULES [SEED]     generated at 1 g/cm^3
//   orva_water_gen FILE.xyzv            coordinates of a file
//   orva_water_gen --help | -h | --version
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/water_model.h"

namespace {
const char usage[] =
    "usage: orva_water_gen MOLECULES [SEED]   that many waters at 1 g/cm^3 (seed 7 unless given)\n"
    "       orva_water_gen FILE.xyzv          the coordinates of an .xyzv file\n"
    "       orva_water_gen --help | -h | --version\n"
    "Writes the model as ORVA statements (atoms, O-H bonds, H-O-H angles) to standard output.\n";

// An argument that starts like an option and is no number.
bool is_option(const char* word) { return word[0] == '-' && !(word[1] >= '0' && word[1] <= '9'); }
}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("orva_water_gen (ORVA) " ORVA_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    bool unknown = false;
    for (int k = 1; k < argc; k++) {
        if (is_option(argv[k])) {
            std::fprintf(stderr, "orva_water_gen: unknown option %s\n", argv[k]);
            unknown = true;
        }
    }
    if (argc < 2 || argc > 3 || unknown) {
        std::fputs(usage, stderr);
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
