// The term sections of a residue dictionary and the generated terms: bonds
// with UFF lengths and force constants, angles with their angle-bond cross
// terms, planarity (hybrid) terms and torsions. Each generator reads its
// section from the open dictionary and writes its statements to the output
// stream (a missing stream shows them as text); warnings go to standard
// error. The generators return 1, or 0 after the message of a fatal stop.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "prep.h"

// Index of the first residue atom whose label equals who in lower case; -1
// after "warning atom >%s< in geometry but not defined" when there is none.
int match_label(const PREP& p, const char* who);

int do_bonds(PREP& p, FILE* data, int nbond, FILE* output);
int do_angle(PREP& p, FILE* dict, int nangle, FILE* output);
int do_hybrid(PREP& p, FILE* dict, int nhybrid, FILE* output);
int do_torsion(PREP& p, FILE* dict, int ntorsion, FILE* output);

// UFF rules over the kinds t1, t2, t3 (t2 the centre of an angle).
// Natural bond length (A) for the bond order.
float uff_bondlength(const PREP& p, int t1, int t2, double order);
// Bond force constant for the natural length rij.
float uff_bondforce(const PREP& p, int t1, int t2, double rij);
// Angle force constant for the bond lengths rij and rjk to the centre.
float uff_angleforce(const PREP& p, int t1, int t2, int t3, double rij, double rjk);

// Reads one term line of a section into count words; 0 after
// " FATAL error, end of file in a dictionary " when the dictionary has ended.
int prep_term_line(FILE* dict, std::string* words, int count);
// Matches the labels words[0..n-1] into atoms; when one names no atom, ends
// the warning line with " - %s skipped\n" (what) and returns 0.
int prep_match_all(const PREP& p, const std::string* words, int n, int* atoms, const char* what);
// The atoms bonded to atom c over the bond list, in list order, leaving out
// bond skip (-1: none), with the natural lengths of those bonds.
void prep_partners(const PREP& p, int c, int skip, std::vector<int>& atoms, std::vector<float>* lengths);
// "name serial serial ..." of a statement, for warnings.
std::string prep_term_name(const PREP& p, const char* what, const int* atoms, int n);
