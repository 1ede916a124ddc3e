// Start-up shared by the console and the windowed program, and the return of
// the whole engine to its start-of-run state.
#include <cerrno>
#include <cstdio>

#include "core/atoms.h"
#include "interpreter/command_files.h"
#include "interpreter/eval.h"
#include "core/random.h"
#include "core/variable.h"
#include "host/host.h"
#include "methods/methods.h"
#include "terms/term_index.h"

int orva_startup(const char* command_file) {
    ORVAprintf(" molecular mechanics and dynamics: statements end with ;\n");
    set_f_variable("mxdq", 0.05);
    set_f_variable("mxcut", 6.0);
    set_i_variable("nostep", 1);
    if (!command_file) return 0;
    errno = 0;
    FILE* file = std::fopen(command_file, "r");
    if (!file) return errno != 0 ? errno : ENOENT;  // the host says so, or passes it over in silence
    eval(stdin, stdout, "echo off ");
    read_eval_do(file, stdout);
    std::fclose(file);
    eval(stdin, stdout, "echo ");
    ORVAprintf("#done ;\n");
    return 0;
}

void orva_reset_state() {
    eval_reset();
    command_files_reset();
    atoms_reset();
    variables_reset();
    random_reset();
    terms_reset();
    methods_reset();
}
