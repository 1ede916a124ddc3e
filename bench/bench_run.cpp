/*
 * Reads the steady clock for elapsed times, hands thread limits to the host layer and turns the
 * shared command-line answers into exit statuses.
 */
#include "bench/bench_run.h"

#include <cstdio>
#include <cstring>

#include "host/threads.h"

double ms_since(bench_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(bench_clock::now() - t0).count();
}

void set_threads(int n) { set_thread_limit(n); }

int all_threads() {
    // Keeps the limit found at the first call, so callers ask before their first set_threads,
    // whose value could otherwise stick here.
    static const int n = thread_limit();
    return n;
}

int help_or_version(const char* name, const char* usage, const char* arg) {
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)
        std::fputs(usage, stdout);
    else if (std::strcmp(arg, "--version") == 0)
        std::printf("%s (ORVA) " ORVA_VERSION "\n", name);
    else
        return -1;
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int unknown_option(const char* name, const char* usage, const char* arg) {
    std::fprintf(stderr, "%s: unknown option %s\n", name, arg);
    std::fputs(usage, stderr);
    return 2;
}
