// Nested readers: command files, output redirection and loops. Each nests the
// statement reader on another stream; all of them read through the one line
// buffer of ORVA_fgetc.
#pragma once
#include <cstdio>

#include "core/eval.h"

int read_statement(statement_words& w);     // read file
int output_statement(statement_words& w);   // output file [number]
int loopi_statement(statement_words& w);    // loopi label start end step
int loopf_statement(statement_words& w);    // loopf label start end step

// Copies lines from ip to tp up to and including the line whose first word is
// label.
int loadloop(FILE* ip, FILE* tp, const char* label);

// Nested readers at most: a command file that reads itself stops there.
constexpr int MAXNEST = 64;
void command_files_reset();
