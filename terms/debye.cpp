// Debye-screened non-bonded term, on the shared Taylor skeleton
// (taylor_skeleton.h) with its own update and settings: the Debye kernel of
// taylor_kernel_body.h, whose far field is the value, the force and minus
// the second derivatives of E(r) = Eq - E6 + E12 at the rebuild positions:
//   dE/dr = -A + 6 E6/r - 12 E12/r,            A = Eq (r + s)/(r s)
//   d2E/dx_a dx_b = (E'' - E'/r) u_a u_b + (E'/r) delta_ab,
//   with the Coulomb part of E'' - E'/r  Kd = Eq (r^2 + 3 r s + 3 s^2)/(r^2 s^2).
// Near and far pairs take their true distance, however close; two atoms at
// one place are taken 1 A apart with no force.
#include "terms/debye.h"

#include "terms/taylor_skeleton.h"

namespace {
taylor_state state;

const taylor_scheme debye_scheme = {
    taylor_kind::debye,
    &debye_scheme,
    false,
    nullptr,
    &state,
    "cannot allocate memory in v_debye\n",
    " fv_update_debye> too many atoms increase NCLOSE or decrease mxcut",
    "cannot allocate memory in v_debye",
    "cannot allocate memory in f_debye",
};
}  // namespace

int fv_update_debye(double lambda) { return taylor_update(debye_scheme, lambda); }
int v_debye(float* V, double lambda) { return taylor_energy(debye_scheme, V, lambda); }
int f_debye(double lambda) { return taylor_forces(debye_scheme, lambda); }

void debye_reset() { state = taylor_state{}; }
