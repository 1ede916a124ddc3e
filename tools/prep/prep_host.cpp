/*
 * Routes the run's text, typed answers and file opening through one replaceable table of function
 * pointers, held in a file-wide pointer that starts at the console table. Text is formatted
 * completely before the table's show function gets it, while writes to other streams go straight
 * to the C library. The first failure of such a write stays stored until it is fetched.
 */
#include "prep_host.h"

#include <cerrno>
#include <cstdarg>
#include <string>

namespace {

void console_show(int to_error, const char* text) {
    FILE* where = to_error ? stderr : stdout;
    std::fputs(text, where);
    // Flushed at once so that a prompt without a line end appears before the answer is read.
    std::fflush(where);
}

char* console_typed_line(char* where, int much) { return std::fgets(where, much, stdin); }

const PREP_HOST console_host = {PREP_CONSOLE, console_show, console_typed_line, nullptr, nullptr};
const PREP_HOST* current = &console_host;
// errno of the first file write that failed, 0 while none did.
int write_failure = 0;

std::string format(const char* form, va_list args) {
    va_list again;
    // The first vsnprintf uses up args, so the second pass for long text needs its own copy.
    va_copy(again, args);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, form, args);
    std::string text;
    if (n < 0) {
        text.clear();
    } else if (n < static_cast<int>(sizeof small)) {
        text.assign(small, n);
    } else {
        // 255 characters still fit in small; 256 come here, where one extra place holds the
        // terminating NUL and is then dropped.
        text.resize(n + 1);
        std::vsnprintf(text.data(), text.size(), form, again);
        text.resize(n);
    }
    va_end(again);
    return text;
}

}  // namespace

// Keeps the pointer, not a copy: the table must outlive its use.
void preorva_set_host(const PREP_HOST* host) { current = host ? host : &console_host; }

const PREP_HOST* preorva_host() { return current; }

int preorva_printf(const char* form, ...) {
    va_list args;
    va_start(args, form);
    std::string text = format(form, args);
    va_end(args);
    current->show(0, text.c_str());
    return static_cast<int>(text.size());
}

int preorva_fprintf(FILE* where, const char* form, ...) {
    va_list args;
    va_start(args, form);
    int n;
    if (where == nullptr || where == stdout || where == stderr) {
        std::string text = format(form, args);
        current->show(where == stderr, text.c_str());
        n = static_cast<int>(text.size());
    } else {
        n = std::vfprintf(where, form, args);
        // Only the first failure is kept; EIO stands in when errno is 0, since 0 means no failure.
        if ((n < 0 || std::ferror(where)) && write_failure == 0) write_failure = errno ? errno : EIO;
    }
    va_end(args);
    return n;
}

int preorva_write_failure() {
    int failure = write_failure;
    write_failure = 0;
    return failure;
}

char* preorva_fgets(char* where, int much, FILE* fp) {
    if (fp == stdin) return current->typed_line(where, much);
    return std::fgets(where, much, fp);
}

FILE* preorva_fopen(const char* name, const char* mode) {
    if (current->open_file) return current->open_file(name, mode);
    return std::fopen(name, mode);
}
