// NOE distance bounds: the distance of two atoms is held inside the window
// [d - dm, d + dh] by a flat bottom and harmonic walls of their own
// stiffness, E = km (r - (d - dm))^2 below and kh (r - (d + dh))^2 above (no
// factor 1/2). At most one record per pair. A homotopy form softens the
// walls with the variable lambda. Lengths in Angstrom, constants in
// kcal/mol/A^2.
#pragma once
#include <cstdio>

#include "core/atoms.h"
#include "terms/term_common.h"

struct NOEL {
    orvaATOM* atom1;
    orvaATOM* atom2;
    float d;     // target distance
    float dm;    // lower margin: the lower bound is d - dm
    float dh;    // upper margin: the upper bound is d + dh
    float km;    // constant of the lower wall
    float kh;    // constant of the upper wall
    NOEL* next;  // the last record points to itself
};

// Everything the NOE bound family keeps, in one record.
struct noel_list : record_list<NOEL> {
    pair_index<NOEL> by_pair;  // the record of each pair
};
noel_list& noels();
// The list's ends under their long-standing names (references into noels()).
extern NOEL*& noel_first;
extern NOEL*& noel_last;

// The statement noel p1 p2 d dm dh km kh. A second statement for the same
// pair (either order) replaces the five numbers of its record. A statement
// naming an undefined atom is ignored. 1 made, updated or ignored; 0 no memory.
int noel(int p1, int p2, double d, double dm, double dh, double km, double kh);
// The noel statement's words handed to the definer (the registry's handler).
// A restraint on an undefined atom is ignored by the definer; 0 is no memory.
int noel_statement(const char* const* word, const int* ivalue, const float* fvalue);

int v_noel(float* V, double lambda);
int f_noel(double lambda);
// The homotopy form: the violated bound b moves towards the distance,
// t = b (1 - hol) + hol r with hol the variable lambda as set (not clamped),
// so E = kb (1 - hol)^2 (r - b)^2.
int v_ho_noel(float* V, double lambda);
int f_ho_noel(double lambda);
int a_noel(float* V, double lambda, int ilow, int ihigh, FILE* op);
void dump_noels(FILE* where);

// Distance-geometry targets: the partner of ap in each of its records gets
// vx = d^2 (the squared target distance) and vy = km (its weight).
void gsdg_noel(orvaATOM* ap);

// Forgets every NOE bound.
void noels_reset();
