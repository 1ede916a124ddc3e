// Gauss-Seidel distance geometry: atoms are moved one at a time toward
// squared-distance targets that the bonded terms in use give for their
// partners, by random-direction line searches on a squared-distance error.
// Used to untangle or build rough geometry before ordinary minimisation.
#pragma once
#include "core/atoms.h"
#include "terms/term_index.h"

// The statement gsdg niter low high: niter sweeps over the active atoms with
// serials low..high (swapped when low > high; high below 1: the highest
// serial). vfs/nfs, the term table, select which targets are set.
void gsdg(energy_routine* vfs, int nfs, int niter, int low_serial, int high_serial);

// The lowest error found along vect from who's position; its step to *step.
float gsdg_line_search(float* vect, float* step, orvaATOM* who);

// The error with who placed at its position + lam*vect: every other atom b
// adds vy (vx - d^2)^2 when vy > 0, or -vy (vx - d^2)^2 when vy <= 0 and
// d^2 < vx (d the distance of b from the placed atom).
float gsdg_dgeom(float* vect, double lam, orvaATOM* who);
