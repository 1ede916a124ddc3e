// Derivative-free searches over a range of atoms on one simplex (polytope)
// machinery: `simplex` over the Cartesian coordinates of the selected atoms,
// each trial relaxed on the harmonic bonds and angles, and `rigid` over one
// rigid-body pose (translation and quaternion) of the selection as a group.
#pragma once
#include "core/atoms.h"
#include "terms/term_index.h"

// The non-bonded energy of the atoms of a list against all atoms.
using zone_routine = int (*)(float* V, double lambda, orvaATOM** alist, int inalist);

// The statement polytope imin imax niter var toler: vertices scattered by
// up to var A about the selected atoms (serials imin..imax), at most niter
// accepted trial points, ended early when the variance of the vertex
// energies falls below toler. The selected atoms end at the best vertex.
void simplex(double toler, int niter, double var, energy_routine* potent, int inpotent, int imin, int imax);

// The statement rigid, with the same words, over the pose of the selection.
void rigid(double toler, int niter, double var, energy_routine* potent, int inpotent, int imin, int imax);

// Index of the lowest (highest) of fvals[0..n], the first on ties.
int simplex_get_best(const float* fvals, int n);
int simplex_get_worst(const float* fvals, int n);
// Variance of fvals[0..n-1]: mean of squares minus square of the mean.
float simplex_get_var(const float* fvals, int n);
// reflect = c + factor (c - vertex[worst]), c the centroid of the other
// nargs vertices; vertices are rows of nargs values, nargs + 1 of them.
void simplex_reflect(const float* polytope, int nargs, int worst, float factor, float* reflect);
// Every vertex moves a third of the way towards vertex best.
void simplex_contract(float* polytope, int nargs, int best);

// Places the howmany atoms of who by the pose what = (tx, ty, tz, q0..q3):
// rotated by the normalised quaternion about the centre of their saved
// positions gx, gy, gz, then translated. Normalises what's quaternion in
// place; a zero quaternion does nothing.
void quarternion_rot_tran(float* what, orvaATOM** who, int howmany);
