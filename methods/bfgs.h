// The quasi-Newton minimiser: a dense inverse Hessian over the 3N Cartesian
// coordinates, updated by the BFGS formula after every line search.
#pragma once
#include "terms/term_index.h"

// At most nstep steps along -H g with the line search. Stops when the mean
// squared gradient per atom is below toler^2 or 1e-7, the step below 1e-10,
// or the curvature condition fails. Without memory for the matrices it runs
// conjugate gradients instead. 1 normally, 0 when no memory at all.
int bfgs(energy_routine* vfs, force_routine* ffs, int nfs, int nstep, double toler);
