// The routines of every term family, found by their `use` word. The `use`
// statement, the default term table, the monitor, the analysis and the tests
// all read this one index, so a term is named in one place only.
#pragma once
#include <cstdio>

// Energy routine: adds the term's energy at x + lambda*d to *V.
using energy_routine = int (*)(float* V, double lambda);
// Force routine: adds minus the gradient of the same energy to fx, fy, fz (fw).
using force_routine = int (*)(double lambda);
// Analysis routine: prints each record touching serials ilow..ihigh, adds its energy.
using analysis_routine = int (*)(float* V, double lambda, int ilow, int ihigh, FILE* op);

// One row per `use` word. A new term family adds its rows to the index table
// (term_index.cpp) and nothing else: `use`, the default table, the monitor,
// the per-term analysis and the shared term tests all read them.
struct term_routines {
    const char* word;      // the `use` word
    energy_routine v;
    force_routine f;
    analysis_routine a;    // null when the term has no analysis routine
    const char* label;     // the monitor's and the analysis' line, " %f ... energy\n";
                           // null: the monitor calls it an unknown potential type
};

// The entry of a built term family, or null when no built family has this word.
const term_routines* find_term(const char* word);
// Every built family, in the order of the dispatcher's `use` word list.
const term_routines* term_index_begin();
const term_routines* term_index_end();
// The entry whose energy routine is v, or null (a routine of no built family).
const term_routines* find_term_by_energy(energy_routine v);

// Forgets the records of every term family: the lists as at program start.
void terms_reset();
