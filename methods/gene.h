// Steady-state genetic search over the coordinates of the whole system.
#pragma once
#include <cstdio>

#include "terms/term_index.h"

// The statement genetic nstep ndeep sigma target nos: a population of ndeep
// copies of the model, runs of consecutive atoms shifted by Gaussian steps
// of size sigma (A); nstep generations, each breeding one child by roulette
// on the energies, relaxed by nos conjugate-gradient steps, replacing the
// worst member when better; stops early when the standard deviation of the
// member energies falls below target. The atoms end at the best member.
void gene(FILE* op, energy_routine* vfs, force_routine* ffs, int nfs, int nstep, int ndeep, double sigma,
          double target, int nos);
