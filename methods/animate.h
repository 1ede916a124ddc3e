// Molecular dynamics: velocity initialisation and rescaling, and the five
// integrators (verlet, pac, tpac, pacpac, hpac).
#pragma once

#include "terms/term_index.h"

int v_maxwell(double T, double dx, double dy, double dz);
int v_rescale(double T);
int verlet(force_routine* forces, int nused, int nstep, double dtime);
int pac(force_routine* forces, int nused, int nstep, double dtime);
int tpac(force_routine* forces, int nused, int nstep, double dtime_real, double T);
int pacpac(force_routine* forces, int nused, int nstep, double dtime);
int hpac(force_routine* forces, energy_routine* potentials, int nused, int nstep, double dtime_real, double H);
