// What the engine benchmarks share: a clock in milliseconds, the thread
// count, and the water model loaded into the engine.
#pragma once
#include <chrono>
#include <vector>

#include "bench/water_load.h"
#include "bench/water_model.h"

using bench_clock = std::chrono::steady_clock;

// Milliseconds since t0.
double ms_since(bench_clock::time_point t0);
// The threads of the following calls (1 without OpenMP).
void set_threads(int n);
// All hardware threads, or as many as OMP_NUM_THREADS allows.
int all_threads();

// The options every benchmark program `name` (with its usage text) answers:
// --help or -h prints the usage on standard output, --version the version
// line; the status to end with (0, or 1 when standard output cannot be
// written), or -1 when arg is neither.
int help_or_version(const char* name, const char* usage, const char* arg);
// An option the program does not know: named with the usage on standard
// error; the status to end with (2).
int unknown_option(const char* name, const char* usage, const char* arg);
