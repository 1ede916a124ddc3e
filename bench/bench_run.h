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
