/*
 * Moves atoms one at a time to lower an error in squared distances. For each atom moved, every
 * atom's vx receives a target squared distance and vy a weight. The line search then reads these
 * through the error function, so targets must be set before any search. Coordinates change in
 * place, so later atoms in a sweep see the earlier moves.
 */
#include "methods/gsdg.h"

#include "core/random.h"
#include "host/host.h"
#include "terms/abc.h"
#include "terms/angles.h"
#include "terms/bonds.h"
#include "terms/noel.h"
#include "terms/nonbon_pairs.h"
#include "terms/nonbon_taylor.h"
#include "terms/term_index.h"

namespace {
// Which target setter a routine of the table runs, told by the routine itself.
enum class target_kind { none, bond, angle, noel };

// Several routines share one setter; a routine not named here sets no targets.
target_kind kind_of(energy_routine v) {
    if (v == v_bond || v == v_mmbond || v == v_abc) return target_kind::bond;
    if (v == v_angle || v == v_mmangle || v == v_c_angle) return target_kind::angle;
    if (v == v_noel) return target_kind::noel;
    return target_kind::none;
}

bool is_nonbonded(energy_routine v) { return v == u_v_nonbon || v == v_nonbon; }
}  // namespace

float gsdg_dgeom(float* vect, double lam, orvaATOM* who) {
    const float l = static_cast<float>(lam);
    const float px = who->x + l * vect[0], py = who->y + l * vect[1], pz = who->z + l * vect[2];
    float e = 0.0f;
    for (orvaATOM* b : all_atoms()) {
        if (b == who) continue;
        const float dx = px - b->x, dy = py - b->y, dz = pz - b->z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        const float diff = b->vx - d2;
        // With vx 16, vy -10 and d2 9, diff is 7 and the second branch adds 490; at d2 20 it adds
        // nothing. A weight of zero contributes nothing either way.
        if (b->vy > 0.0f)
            e += b->vy * diff * diff;
        else if (b->vx > d2)
            e -= b->vy * diff * diff;
    }
    return e;
}

float gsdg_line_search(float* vect, float* step, orvaATOM* who) {
    float best = gsdg_dgeom(vect, 0.0, who);
    float lam = 0.0f, dstep = -0.5f;
    *step = 0.0f;
    // Three passes of steps 0.25, -0.125, 0.0625, each going on from one
    // step past the best point; a pass that never stops keeps its step.
    for (int pass = 0; pass < 3; pass++) {
        dstep *= -0.5f;
        int k;
        for (k = 0; k < 200; k++) {
            lam += dstep;
            const float e = gsdg_dgeom(vect, lam, who);
            // A tie also ends the pass, so a zero vector leaves the step at 0.
            if (e >= best) break;
            *step = lam;
            best = e;
        }
        // Cancels the next pass's factor of -0.5: 0.25 becomes -0.5, then 0.25 again, so the walk
        // continues in the same direction.
        if (k == 200) dstep *= -2.0f;
    }
    return best;
}

void gsdg(energy_routine* vfs, int nfs, int niter, int low_serial, int high_serial) {
    if (low_serial > high_serial) {
        const int t = low_serial;
        low_serial = high_serial;
        high_serial = t;
    }
    // This test follows the swap: 5 and 0 select serials 0 to 5, while 0 and 0 extend to the
    // highest serial.
    if (high_serial < 1) {
        high_serial = 0;
        bool first = true;
        for (orvaATOM* a : all_atoms())
            if (first || a->serial > high_serial) {
                high_serial = a->serial;
                first = false;
            }
    }
    bool nonbonded = false;
    target_kind kind[MAXTERMS];
    for (int k = 0; k < nfs && k < MAXTERMS; k++) {
        if (is_nonbonded(vfs[k])) nonbonded = true;
        kind[k] = kind_of(vfs[k]);
    }
    // Keeps the later loop inside kind, which holds MAXTERMS entries.
    if (nfs > MAXTERMS) nfs = MAXTERMS;

    for (int iter = 0; iter < niter; iter++) {
        ORVAprintf(" iter %d starting ", iter);
        for (orvaATOM* a : all_atoms()) {
            // Skipped atoms stay put but still count as partners in the error of the others.
            if (a->serial < low_serial || a->serial > high_serial || !a->active) continue;
            // Targets: 4 A squared for every atom, binding only when a
            // non-bonded term repels a inside it; the terms replace them for
            // a's partners, later terms overwriting earlier ones.
            const float weight = nonbonded ? -10.0f : 0.0f;
            // Refilled for each a, since targets left from the previous atom would otherwise
            // persist.
            for (orvaATOM* b : all_atoms()) {
                b->vx = 16.0f;
                b->vy = weight;
            }
            for (int k = 0; k < nfs; k++) {
                BE_NICE();
                switch (kind[k]) {
                case target_kind::bond: gsdg_bond(a); break;
                case target_kind::angle: gsdg_angle(a); break;
                case target_kind::noel: gsdg_noel(a); break;
                case target_kind::none: break;
                }
            }
            float rvec[3] = {0.0f, 0.0f, 0.0f};
            // All three probes start from a's unchanged position; their accepted displacements add
            // up to one combined direction.
            for (int t = 0; t < 3; t++) {
                float s[3];
                rand3(&s[0], &s[1], &s[2]);
                BE_NICE();
                float step;
                gsdg_line_search(s, &step, a);
                for (int c = 0; c < 3; c++) rvec[c] += step * s[c];
            }
            BE_NICE();
            float step;
            // The sum is searched afresh because steps that help singly need not help together. If
            // no probe improved, rvec is zero and a stays.
            gsdg_line_search(rvec, &step, a);
            a->x += step * rvec[0];
            a->y += step * rvec[1];
            a->z += step * rvec[2];
        }
        ORVAprintf(" done \n");
    }
}
