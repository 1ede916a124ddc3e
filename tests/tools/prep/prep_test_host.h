// A scripted front end for the preprocessor's run: typed answers and dialog
// answers come from lists, and everything the run shows is collected.
#pragma once
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "prep_host.h"

struct prep_test_host {
    std::deque<std::string> typed;    // typed lines, without their line end
    std::deque<std::string> dialogs;  // dialog answers; "" cancels the dialog
    std::vector<std::string> titles;  // titles of the dialogs shown, in order
    std::vector<std::string> starts;  // their start paths
    std::string out;                  // text shown as standard output
    std::string err;                  // text shown as standard error
    std::string text;                 // both, in the order shown
};

// Installs host as the run's services. With dialogs false the host has no
// file dialogs and every question is typed.
void test_host_install(prep_test_host& host, int variant, bool dialogs);
// Restores the plain console services.
void test_host_remove();

// A test file, named relative to the tests' working directory, where "data"
// leads to the test files. File answers are cut at 80 characters, so the
// tests name their files by short relative paths.
std::string prep_data(const std::string& name);
// Whole contents of a file ("" when it cannot be read).
std::string read_file(const std::string& name);
// A file the run wrote in text mode, with the line ends of the platform's
// text files read back as plain line feeds.
std::string read_written(const std::string& name);
// A directory of the running test's own (relative), ending in "/".
std::string temp_dir();
// Writes text to a file in the running test's directory and returns its name.
std::string write_temp(const std::string& name, const std::string& text);
// A stream holding text, positioned at its start (closed by the caller).
FILE* text_stream(const std::string& text);
