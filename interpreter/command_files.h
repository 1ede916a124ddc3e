// Nested readers: command files, output redirection and loops. Each nests the
// statement reader on another stream; all of them read through the one line
// buffer of ORVA_fgetc.
#pragma once
#include <cstdio>

#include "interpreter/eval.h"

int read_statement(statement_words& w);    // read file
int output_statement(statement_words& w);  // output file [number]
int loopi_statement(statement_words& w);   // loopi label start end step
int loopf_statement(statement_words& w);   // loopf label start end step

// Copies lines from ip to tp up to and including the line whose first word is
// label.
int loadloop(FILE* ip, FILE* tp, const char* label);

// After each statement: what it wrote to a file of output is written out, and
// the first failed write of each such file is reported with its reason.
void statement_output_done(FILE* op);
// At the end of the run: writes out the files of output still open (a run
// that ends inside an output stretch) and returns how many files of output
// could not be written during the run.
int output_files_finish();

// Nested readers at most: a command file that reads itself stops there.
constexpr int MAXNEST = 64;
void command_files_reset();
