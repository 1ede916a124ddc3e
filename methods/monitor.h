// The energy monitor: one line per term of the table, then the total
// potential, kinetic and total energy and the action. Leaves the total force
// of all terms in the atoms.
#pragma once
#include <cstdio>

#include "terms/term_index.h"

void monitor(energy_routine* vfs, force_routine* ffs, int nfs, FILE* op);
