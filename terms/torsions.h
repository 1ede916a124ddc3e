// Torsions: a periodic energy E = 0.5 k (1 + cos(n phi - offset)) on the
// signed dihedral angle phi of four atoms i-j-k-l; phi is 0 when atoms i and
// l are cis, +-pi when trans. Energies in kcal/mol, the phase in radians.
#pragma once
#include <cstdio>

#include "core/atoms.h"
#include "terms/term_common.h"

struct TORSION {
    orvaATOM* atom1;
    orvaATOM* atom2;
    orvaATOM* atom3;
    orvaATOM* atom4;
    float k;        // force constant: the energy swings between 0 and k
    float offset;   // phase, radians
    int n;          // periodicity
    TORSION* next;  // the last record points to itself
};

// Everything the torsion family keeps, in one record.
struct torsion_list : record_list<TORSION> {};
torsion_list& torsions();
// The list's ends under their long-standing names (references into torsions()).
extern TORSION*& torsion_first;
extern TORSION*& torsion_last;

// The statement torsion p1 p2 p3 p4 k n phase; off is the phase in radians.
// Two equal serials are reported and a zero force constant ignored; both add
// nothing and return 1. 0 failure (reported for an undefined atom).
int torsion(int p1, int p2, int p3, int p4, double fk, int n, double off);
// The torsion statement's words handed to the definer (the registry's handler).
// The offset word is in degrees.
int torsion_statement(const char* const* word, const int* ivalue, const float* fvalue);

int v_torsion(float* V, double lambda);
int f_torsion(double lambda);
int a_torsion(float* V, double lambda, int ilow, int ihigh, FILE* op);
void dump_torsions(FILE* where);

// Forgets every torsion.
void torsions_reset();
