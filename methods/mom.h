// Charge equilibration by electronegativity equalisation: the per-atom
// parameters (electronegativity chi and hardness jaa, in eV).
#pragma once

// The statement mompar: sets the atom's chi and jaa. 1 done, 0 no such atom.
int mom_param(int serial, double chi, double jaa);
