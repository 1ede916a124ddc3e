// Metric-matrix distance geometry: squared distances to an origin atom and
// between atom pairs (term targets where the bonded terms give them, the
// current geometry and defaults otherwise) define the metric matrix G of
// inner products about the origin. Its three leading eigenvectors, found by
// a shifted power iteration that rebuilds G row by row instead of storing
// it, scaled by the square roots of their eigenvalues, are the new
// coordinates, mapped by a least-squares affine fit onto the inactive atoms.
#pragma once
#include <cstdio>

#include "terms/term_index.h"

// The statement dgeom niter origin eigshift. Active atoms take the embedded
// coordinates; inactive atoms keep theirs. With echo on the progress and the
// eigenvalue estimates go to op.
void dgeom(int echo, FILE* op, energy_routine* vfs, int nfs, int niter, int origin, double eigshift);

// Orthogonalises and normalises the three vectors held in dx, dy, dz over
// all atoms; their norms before normalisation go to *a, *b, *c.
void dgeom_ortho(int numatm, float* a, float* b, float* c);

// Fits the embedding in d onto the inactive atoms and moves the active ones.
void dgeom_update(int numatm);
