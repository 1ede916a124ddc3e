#include "bench/bench_run.h"

#include "host/threads.h"

double ms_since(bench_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(bench_clock::now() - t0).count();
}

void set_threads(int n) { set_thread_limit(n); }

int all_threads() {
    static const int n = thread_limit();
    return n;
}
