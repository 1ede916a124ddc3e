// zirl: the console NOE restraint generator. Prompts go to standard output,
// answers come from standard input, troubles go to standard error.
#include "zirl.h"

int main() { return zirl_run(stdin, stdout, stderr); }
