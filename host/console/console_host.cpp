// The console host: the program's text is standard output, typed lines come
// from standard input, the error report goes to standard error and the run
// goes on as after OK. There are no window messages to pump.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/format.h"
#include "host/host.h"
#include "host/temp_file.h"

namespace {
int write_formatted(FILE* to, const char* form, va_list args) {
    std::string text;
    const int n = vformat_append(text, form, args);
    if (n > 0) std::fwrite(text.data(), 1, text.size(), to);
    return n;
}
}  // namespace

int ORVAprintf(const char* form, ...) {
    va_list args;
    va_start(args, form);
    const int n = write_formatted(stdout, form, args);
    va_end(args);
    return n;
}

int ORVAfprintf(FILE* where, const char* form, ...) {
    va_list args;
    va_start(args, form);
    const bool text = where == nullptr || where == stdout || where == stderr;
    const int n = text ? write_formatted(stdout, form, args) : std::vfprintf(where, form, args);
    va_end(args);
    return n;
}

char* ORVAfgets(char* where, int much, FILE* fp) {
    if (fp != stdin) return std::fgets(where, much, fp);
    std::fflush(stdout);
    if (!std::fgets(where, much, stdin)) ORVA_exit();  // the end of the input ends the run
    // A typed line holds no control character and no byte from 0x80 up.
    for (char* p = where; *p; p++)
        if (static_cast<signed char>(*p) < 32) *p = ' ';
    return where;
}

void BE_NICE() {}

int aaerror(const char* line) {
    std::fflush(stdout);
    std::fprintf(stderr, "ORVA Error Message: %s\n", line);
    std::fflush(stderr);
    return 1;  // as OK: the caller goes on
}

void ORVA_exit() {
    std::fflush(stdout);
    std::exit(0);
}

void ORVA_fatal_exit() {
    std::fflush(stdout);
    std::exit(1);
}

FILE* ORVA_tmpfile() { return orva_tmpfile(); }
