// Harmonic vibrations at the current coordinates: a Hessian from central
// differences of the forces, mass-weighted and diagonalised by cyclic Jacobi.
#pragma once
#include <cstdio>

#include "terms/term_index.h"

// The statement normal: prints the eigenvalues (kcal/mol/A^2 per g/mol,
// half those of the mass-weighted Hessian) with their wavenumbers when echo
// is set, and the eigenvectors too when normal is non-zero. Nothing with an
// empty table or fewer than two atoms. The atoms do not move.
void FDnormal(force_routine* forces, int nfs, int echo, FILE* op, int normal);

// Diagonalises the symmetric n x n matrix am (row-major) in place by plane
// rotations that zero its largest off-diagonal element, and returns the
// eigenvectors as the columns of em. 0 when that element fell below toler or
// maxit rotations were made; 1 when a rotation cannot be formed or no memory.
int jacobi(float* am, float* em, int n, int maxit, double toler);
