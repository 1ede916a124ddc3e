// Trust-step descent: steepest descent whose step grows along the force
// until the energy leaves its first-order prediction or starts to rise.
#pragma once
#include "terms/term_index.h"

// At most nstep steps. dtoler (below 0.001: 0.1) is the allowed departure
// from the prediction as a fraction of the energy; toler the squared force
// of convergence. 1 converged, 0 when the steps are used up.
int trust(energy_routine* vfs, force_routine* ffs, int nfs, int nstep, double dtoler, double toler);

// The first-order prediction of the energy at step lambda along d from the
// forces f: vinit - lambda * sum f.d over the atoms (x, y, z).
float v_predict(double lambda, float vinit);
