// Distance restraints: a harmonic spring E = k (r - length)^2 (no factor 1/2)
// between two atoms, at most one record per pair. Restraints ignore the
// active flags: every record counts and both atoms get their forces.
// Lengths in Angstrom, k in kcal/mol/A^2.
#pragma once
#include <cstdio>

#include "core/atoms.h"
#include "terms/term_common.h"

struct RESTRAIN {
    orvaATOM* atom1;
    orvaATOM* atom2;
    float length;    // target distance
    float k;         // force constant
    RESTRAIN* next;  // the last record points to itself
};

// Everything the restraint family keeps, in one record.
struct restrain_list : record_list<RESTRAIN> {
    pair_index<RESTRAIN> by_pair;  // the record of each pair
};
restrain_list& restrains();
// The list's ends under their long-standing names (references into restrains()).
extern RESTRAIN*& restrain_first;
extern RESTRAIN*& restrain_last;

// The statement restrain p1 p2 length k. A second statement for the same
// pair (either order) replaces length and k of its record. 1 made or updated,
// 0 failure (reported for an undefined atom).
int restrain(int p1, int p2, double bl, double fk);
// The restrain statement's words handed to the definer (the registry's handler).
int restrain_statement(const char* const* word, const int* ivalue, const float* fvalue);

int v_restrain(float* V, double lambda);
int f_restrain(double lambda);
int a_restrain(float* V, double lambda, int ilow, int ihigh, FILE* op);
void dump_restrains(FILE* where);

// Forgets every restraint.
void restrains_reset();
