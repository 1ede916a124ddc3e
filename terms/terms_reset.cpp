#include "terms/bonds.h"
#include "terms/term_index.h"

// Each term family's reset is called here.
void terms_reset() { bonds_reset(); }
