// Per-atom non-bonded analysis: for each atom of a serial range its
// Coulomb, dispersion and repulsion energies against every other atom, split
// into partners inside and outside the range. A direct sum within the box
// `cutoff`, without pair lists, expansions or damping.
#pragma once
#include <cstdio>

int a_nonbon(float* V, double lambda, int ilow, int ihigh, FILE* op);

// The shared walk of a_nonbon and a_screen. With `screened` the Coulomb part
// takes the 1s-charge screening and the per-atom lines carry no atom name.
int nonbon_analysis(float* V, double lambda, int ilow, int ihigh, FILE* op, bool screened);
