// Non-bonded energy in an orthorhombic box repeated along x, y and z (cell
// lengths acell, bcell, ccell in A): Coulomb-6-12 pairs at their minimum
// image within a per-axis box cutoff, no dielectric, no exclusion lists. An
// atom, its bond partners and its 1-3 partners meet only through the image
// displaced by one cell on every axis.
#pragma once

int v_periodic(float* V, double lambda);
int f_periodic(double lambda);
