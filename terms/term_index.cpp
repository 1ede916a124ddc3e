/*
 * Holds one constant table that ties each `use` word to its energy, force and analysis routines
 * and its output label. Look-ups go by word or by energy routine, and both scan the rows from the
 * top through the same begin and end pointers. The end pointer stops at the closing null row, so
 * callers never meet that row as an entry. Nothing is built at run time, and the returned pointers
 * stay valid for the whole run.
 */
#include "terms/term_index.h"

#include <cstring>

#include "terms/abc.h"
#include "terms/angles.h"
#include "terms/anonbon.h"
#include "terms/bonds.h"
#include "terms/debye.h"
#include "terms/fourd.h"
#include "terms/hard.h"
#include "terms/hybrid.h"
#include "terms/morse.h"
#include "terms/noel.h"
#include "terms/nonbon_pairs.h"
#include "terms/periodic.h"
#include "terms/restrain.h"
#include "terms/screen.h"
#include "terms/tether.h"
#include "terms/torsions.h"

namespace {
// In the order in which the `use` statement tests its words.
const term_routines index_table[] = {
    {"nonbon", u_v_nonbon, u_f_nonbon, a_nonbon, " %f non-bonded energy\n"},
    {"shadow", v_shadow, f_shadow, nullptr, " %f shadow nonbonded energy\n"},
    {"debye", v_debye, f_debye, nullptr, " %f debye screened nonbonded energy\n"},
    {"fourd", v_fourd, f_fourd, nullptr, " %f 4-d to 3-d projection energy\n"},
    {"screen", v_screen, f_screen, a_screen, " %f screened non-bonded energy\n"},
    {"periodic", v_periodic, f_periodic, nullptr, " %f periodic nonbonded energy\n"},
    {"bond", v_bond, f_bond, a_bond, " %f bond energy\n"},
    {"mmbond", v_mmbond, f_mmbond, a_mmbond, " %f mm bond energy\n"},
    {"hobond", v_ho_bond, f_ho_bond, nullptr, nullptr},
    {"tether", v_tether, f_tether, a_tether, " %f tether restraint energy\n"},
    {"restrain", v_restrain, f_restrain, a_restrain, " %f restraint bond energy\n"},
    {"morse", v_morse, f_morse, nullptr, " %f morse bond energy\n"},
    {"angle", v_angle, f_angle, a_angle, " %f angle energy\n"},
    {"abc", v_abc, f_abc, a_abc, " %f abc energy\n"},
    {"mmangle", v_mmangle, f_mmangle, a_mmangle, " %f mm angle energy\n"},
    {"hoangle", v_ho_angle, f_ho_angle, nullptr, nullptr},
    {"cangle", v_c_angle, f_c_angle, nullptr, " %f cangle energy\n"},
    {"torsion", v_torsion, f_torsion, a_torsion, " %f torsion energy\n"},
    {"hybrid", v_hybrid, f_hybrid, a_hybrid, " %f hybrid energy\n"},
    {"hard", v_hard, f_hard, nullptr, " %f hard shell non-bonded energy\n"},
    {"noel", v_noel, f_noel, a_noel, " %f noel energy\n"},
    {"honoel", v_ho_noel, f_ho_noel, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},  // end marker; built families go above it
};
// The - 1 leaves out the end marker, so a new row placed above it is counted without further
// change.
constexpr int index_count = sizeof(index_table) / sizeof(index_table[0]) - 1;
}  // namespace

const term_routines* term_index_begin() { return index_table; }
const term_routines* term_index_end() { return index_table + index_count; }

// The match is exact and case-sensitive, and word must not be null because strcmp reads it. The
// null word of the end marker is never compared.
const term_routines* find_term(const char* word) {
    for (const term_routines* t = term_index_begin(); t != term_index_end(); ++t)
        if (std::strcmp(t->word, word) == 0) return t;
    return nullptr;
}

// A null v finds nothing, because the marker row with its null routine lies outside the range.
const term_routines* find_term_by_energy(energy_routine v) {
    for (const term_routines* t = term_index_begin(); t != term_index_end(); ++t)
        if (t->v == v) return t;
    return nullptr;
}
