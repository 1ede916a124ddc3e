// Screened-charge non-bonded term: the expansion and far field of the default
// Taylor scheme (fv_update_nonbon), read by the shared walks
// (taylor_skeleton.h), with the Coulomb part of each close pair screened.
//
// Close pairs are not floored: S(alpha r)/r stays finite as r goes to 0. Two
// atoms at the same place (r = 0) have no direction and no finite E6, E12;
// such a pair is taken 1 A apart with no force, by the rule of every
// Taylor-style term.
#include "terms/screen.h"

#include "terms/anonbon.h"
#include "terms/nonbon_taylor.h"
#include "terms/taylor_skeleton.h"

namespace {
// The close pairs of the screened term (the screen kernel of
// taylor_kernel_body.h); the expansion is the default scheme's.
const taylor_scheme screen_scheme = {
    taylor_kind::screen,
    &taylor_default_scheme,
    true,
    nullptr,
    nullptr,
    "cannot allocate memory in v_nonbon\n",
    " fv_update_nonbon> too many atoms increase NCLOSE or decrease mxcut",
    "cannot allocate memory in v_nonbon",
    "cannot allocate memory in f_nonbon",
};
}  // namespace

int v_screen(float* V, double lambda) { return taylor_energy(screen_scheme, V, lambda); }
int f_screen(double lambda) { return taylor_forces(screen_scheme, lambda); }

int a_screen(float* V, double lambda, int ilow, int ihigh, FILE* op) {
    return nonbon_analysis(V, lambda, ilow, ihigh, op, true);
}
