// The computations of the engine: minimisers, searches, integrators, analysis.
#pragma once

// Forgets the state the methods keep between statements (torsion groups, the
// charge-equilibration list): as at program start.
void methods_reset();
