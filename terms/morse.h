// Morse bonds: E = k (1 - exp(-order (r - length)))^2, an anharmonic bond
// that dissociates: 0 at the reference length, tending to the well depth k
// as the atoms part. Adds no exclusions. Lengths in Angstrom, k in kcal/mol,
// order in 1/A.
#pragma once
#include <cstdio>

#include "core/atoms.h"
#include "terms/term_common.h"

struct MORSE {
    orvaATOM* atom1;
    orvaATOM* atom2;
    float length;  // reference length
    float k;       // well depth
    float order;   // steepness of the exponential
    MORSE* next;   // the last record points to itself
};

// Everything the Morse bond family keeps, in one record.
struct morse_list : record_list<MORSE> {};
morse_list& morses();
// The list's ends under their long-standing names (references into morses()).
extern MORSE*& morse_first;
extern MORSE*& morse_last;

// The statement morse p1 p2 length depth steepness. 1 made, 0 failure
// (reported for an undefined atom).
int morse(int p1, int p2, double bl, double fk, double order);
// The morse statement's words handed to the definer (the registry's handler).
int morse_statement(const char* const* word, const int* ivalue, const float* fvalue);

int v_morse(float* V, double lambda);
int f_morse(double lambda);
void dump_morse(FILE* where);

// Forgets every Morse bond.
void morse_reset();
