// Debye-screened non-bonded term: the Taylor scheme (close lists, second-
// order far field) with the Coulomb energy damped by exp(-r/s),
//   Eq = C qi qj exp(-r/s) / r,  s = rdebye (below 1 taken as 1);
// dispersion and repulsion are not damped.
#pragma once

int fv_update_debye(double lambda);
int v_debye(float* V, double lambda);
int f_debye(double lambda);

// Forgets the dielectric and screening length of the last rebuild.
void debye_reset();
