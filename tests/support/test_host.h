// A host for the unit tests: the program's text and the error boxes are
// captured in memory, typed input comes from a queue, and the end of the run
// is thrown as an exception so a test can see it and go on.
#pragma once
#include <string>
#include <vector>

namespace test_host {

struct exit_request {
    int status;  // 0 normal end, 1 fatal condition
};

std::string& text();                      // everything printed to the program's text
std::vector<std::string>& errors();       // every aaerror message, in order
void type_line(const std::string& line);  // queue a line for standard input
int nice_calls();                         // BE_NICE calls so far
int nice_calls_off_main();                // of which from another thread than the main one

// Returns the engine and the captures to the start of a run.
void reset();

// Runs statements as a command file would (through the statement reader),
// returns the text they printed. A fatal end or exit is caught; its status is
// stored in *status when given (-1 when the run did not end).
std::string run(const std::string& statements, int* status = nullptr);

}  // namespace test_host
