// The term registry: one row per term family holds everything that names the
// family, its `use` words with their routines, the statement that defines
// its records, its dump word and writer and its reset. The dispatcher, `use`,
// `dump`, the default term table, the monitor, the analysis, the menu and the
// tests all read this one table, so a family is named in its module and its
// row only.
#pragma once
#include <cstdio>

// Pairs of energy and force routines the term table holds.
constexpr int MAXTERMS = 10;

// Energy routine: adds the term's energy at x + lambda*d to *V.
using energy_routine = int (*)(float* V, double lambda);
// Force routine: adds minus the gradient of the same energy to fx, fy, fz (fw).
using force_routine = int (*)(double lambda);
// Analysis routine: prints each record touching serials ilow..ihigh, adds its energy.
using analysis_routine = int (*)(float* V, double lambda, int ilow, int ihigh, FILE* op);
// Definer handler: makes one record from the words of its statement (word 0
// is the keyword; word n's text, int value and single-precision value);
// 1 when the record is made or updated, 0 when it cannot be made.
using definer_handler = int (*)(const char* const* word, const int* ivalue, const float* fvalue);
// Dump writer: writes every record of the family as a statement.
using dump_writer = void (*)(FILE* where);
// Reset: forgets the family's records and saved state, as at program start.
using family_reset = void (*)();

// One `use` word of a family.
struct term_routines {
    const char* word;  // the `use` word
    energy_routine v;
    force_routine f;
    analysis_routine a;  // null when the term has no analysis routine
    const char* label;   // the monitor's and the analysis' line, " %f ... energy\n";
                         // null: the monitor calls it an unknown potential type
};

constexpr int MAXUSES = 4;  // `use` words of one family

// One term family.
struct term_family {
    const char* name;             // the family, as the tests and readers call it
    term_routines uses[MAXUSES];  // its `use` words; the unused entries have a null word
    const char* definer;          // the statement word that adds a record; null: none
    definer_handler define;       // null exactly when definer is null
    const char* dump_word;        // the `dump` word of its records; null: nothing to dump
    dump_writer dump;
    family_reset reset;  // null: the family keeps no state
};

// Every built family, in registry order (the order of the menu's dump lists).
const term_family* term_families_begin();
const term_family* term_families_end();

// The family whose definer keyword is word, or null.
const term_family* find_definer(const char* word);
// The family whose dump word is word, or null.
const term_family* find_dump(const char* word);
// The dump words of every family that has one, each after a blank, in
// registry order: " bond angle ...".
const char* term_dump_words();

// The `use` words of every built family, family by family in registry order.
const term_routines* term_index_begin();
const term_routines* term_index_end();
// The entry of a built term family, or null when no built family has this word.
const term_routines* find_term(const char* word);
// The entry whose energy routine is v, or null (a routine of no built family).
const term_routines* find_term_by_energy(energy_routine v);

// Forgets the records of every term family: the lists as at program start.
void terms_reset();
