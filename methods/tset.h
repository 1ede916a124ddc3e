// Rigid changes of one dihedral angle a-b-c-d: every atom on the c-d side of
// the molecule turns about the b-c axis, so bond lengths and angles on either
// side keep their values. Angles in radians.
#pragma once
#include <cstdio>

#include "core/atoms.h"
#include "terms/term_index.h"

// The statement tset: sets the dihedral i1-i2-i3-i4 (serials) to alpha.
// With echo on, the original, the change and the final angle in degrees go
// to op.
void tset(FILE* op, int echo, int i1, int i2, int i3, int i4, double alpha);

// The statement tmin: turns the dihedral through a full circle in nstep
// equal steps (nstep <= 0: 12), starting from 0, and leaves it at the first
// step of lowest total energy of the nfs routines vfs.
void tmin(FILE* op, int echo, int i1, int i2, int i3, int i4, int nstep, energy_routine* vfs, int nfs);

// Marks in gx the atoms that move with the c-d side of the torsion
// ap1-ap2-ap3-ap4: 1.0 moves, -1.0 not reached, 0.0 reached but not expanded.
void tset_bond_build(orvaATOM* ap1, orvaATOM* ap2, orvaATOM* ap3, orvaATOM* ap4);

// The dihedral a1-a2-a3-a4 in (-pi, pi]; 0 when three consecutive atoms are
// (nearly) collinear.
float get_torsion_value(orvaATOM* a1, orvaATOM* a2, orvaATOM* a3, orvaATOM* a4);

// Turns every atom marked with gx > 0 (ap3 excepted) by howmuch radians,
// right-handed, about the line through ap2 along ap2 -> ap3.
void set_torsion(orvaATOM* ap1, orvaATOM* ap2, orvaATOM* ap3, orvaATOM* ap4, double howmuch);
