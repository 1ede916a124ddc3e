// Start-up shared by the console and the windowed program, and the return of
// the whole engine to its start-of-run state.
#include <cerrno>
#include <cstdio>

#include "core/atoms.h"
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

namespace {
// Every module's return to its start-of-run state, in the order they run; a
// module that keeps state adds its row here. The terms reset each family
// through the term registry, the methods through their own table.
struct module_reset {
    const char* module;
    void (*reset)();
};
constexpr module_reset module_resets[] = {
    {"interpreter", interpreter_reset},  // term table, flags, line buffer, nested readers
    {"atoms", atoms_reset},              // the atom store
    {"variables", variables_reset},      // the named variables
    {"random numbers", random_reset},    // the generator's state
    {"terms", terms_reset},              // every family's records, through the registry
    {"methods", methods_reset},          // the methods' lists, through their table
};
}  // namespace

void orva_reset_state() {
    for (const module_reset& m : module_resets) m.reset();
}
