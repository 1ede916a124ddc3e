// Hard-shell repulsion: the Coulomb-6-12 pair energy of the pairs within a
// 4 A box on each axis that push each other apart (dE/dr < 0). Attractive
// pairs add nothing. Every pair and atom counts, active or not.
#pragma once

int v_hard(float* V, double lambda);
int f_hard(double lambda);
