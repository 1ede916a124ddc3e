// Torsion groups: named sets of atoms that turn rigidly about one bond
// b1-b2, each with a reference dihedral context-b1-b2-b3 that fixes its
// starting angle, and a systematic search over the rotations of up to eight
// groups, scored by a plain non-bonded energy of each group against the model.
#pragma once
#include <cstdio>

#include "core/atoms.h"

constexpr int TGROUP_MEMBERS = 100;  // atoms a group can hold
constexpr int TGROUP_MAXTRY = 24;    // rotations a group can try
constexpr int TSEARCH_DEPTH = 8;     // groups one search can take

struct TGROUP {
    orvaATOM* context;                // first atom of the reference dihedral
    orvaATOM* b1;                     // axis atom on the fixed side
    orvaATOM* b2;                     // axis atom on the moving side
    orvaATOM* b3;                     // last atom of the reference dihedral; the first member
    int which;                        // the group's id (non-zero)
    int ntry;                         // rotations tried, 1 to 24
    int ingroup;                      // atoms in group
    float base;                       // starting dihedral context-b1-b2-b3, radians
    orvaATOM* group[TGROUP_MEMBERS];  // the moving atoms; null from ingroup on
    TGROUP* next;                     // null at the end
};

// Every defined group: the module's whole state.
struct tgroup_list {
    TGROUP* first = nullptr;  // the groups in definition order, ended by a null next
};
tgroup_list& tgroups();
// The first group under its long-standing name (a reference into tgroups()).
extern TGROUP*& tg_first;

// The statement tgroup id context b1 b2 b3 base ntry (serials; base in
// degrees). Defines or redefines group `which`; a negative serial deletes
// it. ntry 0 means 6 tries from base 0. 0 for id 0, else 1.
int tgroup(int which, int context, int b1, int b2, int b3, double base, int ntry);

// The statement tsearch: the ids before the first id <= 0 are searched.
int tsearch(int t1, int t2, int t3, int t4, int t5, int t6, int t7, int t8);

// Writes every complete group as a tgroup statement.
void dump_tgroup(FILE* where);

// The group with id i, or null when there is none or one of its four atoms
// is undefined.
TGROUP* match_tgroup(int i);

// The search steps (working positions are the atoms' d vectors).
void tg_init(TGROUP** gl, int* ngl, int deep);
void tg_do_search(float* V, TGROUP** gl, int* bl, int igl, int ngl);
void tg_gen_con(TGROUP** gl, int* bl, int ngl);
void tg_apply(TGROUP* tgp, int num);
void tg_d_apply(TGROUP* tgp, double off);
void tg_nonbon(float* V, TGROUP* tgp);

// Releases every group: the list as at program start.
void tgroup_reset();
