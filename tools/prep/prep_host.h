// The services the preprocessor asks of the program that hosts its run:
// showing text, reading typed answers, file dialogs and opening files.
// The console program `tovelk` and the windowed `tolmar` each provide one
// set; the run itself (preorva_main and the dictionary readers and term
// generators) includes no platform header.
#pragma once
#include <cstdio>

// Which preprocessor the run behaves as.
enum {
    PREP_CONSOLE = 0,  // tovelk: prompts and answers on the console, no chains
    PREP_WINDOWED = 1  // tolmar: file dialogs, chain offsets, text window
};

// One file question as a common file-open dialog shows it.
struct PREP_DIALOG {
    const char* title;
    const char* filter[4];  // description, pattern, description, pattern
    int filter_index;       // initially selected filter, counted from 1
    int path_only;          // 0: the file must exist; 1: only its path must exist
};

struct PREP_HOST {
    int variant;  // PREP_CONSOLE or PREP_WINDOWED
    // Shows text: the console writes it to standard output (to_error 0) or
    // standard error (to_error 1); the windowed program puts both in its window.
    void (*show)(int to_error, const char* text);
    // Reads one typed line as fgets does (the line end kept when it fits);
    // returns null when no more input can come.
    char* (*typed_line)(char* where, int much);
    // Asks for a file with a dialog: writes the chosen name (at most much-1
    // characters) and returns 1, or returns 0 when cancelled or failed.
    // start is the path the dialog starts from ("" for the default).
    // Null: the program has no dialogs and every question is typed.
    int (*ask_file)(const PREP_DIALOG* dialog, const char* start, char* name, int much);
    // Opens a file of the run; null means fopen.
    FILE* (*open_file)(const char* name, const char* mode);
};

// Installs the services for the following runs; null restores the plain
// console services (standard output, standard error, standard input).
void preorva_set_host(const PREP_HOST* host);
const PREP_HOST* preorva_host();

// Formats like printf and shows the text (standard output of the console).
int preorva_printf(const char* form, ...) __attribute__((format(printf, 1, 2)));
// Formats like fprintf. Standard output, standard error and a null stream
// mean the host's text; any other stream is a file and gets the write.
// A write to a file that fails is remembered for preorva_write_failure.
int preorva_fprintf(FILE* where, const char* form, ...) __attribute__((format(printf, 2, 3)));
// fgets for files; for standard input the host's next typed line.
char* preorva_fgets(char* where, int much, FILE* fp);
// The system's reason (an errno value) for the first failed file write of
// preorva_fprintf since the last call, 0 when none failed; forgets it.
int preorva_write_failure();
// Opens a file through the host.
FILE* preorva_fopen(const char* name, const char* mode);
