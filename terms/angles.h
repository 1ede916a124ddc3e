// Bond angles i-j-k (vertex j): one record list and four potential forms on
// it, the harmonic angle E = k (target - theta)^2 (no factor 1/2), an MM3-type
// anharmonic angle, a cosine angle and a homotopy angle that fades with the
// variable lambda. Angles in radians, energies in kcal/mol, force constants
// in kcal/mol/rad^2.
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/atoms.h"
#include "terms/term_common.h"

struct ANGLE {
    orvaATOM* atom1;  // first end atom
    orvaATOM* atom2;  // vertex
    orvaATOM* atom3;  // second end atom
    float target;     // target angle, radians
    float k;          // force constant
    ANGLE* next;      // the last record points to itself
};

// Everything the angle family keeps, in one record.
struct angle_list : record_list<ANGLE> {};
angle_list& angles();
// The list's ends under their long-standing names (references into angles()).
extern ANGLE*& angle_first;
extern ANGLE*& angle_last;

// The statement angle p1 p2(vertex) p3 k angle; bl is the angle in radians.
// 1 made, 0 failure (reported for an undefined atom). Excludes the end atoms
// from each other's non-bonded terms.
int angle(int p1, int p2, int p3, double fk, double bl);
// The angle statement's words handed to the definer (the registry's handler).
// The angle word is in degrees.
int angle_statement(const char* const* word, const int* ivalue, const float* fvalue);

int v_angle(float* V, double lambda);
int v_mmangle(float* V, double lambda);
int v_c_angle(float* V, double lambda);
int v_ho_angle(float* V, double lambda);
int f_angle(double lambda);
int f_mmangle(double lambda);
int f_c_angle(double lambda);
int f_ho_angle(double lambda);
int a_angle(float* V, double lambda, int ilow, int ihigh, FILE* op);
int a_mmangle(float* V, double lambda, int ilow, int ihigh, FILE* op);
void dump_angles(FILE* where);

// The 1-3 partners of a1 (the other end of each angle it ends), at most
// mbond of them, in list order.
void get_angle(orvaATOM* a1, orvaATOM** bonded, int mbond, int* inbond);
// Distance-geometry targets: each 1-3 partner of who gets vx = the squared
// end-to-end distance of the angle (from its two bond lengths), vy = k.
void gsdg_angle(orvaATOM* who);

// A count of the list's changes (definitions and resets): it only grows, so
// a value seen again means the same records.
std::uint64_t angle_changes();

// Forgets every angle.
void angles_reset();
