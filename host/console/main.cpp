// The console program: banner and start-up, the command file named as the
// first argument, then statements from standard input until its end.
#include <cstdio>

#include "core/eval.h"
#include "host/host.h"

int main(int argc, char** argv) {
    ORVAprintf("ORVA 0.98 Beta console version\n");
    orva_startup(argc > 1 ? argv[1] : nullptr);
    read_eval_do(stdin, stdout);
    ORVA_exit();
}
