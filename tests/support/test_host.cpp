/*
 * Lets tests drive the engine in memory. Text printed to null, stdout or stderr gathers in one
 * string, error messages in a list, and reads from stdin take lines queued beforehand. Both exits
 * throw exit_request, which run catches after passing its statements to the reader through a
 * temporary file. These captures are shared by the whole program and grow until reset clears them
 * along with the engine's state.
 */
#include "tests/support/test_host.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <thread>

#include "interpreter/eval.h"
#include "host/format.h"
#include "host/host.h"
#include "host/temp_file.h"

namespace {
std::string captured;
std::vector<std::string> boxes;
std::deque<std::string> typed;
std::atomic<int> nice_total{0};
std::atomic<int> nice_elsewhere{0};  // calls from another thread than the one that started the tests
// Set during static initialization, so it holds the thread that starts the program.
const std::thread::id main_thread = std::this_thread::get_id();

int append(std::string& to, const char* form, va_list args) { return vformat_append(to, form, args); }
}  // namespace

int ORVAprintf(const char* form, ...) {
    va_list args;
    va_start(args, form);
    const int n = append(captured, form, args);
    va_end(args);
    return n;
}

int ORVAfprintf(FILE* where, const char* form, ...) {
    va_list args;
    va_start(args, form);
    int n;
    if (where == nullptr || where == stdout || where == stderr)
        n = append(captured, form, args);
    else
        n = std::vfprintf(where, form, args);
    va_end(args);
    return n;
}

char* ORVAfgets(char* where, int much, FILE* fp) {
    if (fp != stdin) return std::fgets(where, much, fp);
    // An empty queue ends the run with status 0 instead of waiting for input.
    if (typed.empty()) throw test_host::exit_request{0};
    std::string line = typed.front();
    typed.pop_front();
    // Keeps room for the final zero: with much 10, a line of 12 characters is cut to 9 and the
    // rest is dropped.
    if (static_cast<int>(line.size()) > much - 1) line.resize(static_cast<size_t>(much - 1));
    // Read as signed, bytes from 128 up are negative, so they turn into blanks just as control
    // characters do.
    for (char& c : line)
        if (static_cast<signed char>(c) < 32) c = ' ';
    std::snprintf(where, static_cast<size_t>(much), "%s", line.c_str());
    return where;
}

void BE_NICE() {
    nice_total++;
    if (std::this_thread::get_id() != main_thread) nice_elsewhere++;
}

int aaerror(const char* line) {
    boxes.emplace_back(line);
    return 1;
}

void ORVA_exit() { throw test_host::exit_request{0}; }
void ORVA_fatal_exit() { throw test_host::exit_request{1}; }

namespace test_host {
std::string& text() { return captured; }
std::vector<std::string>& errors() { return boxes; }
void type_line(const std::string& line) { typed.push_back(line); }
int nice_calls() { return nice_total; }
int nice_calls_off_main() { return nice_elsewhere; }

void reset() {
    orva_reset_state();
    captured.clear();
    boxes.clear();
    typed.clear();
    nice_total = 0;
    nice_elsewhere = 0;
}

std::string run(const std::string& statements, int* status) {
    // Earlier text stays in the capture; only what is printed from here on is returned.
    const size_t start = captured.size();
    if (status) *status = -1;
    FILE* f = orva_tmpfile();
    std::fwrite(statements.data(), 1, statements.size(), f);
    std::rewind(f);
    try {
        read_eval_do(f, stdout);
    } catch (const exit_request& e) {
        if (status) *status = e.status;
    }
    std::fclose(f);
    return captured.substr(start);
}
}  // namespace test_host

FILE* ORVA_tmpfile() { return orva_tmpfile(); }
