// The console program: banner and start-up, the command file named as the
// first argument, then statements from standard input until its end.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/thread_placement.h"
#include "interpreter/eval.h"
#include "host/host.h"

namespace {
const char usage[] =
    "usage: orva [COMMAND-FILE]\n"
    "       orva --help | -h | --version\n"
    "\n"
    "Runs the statements of COMMAND-FILE (echo off, then \"#done ;\"), then the\n"
    "statements read from standard input until its end. Statements end with \";\".\n"
    "The program's text goes to standard output, error messages to standard error.\n"
    "\n"
    "Exit status: 0 at the end of the input or after the exit statement; 1 after\n"
    "a fatal condition or when standard output or an output file could not be\n"
    "written.\n"
    "\n"
    "Every statement, named variable, energy term and file format is described\n"
    "in the reference, docs/README.md in the source tree.\n";

const char banner[] = "ORVA " ORVA_VERSION " console version\n";

bool asks_for_help(const char* word) { return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0; }

// Writes a text that answers the command line (usage, version) and returns
// the status: 1 when standard output could not take it.
int answer(const char* text) {
    errno = 0;
    std::fputs(text, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "ORVA Error Message:  cannot write standard output: %s \n",
                     std::strerror(errno != 0 ? errno : EIO));
        return 1;
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && asks_for_help(argv[1])) return answer(usage);
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) return answer(banner);
    place_threads(argv);
    ORVAprintf("%s", banner);
    if (const int err = orva_startup(argc > 1 ? argv[1] : nullptr)) {
        char text[512];
        std::snprintf(text, sizeof text, " cannot open command file %s: %s ", argv[1], std::strerror(err));
        aaerror(text);  // the run goes on with standard input
    }
    read_eval_do(stdin, stdout);
    ORVA_exit();
}
