// The line-search minimisers: steepest descent, Polak-Ribiere conjugate
// gradients and the one-dimensional search along the direction d. They reach
// the energy terms only through the term table (vfs, ffs, nfs).
#pragma once
#include "terms/term_index.h"

// At most nstep steepest-descent steps. 1 when the largest squared atom force
// is not above toler, 0 otherwise (nstep <= 0 does nothing).
int steep(energy_routine* vfs, force_routine* ffs, int nfs, int nstep, double toler);

// At most nstep conjugate-gradient steps, the conjugation restarted every
// nreset steps (nreset < 1: nstep). echo prints one line per step. 1 when
// converged, 0 when the steps are used up or no descent is found.
int cngdel(energy_routine* vfs, force_routine* ffs, int nfs, int nstep, int nreset, double toler, int echo);

// The step lambda of lowest energy along d (no atom moves); 0 when no step
// lowers the energy. damp, the length of the largest direction vector, sets
// the first trial step. Reads nostep; mxdq is 100 during the search.
float linmin(energy_routine* vfs, int nfs, double damp);
