// Periodic-box non-bonded term. Every call walks all pairs: atom i in list
// order with every atom before it and with itself.
#include "terms/periodic.h"

#include <cmath>

#include "core/variable.h"
#include "host/host.h"
#include "terms/angles.h"
#include "terms/bonds.h"
#include "terms/nonbon_pair.h"

namespace {
constexpr int MPARTNER = 10;

struct box {
    float L[3];
    float cutoff;
};

// The box of the settings; false after the four boxes of an undefined cell.
bool read_box(box& b) {
    float cutoff = get_f_variable("cutoff");
    b.L[0] = get_f_variable("acell");
    b.L[1] = get_f_variable("bcell");
    b.L[2] = get_f_variable("ccell");
    if (b.L[0] < 1.0f || b.L[1] < 1.0f || b.L[2] < 1.0f) {
        aaerror("periodic - unit cell must be defined ");
        aaerror("use setf acell <value(>1.)> ");
        aaerror("use setf bcell <value(>1.)> ");
        aaerror("use setf ccell <value(>1.)> ");
        return false;
    }
    b.cutoff = cutoff < 1.0f ? 1e10f : cutoff;
    return true;
}

// The minimum image of d on an axis of length L, in (-L/2, L/2]. Stepping by
// whole cells as long as that changes d; a difference that stepping cannot
// bring into the cell (not finite, or too large for single precision) gives
// false and the pair is passed over.
bool minimum_image(float& d, float L) {
    if (!std::isfinite(d)) return false;
    for (int step = 0; d < 0.0f; step++) {
        if (step == 64) {
            d -= L * std::floor(d / L);
            if (d < 0.0f) return false;
            break;
        }
        const float before = d;
        d += L;
        if (d == before) return false;
    }
    for (int step = 0; d > L; step++) {
        if (step == 64) {
            d -= L * std::floor(d / L);
            if (d > L || d < 0.0f) return false;
            break;
        }
        const float before = d;
        d -= L;
        if (d == before) return false;
    }
    if (d > 0.5f * L) d -= L;
    return true;
}

// The image of a special pair: one cell along the axis, the side whose
// whole part is not the larger.
float displaced_image(float d, float L) {
    const float up = d + L, down = d - L;
    return std::fabs(std::trunc(up)) > std::fabs(std::trunc(down)) ? down : up;
}

template <class Take>
int walk(double lambda, Take take) {
    const float l = static_cast<float>(lambda);
    box b;
    if (!read_box(b)) return 0;
    const atom_range all = all_atoms();
    orvaATOM* bonded[MPARTNER];
    orvaATOM* angled[MPARTNER];
    for (atom_iterator i = all.begin(); i != all.end(); ++i) {
        orvaATOM* ai = *i;
        int nb = 0, na = 0;
        get_bond(ai, bonded, MPARTNER, &nb);
        get_angle(ai, angled, MPARTNER, &na);
        const float pix = ai->x + l * ai->dx, piy = ai->y + l * ai->dy, piz = ai->z + l * ai->dz;
        // Each pair once: aj runs from the first atom up to ai itself.
        atom_iterator past_ai = i;
        ++past_ai;
        for (orvaATOM* aj : atom_range{all.head, *past_ai}) {
            bool special = aj == ai;
            for (int k = 0; k < nb && !special; k++) special = bonded[k] == aj;
            for (int k = 0; k < na && !special; k++) special = angled[k] == aj;
            float d[3] = {pix - (aj->x + l * aj->dx), piy - (aj->y + l * aj->dy), piz - (aj->z + l * aj->dz)};
            bool inside = true;
            for (int axis = 0; axis < 3 && inside; axis++) {
                if (special)
                    d[axis] = displaced_image(d[axis], b.L[axis]);
                else if (!minimum_image(d[axis], b.L[axis]))
                    inside = false;
                inside = inside && !(d[axis] > b.cutoff || d[axis] < -b.cutoff);
            }
            if (!inside) continue;
            float r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            if (r2 < 1.0f) r2 = 1.0f;
            const float r = std::sqrt(r2);
            const float r6 = r2 * r2 * r2;
            take(ai, aj, d, r2, r, r6);
        }
    }
    return 1;
}
}  // namespace

int v_periodic(float* V, double lambda) {
    return walk(lambda, [&](const orvaATOM* ai, const orvaATOM* aj, const float*, float, float r, float r6) {
        *V += static_cast<float>(COULOMB_KCAL) * ai->q * aj->q / r;
        *V -= ai->a * aj->a / r6;
        *V += (ai->b * aj->b / r6) / r6;
    });
}

int f_periodic(double lambda) {
    return walk(lambda, [&](orvaATOM* ai, orvaATOM* aj, const float* d, float r2, float r, float r6) {
        const float G = -static_cast<float>(COULOMB_KCAL) * ai->q * aj->q / r2 +
                        (6.0f * ai->a * aj->a - 12.0f * ai->b * aj->b / r6) / (r6 * r);
        const float ux = d[0] / r, uy = d[1] / r, uz = d[2] / r;
        ai->fx -= G * ux; ai->fy -= G * uy; ai->fz -= G * uz;
        aj->fx += G * ux; aj->fy += G * uy; aj->fz += G * uz;
    });
}
