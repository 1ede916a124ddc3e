// Reports on the atoms of a serial range: the per-term analysis (each term's
// records with their energies, each term's energy, the total) and the dipole
// moment of the range's charges.
#pragma once
#include <cstdio>

#include "terms/term_index.h"

void analyze(energy_routine* vfs, int nfs, int ilow, int ihigh, FILE* op);
void dipole(FILE* op, int first, int last);
