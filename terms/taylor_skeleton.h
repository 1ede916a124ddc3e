// The skeleton shared by every Taylor-style non-bonded term (the default
// scheme, the Debye and screened-charge terms and the four-dimensional one):
// the update that decides on a rebuild and makes it, and the two walks that
// read the expansion between rebuilds, for the energy and for the forces.
// Each term names its pair kernel, its settings and its messages in a
// taylor_scheme; its routines are one call each into the skeleton.
//
// A rebuild takes every pair once, i before j in list order. A partner within
// mxcut goes into i's close list while it has room (NCLOSE); every other
// non-excluded partner goes into the far field of both atoms, held as a
// second-order expansion in the atom's own displacement e from its position
// at the rebuild:
//
//   energy  VP - dp.e - 1/2 e^T Q e,   force  dp + Q e,   e = x + lambda*d - p
//
// The sums of a rebuild and of the walks do not depend on the number of
// threads (terms/force_sum.h): each atom's own sums are float sums in an
// order fixed by the atoms alone, its partners' shares are added in 64-bit
// fixed point, and a call the fixed point cannot hold is summed again on one
// thread in float.
#pragma once
#include "core/atoms.h"
#include "terms/taylor_kernels.h"
#include "terms/work_array.h"

// What a scheme remembers between calls: the dielectric (and the Debye
// screening length) of its last rebuild, -1 at start; a change rebuilds.
struct taylor_state {
    float dielecold = -1.0f;
    float rdebyeold = -1.0f;
};

// A Taylor-style term.
struct taylor_scheme {
    taylor_kind kind;                // its pair kernel
    const taylor_scheme* expansion;  // the scheme whose update its walks call (itself, or the default one)
    bool split;                      // its rebuild forms pair vectors as (x_j - x_i) + lambda (d_j - d_i)
    int (*handover)(double lambda);  // takes a rebuild over while mmbox is above 0, or null
    taylor_state* state;
    const char* update_nomem;  // the update's work arrays cannot be had
    const char* overflow;      // a close list filled up
    const char* energy_nomem;  // the energy walk's table cannot be had
    const char* force_nomem;   // the force walk's table cannot be had
};

// Brings the scheme's expansion up to date for x + lambda*d: reads mxdq,
// mxcut and dielec (and rdebye for the Debye kernel), rebuilds when an atom
// has moved past the threshold or a setting changed. 1 done; 0 after a
// report.
int taylor_update(const taylor_scheme& s, double lambda);
// Adds the scheme's energy at x + lambda*d to *V, after its update. 1 done;
// 0 after a report (nothing added).
int taylor_energy(const taylor_scheme& s, float* V, double lambda);
// Adds the scheme's forces at x + lambda*d to the atoms' forces, after its
// update. 1 done; 0 after a report (nothing added).
int taylor_forces(const taylor_scheme& s, double lambda);

// The settings every Taylor update reads first: the threshold of the move
// test, mxdq squared (or mxdq itself when it is not positive, so that any
// displacement rebuilds), and the near-pair radius mxcut (below 0 taken as 5).
struct taylor_settings {
    float threshold, mxcut;
};
taylor_settings read_taylor_settings();

// The largest squared distance whose square root, rounded to float, is not
// above mxcut: a pair is near exactly when its squared distance is not above
// it (NaN for a NaN mxcut, which makes every pair near).
float taylor_near_limit(float mxcut);

// The close lists: for the atom at position i in list order, its near
// partners (at most NCLOSE) as positions in list order. Each rebuild, of a
// Taylor scheme or of the cell multipole method, replaces them all; atoms
// made since the last rebuild have empty lists.
struct close_list {
    const int* partners;
    int count;
};
close_list close_partners(int i);
// Replaces every list: `first` holds atoms + 1 offsets into `index`. The
// store takes both over and hands back, emptied, the arrays it held, whose
// memory the caller may reuse.
void close_lists_take(work_array<int>& first, work_array<int>& index, int atoms);
// Every list empty.
void taylor_close_reset();
