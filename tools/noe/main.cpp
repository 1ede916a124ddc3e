// zirl: the console NOE restraint generator. Prompts go to standard output,
// answers come from standard input, troubles go to standard error.
#include <cstdio>
#include <cstring>

#include "zirl.h"

namespace {

// Answers the help and version options from the command line, or else runs the dialogue on the
// three standard streams and hands its result back as the exit status.
const char usage[] =
    "usage: zirl\n"
    "       zirl --help | -h | --version\n"
    "Writes an ORVA command file of NOE distance restraints: for every pair of atoms of\n"
    "a PDB coordinate file between 4 and 15 A apart, serial statements that find both\n"
    "atoms by residue number and name, and a noel statement on the variables klow and\n"
    "khigh, to be set before the file is read. It asks for two files, each answered by\n"
    "a line on standard input: the coordinate file and the output file.\n"
    "Troubles go to standard error. The status is 1 when a file cannot be opened, read\n"
    "or written, or the coordinate file holds no ATOM or HETATM record; 0 otherwise.\n";

}  // namespace

int main(int argc, char** argv) {
    // The first option known here decides and ends the program; other arguments are passed over.
    for (int k = 1; k < argc; k++) {
        if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0) {
            std::fputs(usage, stdout);
            // Output is buffered, so a failed write may show only at the flush, which then sets
            // the status to 1.
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (std::strcmp(argv[k], "--version") == 0) {
            // ORVA_VERSION must be a string literal, since it is joined to its neighbours at
            // compile time.
            std::fputs("zirl (ORVA) " ORVA_VERSION "\n", stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    return zirl_run(stdin, stdout, stderr);
}
