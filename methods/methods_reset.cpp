#include "methods/methods.h"
#include "methods/mom.h"
#include "methods/tgroup.h"

// Each method module's reset is called here.
void methods_reset() {
    mom_reset();
    tgroup_reset();
}
