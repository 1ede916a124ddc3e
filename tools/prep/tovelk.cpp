// tovelk: the console preprocessor. Prompts go to standard output, answers
// are read from standard input and messages go to standard error.
#include "prep.h"
#include "prep_host.h"

int main() {
  preorva_set_host(nullptr);  // the plain console services
  preorva_main();
  return 0;
}
