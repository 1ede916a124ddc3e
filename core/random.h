// The engine's one uniform generator (a lagged additive table seeded from the
// variable seed on first use) and the two routines derived from it.
#pragma once

float randf();
float randg();
void rand3(float* x, float* y, float* z);

// Back to the unseeded state of program start.
void random_reset();
