#include "terms/term_index.h"

#include <cstring>
#include <string>
#include <vector>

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
#include "terms/nonbon_taylor.h"
#include "terms/periodic.h"
#include "terms/restrain.h"
#include "terms/screen.h"
#include "terms/tether.h"
#include "terms/torsions.h"

namespace {
// Adding a family: write its module (terms/<family>.cpp and .h, with its
// source line in terms/CMakeLists.txt) and add one row here. The dispatcher,
// `use`, `dump`, the monitor, the analysis, terms_reset and the menu's dump
// lists then know it.
//
// The families that write records come first, in the order of the menu's
// dump lists; the order changes nothing else (every word is looked up as a
// whole word). The `use` words of a family keep the order in which the
// dispatcher has always listed them.
const term_family registry[] = {
    {"bond",
     {{"bond", v_bond, f_bond, a_bond, " %f bond energy\n"},
      {"mmbond", v_mmbond, f_mmbond, a_mmbond, " %f mm bond energy\n"},
      {"hobond", v_ho_bond, f_ho_bond, nullptr, nullptr}},
     "bond",
     bond_statement,
     "bond",
     dump_bonds,
     bonds_reset},
    {"angle",
     {{"angle", v_angle, f_angle, a_angle, " %f angle energy\n"},
      {"mmangle", v_mmangle, f_mmangle, a_mmangle, " %f mm angle energy\n"},
      {"hoangle", v_ho_angle, f_ho_angle, nullptr, nullptr},
      {"cangle", v_c_angle, f_c_angle, nullptr, " %f cangle energy\n"}},
     "angle",
     angle_statement,
     "angle",
     dump_angles,
     angles_reset},
    {"hybrid",
     {{"hybrid", v_hybrid, f_hybrid, a_hybrid, " %f hybrid energy\n"}},
     "hybrid",
     hybrid_statement,
     "hybrid",
     dump_hybrids,
     hybrids_reset},
    {"torsion",
     {{"torsion", v_torsion, f_torsion, a_torsion, " %f torsion energy\n"}},
     "torsion",
     torsion_statement,
     "torsion",
     dump_torsions,
     torsions_reset},
    {"tether",
     {{"tether", v_tether, f_tether, a_tether, " %f tether restraint energy\n"}},
     "tether",
     tether_statement,
     "tether",
     dump_tethers,
     tethers_reset},
    {"restrain",
     {{"restrain", v_restrain, f_restrain, a_restrain, " %f restraint bond energy\n"}},
     "restrain",
     restrain_statement,
     "restrain",
     dump_restrains,
     restrains_reset},
    {"morse",
     {{"morse", v_morse, f_morse, nullptr, " %f morse bond energy\n"}},
     "morse",
     morse_statement,
     "morse",
     dump_morse,
     morse_reset},
    {"abc",
     {{"abc", v_abc, f_abc, a_abc, " %f abc energy\n"}},
     "abc",
     abc_statement,
     "abc",
     dump_abcs,
     abcs_reset},
    {"noel",
     {{"noel", v_noel, f_noel, a_noel, " %f noel energy\n"}, {"honoel", v_ho_noel, f_ho_noel, nullptr, nullptr}},
     "noel",
     noel_statement,
     "noel",
     dump_noels,
     noels_reset},
    // The non-bonded families act on the atoms themselves: no statement
    // defines their records and nothing is dumped.
    {"nonbon",
     {{"nonbon", u_v_nonbon, u_f_nonbon, a_nonbon, " %f non-bonded energy\n"}},
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     nonbon_pairs_reset},
    // The Taylor-expanded far field and its close lists, which nonbon (below
    // a cutoff of 1) and screen share: no word of its own, only its state.
    {"taylor", {}, nullptr, nullptr, nullptr, nullptr, nonbon_taylor_reset},
    {"fourd",
     {{"shadow", v_shadow, f_shadow, nullptr, " %f shadow nonbonded energy\n"},
      {"fourd", v_fourd, f_fourd, nullptr, " %f 4-d to 3-d projection energy\n"}},
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     fourd_reset},
    {"debye",
     {{"debye", v_debye, f_debye, nullptr, " %f debye screened nonbonded energy\n"}},
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     debye_reset},
    {"screen",
     {{"screen", v_screen, f_screen, a_screen, " %f screened non-bonded energy\n"}},
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     nullptr},
    {"periodic",
     {{"periodic", v_periodic, f_periodic, nullptr, " %f periodic nonbonded energy\n"}},
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     nullptr},
    {"hard",
     {{"hard", v_hard, f_hard, nullptr, " %f hard shell non-bonded energy\n"}},
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     nullptr},
};

// The `use` words of every family in one array, made from the registry on
// first use.
const std::vector<term_routines>& use_words() {
    static const std::vector<term_routines> words = [] {
        std::vector<term_routines> all;
        for (const term_family& family : registry)
            for (const term_routines& use : family.uses)
                if (use.word) all.push_back(use);
        return all;
    }();
    return words;
}
}  // namespace

const term_family* term_families_begin() { return registry; }
const term_family* term_families_end() { return registry + sizeof registry / sizeof registry[0]; }

const term_family* find_definer(const char* word) {
    for (const term_family* t = term_families_begin(); t != term_families_end(); ++t)
        if (t->definer && std::strcmp(t->definer, word) == 0) return t;
    return nullptr;
}

const term_family* find_dump(const char* word) {
    for (const term_family* t = term_families_begin(); t != term_families_end(); ++t)
        if (t->dump_word && std::strcmp(t->dump_word, word) == 0) return t;
    return nullptr;
}

const char* term_dump_words() {
    static const std::string words = [] {
        std::string all;
        for (const term_family* t = term_families_begin(); t != term_families_end(); ++t)
            if (t->dump_word) all += std::string(" ") + t->dump_word;
        return all;
    }();
    return words.c_str();
}

const term_routines* term_index_begin() { return use_words().data(); }
const term_routines* term_index_end() { return use_words().data() + use_words().size(); }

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

void terms_reset() {
    for (const term_family* t = term_families_begin(); t != term_families_end(); ++t)
        if (t->reset) t->reset();
}
