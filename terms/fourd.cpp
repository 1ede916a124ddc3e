// Four-dimensional non-bonded term, projection restraint and w seeding.
//
// The shadow term is the Taylor skeleton (taylor_skeleton.h) in four
// dimensions: near and far pairs are told by their four-dimensional distance,
// and an atom's far field is read over the four components x, y, z, w of its
// displacement. Near and far pairs take their true distance, however close;
// two atoms at one place are taken 1 A apart with no force.
#include "terms/fourd.h"

#include <cmath>

#include "core/random.h"
#include "core/variable.h"
#include "host/host.h"
#include "terms/taylor_skeleton.h"

namespace {
taylor_state state;

// The plain pair energy at the four-dimensional distance, with a 4x4 far-
// field matrix (the plain kernel of taylor_kernel_body.h in four
// dimensions).
const taylor_scheme shadow_scheme = {
    taylor_kind::shadow,
    &shadow_scheme,
    false,
    nullptr,
    &state,
    "cannot allocate memory in v_shadow\n",
    " fv_update_shadow> too many atoms increase NCLOSE or decrease mxcut",
    "cannot allocate memory in v_shadow",
    "cannot allocate memory in f_shadow",
};
}  // namespace

int fv_update_shadow(double lambda) { return taylor_update(shadow_scheme, lambda); }
int v_shadow(float* V, double lambda) { return taylor_energy(shadow_scheme, V, lambda); }
int f_shadow(double lambda) { return taylor_forces(shadow_scheme, lambda); }

int v_fourd(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    const float k = get_f_variable("kfourd");
    if (!(k > 0.0f)) return 1;
    for (orvaATOM* a : all_atoms()) {
        const float w = a->w + l * a->dw;
        *V += 0.5f * k * w * w;
    }
    return 1;
}

int f_fourd(double lambda) {
    const float l = static_cast<float>(lambda);
    const float k = get_f_variable("kfourd");
    if (!(k > 0.0f)) return 1;
    for (orvaATOM* a : all_atoms()) a->fw -= k * (a->w + l * a->dw);
    return 1;
}

int init_fourd(double howmuch) {
    float h = static_cast<float>(howmuch);
    if (h < 0.001f) h = 1.0f;
    for (orvaATOM* a : all_atoms())
        if (a->active) a->w = randf() * 2.0f * h - 1.0f;
    return 1;
}

void fourd_reset() { state = taylor_state{}; }
