// Bonds: one record list and three potential forms on it, the harmonic bond
// E = k (r - length)^2 (no factor 1/2), an MM3-type anharmonic bond and a
// homotopy bond that fades with the variable lambda. Energies in kcal/mol,
// lengths in Angstrom, force constants in kcal/mol/A^2.
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/atoms.h"
#include "terms/term_common.h"

struct BOND {
    orvaATOM* atom1;
    orvaATOM* atom2;
    float length;   // reference length
    float k;        // force constant
    float dlength;  // sum of the angle-bond length corrections
    float dk;       // sum of the angle-bond force-constant corrections
    int ndiff;      // number of corrections summed
    BOND* next;     // the last record points to itself
};

// Everything the bond family keeps, in one record.
struct bond_list : record_list<BOND> {
    BOND* cursor = nullptr;  // bond_next's place in the list
};
bond_list& bonds();
// The list's ends under their long-standing names (references into bonds()).
extern BOND*& bond_first;
extern BOND*& bond_last;

// The statement bond p1 p2 length k. 1 made, 0 failure (reported for an
// undefined atom). Excludes the pair from the non-bonded terms.
int bond(int p1, int p2, double bl, double fk);
// The bond statement's words handed to the definer (the registry's handler).
int bond_statement(const char* const* word, const int* ivalue, const float* fvalue);

int v_bond(float* V, double lambda);
int v_mmbond(float* V, double lambda);
int v_ho_bond(float* V, double lambda);
int f_bond(double lambda);
int f_mmbond(double lambda);
int f_ho_bond(double lambda);
int a_bond(float* V, double lambda, int ilow, int ihigh, FILE* op);
int a_mmbond(float* V, double lambda, int ilow, int ihigh, FILE* op);
void dump_bonds(FILE* where);

// The atoms bonded to a1, at most mbond of them, in list order.
void get_bond(orvaATOM* a1, orvaATOM** bonded, int mbond, int* inbond);
// The length of the first bond joining the two atoms (either order); -1 when none.
float bond_length(orvaATOM* a1, orvaATOM* a2);
// The first bond joining the two atoms (either order), or null.
BOND* get_bond_pointer(orvaATOM* a1, orvaATOM* a2);
// Walks the bond list: start with i <= 0, go on with i > 0 while the result
// is 1; a 0 with *ap1 set gives the last pair.
int bond_next(int i, orvaATOM** ap1, orvaATOM** ap2);
// Distance-geometry targets: each partner of who gets vx = length^2, vy = k.
void gsdg_bond(orvaATOM* who);

// A count of the list's changes (definitions and resets): it only grows, so
// a value seen again means the same records.
std::uint64_t bond_changes();

// Forgets every bond.
void bonds_reset();
