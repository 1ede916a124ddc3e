// Truncated-Newton-like minimiser: each direction is built from five
// finite-difference force evaluations along successive trial directions and
// then searched with the line search, steepest descent as the fallback.
#pragma once
#include "terms/term_index.h"

// At most nstep steps; dtoler (below 0.001: 0.001) is the finite-difference
// step in A, toler the squared force of convergence. 1 converged or no
// descent left, 0 when the steps are used up or the fallback raised the energy.
int tncnewt(energy_routine* vfs, force_routine* ffs, int nfs, int nstep, double dtoler, double toler);
