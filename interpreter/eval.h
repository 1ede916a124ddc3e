// The statement interpreter: the reader that cuts a stream into statements,
// the tokenizer that cuts a statement into words with values, and the keyword
// dispatcher with the term table handed to every computation.
#pragma once
#include <cstdio>

#include "terms/term_index.h"

constexpr int NWORDS = 10;    // words of one statement
constexpr int WORDLEN = 80;   // characters of a word, terminator included
constexpr int MAXTERMS = 10;  // pairs of the term table

// The term table: the active energy and force routines in the order added.
extern energy_routine potentials[MAXTERMS];
extern force_routine forces[MAXTERMS];
extern int nused;  // -1 until the first statement of the run, 0 after "use none"

extern int ORVAexecineval;  // 1 while eval runs a statement
extern int eval_echo;       // statements are echoed while non-zero
extern int eval_inloop;     // -1 while a loop pass runs, 1 otherwise

// Reads statements from ip until its end and runs each with eval.
void read_eval_do(FILE* ip, FILE* op);
// Runs one statement given without its ';'. See the dispatcher for results.
int eval(FILE* ip, FILE* op, const char* line);
int tisvariable(const char* word);
int tisint(const char* word);

// The next character of the input, served from one line buffer shared by all
// streams; -1 at the end of the input.
int ORVA_fgetc(FILE* fp);

// The words of one statement, handed to the keyword rows.
struct statement_words {
    char (*token)[WORDLEN];
    float* fvalue;
    int* ivalue;
    FILE* ip;
    FILE* op;
};

// Carries out one statement's words (the back half of eval). Defined with the
// keyword table.
int dispatch(statement_words& w);

// Program start-up shared by every host: the banner's second line, the three
// start-up settings, then the command file (may be null) with echo off and
// "#done ;". The caller prints the first banner line. Returns 0, or the
// system's error number when the command file cannot be opened (nothing of it
// runs then).
int orva_startup(const char* command_file);

// The whole engine back to its start-of-run state: atoms, variables, terms,
// random numbers, the term table and the reader's statics.
void orva_reset_state();
void reader_reset();
void eval_reset();
