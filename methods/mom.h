// Charge equilibration by electronegativity equalisation over a list of
// atoms, and the dense linear solver it shares with the metric-matrix
// embedding. Electronegativity chi and hardness jaa in eV, charges in e,
// distances in Angstrom; 14.4 eV*A/e^2 is the Coulomb constant.
#pragma once
#include <cstdio>

#include "core/atoms.h"

constexpr int MOM_LIST_SIZE = 100;  // slots of the list; at most 99 are counted

// The atoms the next `mom` statement equalises, in the order they were added.
struct mom_queue {
    orvaATOM* list[MOM_LIST_SIZE] = {};
    int count = 0;  // atoms listed
};
mom_queue& mom_atoms();
// The list and its count under their long-standing names (references into mom_atoms()).
extern orvaATOM* (&mom_list)[MOM_LIST_SIZE];
extern int& in_mom_list;

// The statement mompar: sets the atom's chi and jaa. 1 done, 0 no such atom.
int mom_param(int serial, double chi, double jaa);

// The statement momadd: appends the atoms with serials s1..s2 (s2 > s1), or
// the atom s1 alone, that have positive chi and jaa and are not yet listed.
void mom_add(int s1, int s2);

// The statement mom: charges that equalise the electronegativities of the
// listed atoms with the total charge steered to tq over niter iterations
// (below 1: 20). Writes the charges into the atoms and empties the list.
void mom(FILE* op, double tq, int niter);

// Interaction in eV of two sites r apart with hardnesses j1 and j2: a
// screened Coulomb law that tends to 14.4/(2r) far out.
float mom_jab(double r, double j1, double j2);

// Solves matrix * x = vector in place by elimination without pivot search
// (a zero pivot takes in the rows below it). matrix holds irow rows of
// length ilead >= irow. 0 with the solution in vector; -1 when a pivot stays
// zero (singular system), both arrays then partly reduced.
int mom_solve(float* matrix, float* vector, int irow, int ilead);

// Empties the list: as at program start.
void mom_reset();
