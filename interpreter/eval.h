// The statement interpreter: the reader that cuts a stream into statements,
// the tokenizer that cuts a statement into words with values, and the keyword
// dispatcher with the term table handed to every computation.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "terms/term_index.h"

constexpr int NWORDS = 10;   // words of one statement
constexpr int WORDLEN = 80;  // characters of a word, terminator included

constexpr int LINEBUF = 512;  // characters of the reader's line buffer

// The term table: the active energy and force routines in the order added.
struct term_table {
    energy_routine potentials[MAXTERMS];
    force_routine forces[MAXTERMS];
    int nused = -1;  // -1 until the first statement of the run, 0 after "use none"
};

// The line buffer through which every stream is read: the rest of a line is
// served to whichever reader asks next.
struct reader_line {
    char fgetc_buffer[LINEBUF + 1];
    int totalinbuffer = 0;  // characters the buffer holds
    int whereinbuffer = 0;  // the next one served
};

// The interpreter's state for the whole run: the term table handed to every
// computation, the flags the statements set and read, and the reader's line.
struct interpreter_state {
    term_table table;
    int ORVAexecineval = 0;  // 1 while eval runs a statement
    int eval_echo = 1;       // statements are echoed while non-zero
    int eval_inloop = 1;     // -1 while a loop pass runs, 1 otherwise
    reader_line line;
};

interpreter_state& interpreter();
// The term table of the run (the interpreter's).
term_table& active_terms();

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
// The first words the dispatcher carries out, in the order it tests them: its
// keyword rows and the term families' definers. The math operations (see
// math.h) and the label statement (a first word ending with ':') are not
// among them.
std::vector<std::string> dispatch_keywords();
// The words of the dump statement: the writers of the core and the methods,
// then those of the term families.
std::vector<std::string> dump_words();

// Program start-up shared by every host: the banner's second line, the three
// start-up settings, then the command file (may be null) with echo off and
// "#done ;". The caller prints the first banner line. Returns 0, or the
// system's error number when the command file cannot be opened (nothing of it
// runs then).
int orva_startup(const char* command_file);

// The whole engine back to its start-of-run state: every module's reset in
// turn (the interpreter, atoms, variables, random numbers, terms, methods).
void orva_reset_state();
void reader_reset();
void eval_reset();
// The interpreter back to its start: its record, then the nested readers and
// the files of output.
void interpreter_reset();
