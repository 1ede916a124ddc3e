#include "methods/methods.h"

// Each method module's reset is called here.
void methods_reset() {}
