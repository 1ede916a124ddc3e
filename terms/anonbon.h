// Per-atom non-bonded analysis: for each atom of a serial range its
// Coulomb, dispersion and repulsion energies against every other atom, split
// into partners inside and outside the range. A direct sum within the box
// `cutoff`, without pair lists, expansions or damping.
#pragma once
#include <cstdio>

// Returns 1; 0 after a report when its work memory cannot be had.
int a_nonbon(float* V, double lambda, int ilow, int ihigh, FILE* op);

// The shared walk of a_nonbon and a_screen. With `screened` the Coulomb part
// takes the 1s-charge screening and the per-atom lines carry no atom name.
int nonbon_analysis(float* V, double lambda, int ilow, int ihigh, FILE* op, bool screened);
