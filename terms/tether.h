// Tethers: a harmonic spring E = k |p - anchor|^2 (no factor 1/2) holding one
// atom near a fixed point in space, at most one record per atom. A record
// counts when its atom is active. Lengths in Angstrom, k in kcal/mol/A^2.
#pragma once
#include <cstdio>

#include "core/atoms.h"
#include "terms/term_common.h"

struct TETHER {
    orvaATOM* atom1;  // the tethered atom
    float k;          // force constant
    float x, y, z;    // the anchor
    TETHER* next;     // the last record points to itself
};

// Everything the tether family keeps, in one record.
struct tether_list : record_list<TETHER> {
    std::unordered_map<const orvaATOM*, TETHER*> by_atom;  // the record of each atom
};
tether_list& tethers();
// The list's ends under their long-standing names (references into tethers()).
extern TETHER*& tether_first;
extern TETHER*& tether_last;

// The statement tether p1 k x y z. A second tether of the same atom replaces
// k and the anchor of its record. 1 made or updated, 0 failure (reported for
// an undefined atom).
int tether(int p1, double fk, double x, double y, double z);
// The statement tether all k: tethers every atom to its current position,
// passing over atoms with a coordinate within 1e-8 of zero. Returns the
// number of atoms in the system, 0 when there are none or a tether failed.
int alltether(double fk);
// The tether statement's words handed to the definer (the registry's handler).
// Word 1 "all" tethers every atom.
int tether_statement(const char* const* word, const int* ivalue, const float* fvalue);

int v_tether(float* V, double lambda);
int f_tether(double lambda);
int a_tether(float* V, double lambda, int ilow, int ihigh, FILE* op);
void dump_tethers(FILE* where);

// Forgets every tether.
void tethers_reset();
