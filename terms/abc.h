// Angle-bond correlation: the two bonds i-j and k-j of an angle i-j-k get a
// length and a force constant that depend on the angle. With
// delta = theta - thetaref and D = delta (thetazero - delta) (0 at thetaref
// and at thetaref + thetazero) a record adds dr*D to the length of both
// bonds, dk1*D to the constant of i-j and dk2*D to that of k-j; a bond
// touched by several records takes the mean of their corrections. The term's
// energy is the harmonic energy of every bond of the bond list with the
// corrected parameters, so it stands in for the bond term; without any
// record it is exactly the bond term. Angles in radians.
#pragma once
#include <cstdio>

#include "core/atoms.h"
#include "terms/term_common.h"
#include "terms/bonds.h"

struct orvaABC {
    orvaATOM* atom1;  // first end atom (i)
    orvaATOM* atom2;  // vertex (j)
    orvaATOM* atom3;  // second end atom (k)
    float theta;      // reference angle, where the correction is 0
    float thetazero;  // span: the correction is 0 again at theta + thetazero
    float dr;         // length correction per unit of D, A
    float dk1;        // force-constant correction of i-j per unit of D
    float dk2;        // force-constant correction of k-j per unit of D
    BOND* b1;         // the bond i-j, null until found
    BOND* b2;         // the bond k-j, null until found
    orvaABC* next;    // the last record points to itself
};

// Everything the angle-bond correlation family keeps, in one record.
struct abc_list : record_list<orvaABC> {};
abc_list& abcs();
// The list's ends under their long-standing names (references into abcs()).
extern orvaABC*& abc_first;
extern orvaABC*& abc_last;

// The statement abc p1 p2(vertex) p3 theta thetazero dr dk1 dk2, the angles
// in radians. 1 made, 0 failure (reported for an undefined atom).
int abc(int p1, int p2, int p3, double theta, double thetazero, double dr, double dk1, double dk2);
// The abc statement's words handed to the definer (the registry's handler).
// Both angle words are in degrees.
int abc_statement(const char* const* word, const int* ivalue, const float* fvalue);

// Recomputes the corrections (dlength, dk, ndiff) of every bond at the trial
// positions.
void do_abc(double lambda);

int v_abc(float* V, double lambda);
int f_abc(double lambda);
int a_abc(float* V, double lambda, int ilow, int ihigh, FILE* op);
void dump_abcs(FILE* where);

// Forgets every angle-bond record.
void abcs_reset();
