// Four-dimensional non-bonded scheme: the atoms may leave space through their
// fourth coordinate w.
//   shadow: the Taylor scheme (close lists, second-order far field) with
//           four-dimensional distances and a 4x4 far-field matrix;
//   fourd:  0.5 kfourd w^2 per atom, pulling every w back to 0 (kfourd > 0);
//   init4d: random w for the active atoms.
#pragma once

int fv_update_shadow(double lambda);
int v_shadow(float* V, double lambda);
int f_shadow(double lambda);
int v_fourd(float* V, double lambda);
int f_fourd(double lambda);
int init_fourd(double howmuch);

// Forgets the dielectric of the last four-dimensional rebuild.
void fourd_reset();
