// The non-bonded scheme with close lists and a Taylor-expanded far field.
// Near pairs (within `mxcut`, at most NCLOSE per atom) are summed directly at
// every call; the far pairs of each atom are held as a second-order expansion
// in the atom's own displacement from its position at the last rebuild:
//
//   energy  VP - dp.e - 1/2 e^T Q e,   force  dp + Q e,   e = x + lambda*d - p
//
// The expansion is rebuilt when some atom has moved more than `mxdq` since
// then, or when `dielec` changed.
#pragma once
#include "core/atoms.h"
#include "terms/taylor_skeleton.h"

// Brings the expansion up to date for x + lambda*d. 1 done, 0 after a report.
int fv_update_nonbon(double lambda);
// Adds the scheme's energy at x + lambda*d to *V. 1 done, 0 after a report.
int v_nonbon(float* V, double lambda);
// Adds the scheme's forces at x + lambda*d to fx, fy, fz. 1 done, 0 after a report.
int f_nonbon(double lambda);
// Adds the non-bonded energy of the listed atoms against all atoms (box
// cutoff `cutoff`, no expansion, no damping) to *V. Returns 1.
int zone_nonbon(float* V, double lambda, orvaATOM** alist, int inalist);

// The scheme itself, whose expansion the screened-charge term reads too.
extern const taylor_scheme taylor_default_scheme;

// Forgets the dielectric of the last rebuild: the state at program start.
void nonbon_taylor_reset();
