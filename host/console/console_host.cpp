// The console host: the program's text is standard output, typed lines come
// from standard input, the error report goes to standard error and the run
// goes on as after OK. There are no window messages to pump: in their place
// the text printed so far is written out, so that standard output holds
// every finished statement's text even when the run is stopped from outside.
// A failed write of standard output is reported once, on standard error, and
// the run then ends with status 1.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interpreter/command_files.h"
#include "host/format.h"
#include "host/host.h"
#include "host/temp_file.h"

namespace {
int text_errno = 0;        // reason of the first failed write of standard output
bool text_failed = false;  // standard output lost text
bool text_reported = false;
bool text_pending = false;  // printed since the last write-out

void note_text_failure(int err) {
    if (text_failed) return;
    text_failed = true;
    text_errno = err != 0 ? err : EIO;
}

// The engine reads errno after a statement for the reason of a failed write
// to a file of output, so a write here leaves it as it was.
int write_formatted(FILE* to, const char* form, va_list args) {
    std::string text;
    const int n = vformat_append(text, form, args);
    if (n > 0) {
        const int saved = errno;
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), to) != text.size()) note_text_failure(errno);
        errno = saved;
        text_pending = true;
    }
    return n;
}

// Writes out the program's text; reports the first failure on standard error.
void flush_text() {
    text_pending = false;
    const int saved = errno;
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) note_text_failure(errno);
    errno = saved;
    if (text_failed && !text_reported) {
        text_reported = true;
        std::fprintf(stderr, "ORVA Error Message:  cannot write standard output: %s \n",
                     std::strerror(text_errno));
        std::fflush(stderr);
    }
}

// The run's status: 1 when any output was lost.
[[noreturn]] void end_run(int status) {
    flush_text();
    if (output_files_finish() > 0 || text_failed) status = 1;
    std::exit(status);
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
    flush_text();
    if (!std::fgets(where, much, stdin)) ORVA_exit();  // the end of the input ends the run
    // A typed line holds no control character and no byte from 0x80 up.
    for (char* p = where; *p; p++)
        if (static_cast<signed char>(*p) < 32) *p = ' ';
    return where;
}

// Called after every statement and often inside long computations: only
// text printed since the last call costs a write.
void BE_NICE() {
    if (text_pending) flush_text();
}

int aaerror(const char* line) {
    flush_text();
    std::fprintf(stderr, "ORVA Error Message: %s\n", line);
    std::fflush(stderr);
    return 1;  // as OK: the caller goes on
}

void ORVA_exit() { end_run(0); }

void ORVA_fatal_exit() { end_run(1); }

FILE* ORVA_tmpfile() { return orva_tmpfile(); }
