// The services the engine asks of the program that hosts it: text output,
// typed input, the one-message pump, the error box and the end of the run.
// The console program and the windowed program each provide one set; the
// engine library never includes a window header.
#pragma once
#include <cstdio>

// Formats like printf into the program's text (console or text window).
int ORVAprintf(const char* form, ...) __attribute__((format(printf, 1, 2)));

// Formats like fprintf. Standard output, standard error and a null stream
// mean the program's text; any other stream is a file and gets the write.
int ORVAfprintf(FILE* where, const char* form, ...) __attribute__((format(printf, 2, 3)));

// fgets for files; for standard input the next typed line, with every control
// byte and every byte from 0x80 up turned into a blank.
char* ORVAfgets(char* where, int much, FILE* fp);

// Handles at most one pending window message (nothing on the console).
void BE_NICE();

// The error report. Returns when the user goes on (OK); Cancel ends the run.
int aaerror(const char* line);

// A temporary file, removed when closed; null when none can be made.
FILE* ORVA_tmpfile();

// Ends the run normally (the exit statement, Cancel in the error box).
[[noreturn]] void ORVA_exit();

// Ends the run after a fatal condition has been reported (a record that
// cannot be made). The console program exits with a non-zero status.
[[noreturn]] void ORVA_fatal_exit();
