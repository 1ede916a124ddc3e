// tovelk: the console preprocessor. Prompts go to standard output, answers
// are read from standard input and messages go to standard error. It ends
// with status 1 when the run stopped or its output file could not be opened
// or written.
#include <cstdio>
#include <cstring>

#include "prep.h"
#include "prep_host.h"

namespace {

const char usage[] =
    "usage: tovelk\n"
    "       tovelk --help | -h | --version\n"
    "Converts a PDB coordinate file, residue by residue, into an ORVA command file of\n"
    "atom, mompar, bond, angle, abc, hybrid and torsion statements. It asks for four\n"
    "files, each answered by a line on standard input:\n"
    "  the atom definition file, the residue dictionary directory,\n"
    "  the PDB coordinate file (an empty answer converts one dictionary alone)\n"
    "  and the output file.\n"
    "Messages go to standard error. The status is 1 when the run stops or the output\n"
    "file cannot be opened or written, 0 otherwise.\n";

}  // namespace

int main(int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0) {
            std::fputs(usage, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (std::strcmp(argv[k], "--version") == 0) {
            std::fputs("tovelk (ORVA) " ORVA_VERSION "\n", stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    preorva_set_host(nullptr);  // the plain console services
    return preorva_main() == PREP_RUN_DONE ? 0 : 1;
}
