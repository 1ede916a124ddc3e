// The planarity (hybrid) term: holds atom 4 at a signed height over the plane
// of atoms 1, 2, 3, E = k (h - offset)^2, h positive on the side of the normal
// (p2 - p1) x (p3 - p1). Energies in kcal/mol, heights in Angstrom, force
// constants in kcal/mol/A^2.
#pragma once
#include <cstdio>

#include "core/atoms.h"
#include "terms/term_common.h"

struct HYBRID {
    orvaATOM* atom1;  // the plane
    orvaATOM* atom2;
    orvaATOM* atom3;
    orvaATOM* atom4;  // the atom whose height is held
    float k;          // force constant
    float offset;     // target signed height
    HYBRID* next;     // the last record points to itself
};

// Everything the planarity family keeps, in one record.
struct hybrid_list : record_list<HYBRID> {};
hybrid_list& hybrids();
// The list's ends under their long-standing names (references into hybrids()).
extern HYBRID*& hybrid_first;
extern HYBRID*& hybrid_last;

// The statement hybrid p1 p2 p3 p4 k height. 1 made, 0 failure (reported for
// an undefined atom).
int hybrid(int p1, int p2, int p3, int p4, double fk, double off);
// The hybrid statement's words handed to the definer (the registry's handler).
// The offset is a height and is not converted.
int hybrid_statement(const char* const* word, const int* ivalue, const float* fvalue);

int v_hybrid(float* V, double lambda);
// Adds the forces to all four atoms of each record that counts, then clears
// the whole force of its inactive atoms (also what earlier terms put there).
int f_hybrid(double lambda);
int a_hybrid(float* V, double lambda, int ilow, int ihigh, FILE* op);
void dump_hybrids(FILE* where);

// Forgets every planarity term.
void hybrids_reset();
