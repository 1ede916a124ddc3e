// The default non-bonded term (`use nonbon`): with the setting `cutoff` at 1
// or more, a pair list of the pairs within the cutoff, kept for `nbstep`
// calls, and the Coulomb part damped by exp(-r / (cutoff/2)); below 1 the
// call goes to the Taylor-expanded far field (nonbon_taylor.h).
#pragma once
#include "core/atoms.h"

// Makes sure a pair list for `cutoff` is stored and hands it out: one block
// per atom from the second on, [atom, earlier partners in list order, atom].
// Returns 1; a list that cannot be had ends the program.
int uselist(orvaATOM*** thelist, int* thesize, double cutoff);

// Adds the non-bonded energy at x + lambda*d to *V. 1 done, 0 after a report.
int u_v_nonbon(float* V, double lambda);
// Adds the non-bonded forces at x + lambda*d to fx, fy, fz. 1 done, 0 after a report.
int u_f_nonbon(double lambda);

// What the stored list holds: its pairs, its own bytes (the clusters and
// their entries), and every byte the term keeps from one call to the next
// (the list and the work arrays of the calls). For the benchmarks.
struct nonbon_pairs_size {
    long pairs;
    double list_bytes, kept_bytes;
};
nonbon_pairs_size nonbon_pairs_sizes();

// Forgets the stored pair list: the state at program start.
void nonbon_pairs_reset();

// The vector path of the cutoff-list loops: the widest the processor has
// (avx512, avx2 or sse2), or a narrower one named by the environment
// variable ORVA_SIMD. Every path gives the same bits.
const char* nonbon_simd_path();
