// The polytope searches. A vertex is scored by the energy of the term table
// at its geometry, the non-bonded routines replaced by their zone form so
// that only the selected atoms count against all atoms. After a failed
// reflection (factors 2, 1, 0.25, 0, -0.25 in turn) the polytope contracts a
// third of the way towards its best vertex.
#include "methods/simplex.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/random.h"
#include "host/host.h"
#include "methods/method_common.h"
#include "methods/optimist.h"
#include "terms/angles.h"
#include "terms/bonds.h"
#include "terms/nonbon_pairs.h"
#include "terms/nonbon_taylor.h"

namespace {
// Non-bonded energy routines whose vertex score is their zone routine over
// the selection.
struct zone_replacement {
    // The key that score compares with the routines of the term table. A null here ends the scan,
    // so the terminating row has to stay last.
    energy_routine whole;
    zone_routine zone;
};
const zone_replacement zone_replacements[] = {
    {v_nonbon, zone_nonbon}, {u_v_nonbon, zone_nonbon}, {nullptr, nullptr},  // end marker
};

// Contractions in a row after which the polytope has shrunk below single
// precision: a search with no improving trial point ends there.
constexpr int max_contractions = 100;

// Atom i of ap owns elements 3i to 3i+2 of a Cartesian point, so the order must not change during
// a search. The array belongs to the caller's work_array, which has to outlive this view.
struct selection {
    orvaATOM** ap;
    int n;
};

// Both ends of the range count. The test must stay identical to the one in fill_selection, because
// the result sizes the array which that function fills without a bounds check.
int count_selected(int imin, int imax) {
    int n = 0;
    for (orvaATOM* a : all_atoms())
        if (a->serial >= imin && a->serial <= imax) n++;
    return n;
}

// The selected atoms in serial order, their positions saved in gx, gy, gz.
void fill_selection(orvaATOM** ap, int imin, int imax) {
    int k = 0;
    for (orvaATOM* a : all_atoms())
        if (a->serial >= imin && a->serial <= imax) ap[k++] = a;
    std::sort(ap, ap + k, [](const orvaATOM* p, const orvaATOM* q) { return p->serial < q->serial; });
    // The saved copy is the fixed reference of a search: starting vertices are scattered about it
    // and rigid poses are computed from it, so gx, gy and gz must stay untouched until the search
    // has ended.
    for (int i = 0; i < k; i++) {
        ap[i]->gx = ap[i]->x;
        ap[i]->gy = ap[i]->y;
        ap[i]->gz = ap[i]->z;
    }
}

// One sum v is handed from routine to routine, so each has to add to it and not overwrite it. The
// step argument 0 scores the atoms where they stand, whatever direction d a relaxation left in
// them.
float score(energy_routine* potent, int inpotent, const selection& s) {
    float v = 0.0f;
    for (int k = 0; k < inpotent; k++) {
        zone_routine zone = nullptr;
        for (const zone_replacement* z = zone_replacements; z->whole; ++z)
            if (z->whole == potent[k]) zone = z->zone;
        if (zone)
            zone(&v, 0.0, s.ap, s.n);
        else
            potent[k](&v, 0.0);
    }
    return v;
}

void place(const float* point, const selection& s) {
    for (int i = 0; i < s.n; i++) {
        s.ap[i]->x = point[3 * i];
        s.ap[i]->y = point[3 * i + 1];
        s.ap[i]->z = point[3 * i + 2];
    }
}

// The inverse of place. Relaxation moves the atoms, and the point has to follow, or a stored
// vertex would no longer match its energy.
void take(float* point, const selection& s) {
    for (int i = 0; i < s.n; i++) {
        point[3 * i] = s.ap[i]->x;
        point[3 * i + 1] = s.ap[i]->y;
        point[3 * i + 2] = s.ap[i]->z;
    }
}

constexpr int relax_n = 2;  // the terms that relax a trial geometry

// One kind of polytope: how a point is tried (placed, perhaps relaxed by
// relax steepest-descent steps and copied back, then scored) and which of
// the two searches it is (their third line after a contraction differs).
struct polytope_kind {
    // Returns the energy and may rewrite point, by relaxation or by normalising a quaternion, so a
    // caller must keep the point as it is after the call. context has to be of the type the chosen
    // function casts it to.
    float (*evaluate)(float* point, int relax, void* context);
    void* context;
    // Selects the wording of one progress line; the search itself runs the same way for both
    // kinds.
    bool rigid;
};

// Runs the iterations on a polytope whose nargs + 1 vertices are scored in
// fvals; returns the index of the best vertex found last.
int polytope_search(float* polytope, float* fvals, float* reflect, int nargs, int niter, float toler,
                    const polytope_kind& kind) {
    // Found before niter is tested, so that a search without iterations still yields the best
    // starting vertex.
    int best = simplex_get_best(fvals, nargs);
    if (niter <= 0) return best;
    // With the centroid at 1 and the worst vertex at 0 in some coordinate, the trials land at 3,
    // 2, 1.25, 1 and 0.75: from a long jump past the centroid to a short move towards it.
    static const float factors[] = {2.0f, 1.0f, 0.25f, 0.0f, -0.25f};
    int iter = 0, contractions = 0;
    for (;;) {
        best = simplex_get_best(fvals, nargs);
        // toler is compared with a variance and so has the unit of energy squared: 0.01 stands for
        // a standard deviation of 0.1.
        if (simplex_get_var(fvals, nargs + 1) < toler) return best;
        int worst = simplex_get_worst(fvals, nargs);
        ORVAprintf(" %d best %d energy %f\n", iter, best, fvals[best]);
        ORVAprintf(" %d worst %d energy %f\n", iter, worst, fvals[worst]);
        // Repeats until a trial replaces the worst vertex. Contractions in between do not advance
        // iter, so niter bounds the accepted moves and not the energy evaluations.
        for (;;) {
            bool accepted = false;
            for (float factor : factors) {
                simplex_reflect(polytope, nargs, worst, factor, reflect);
                const float x = kind.evaluate(reflect, 10, kind.context);
                // The first factor that beats the worst vertex is taken, without trying the rest
                // for a lower energy. A tie or a NaN energy fails the comparison and is rejected.
                if (x < fvals[worst]) {
                    std::memcpy(polytope + static_cast<size_t>(worst) * nargs, reflect, sizeof(float) * nargs);
                    fvals[worst] = x;
                    accepted = true;
                    break;
                }
            }
            if (accepted) break;
            simplex_contract(polytope, nargs, best);
            // Evaluation may relax the vertices further, the best one included, so all nargs + 1
            // energies are renewed before best and worst are picked again.
            for (int j = 0; j <= nargs; j++)
                fvals[j] = kind.evaluate(polytope + static_cast<size_t>(j) * nargs, 5, kind.context);
            best = simplex_get_best(fvals, nargs);
            const float variance = simplex_get_var(fvals, nargs + 1);
            // A contraction scales the distances to the best vertex by 2/3, so a hundred of them
            // alone leave about 2.5e-18 of the original size.
            if (variance < toler || ++contractions >= max_contractions) return best;
            worst = simplex_get_worst(fvals, nargs);
            ORVAprintf(" reflect %d best %d energy %f\n", iter, best, fvals[best]);
            ORVAprintf(" reflect %d worst %d energy %f\n", iter, worst, fvals[worst]);
            if (kind.rigid)
                ORVAprintf(" reflect %f var %f toler\n", variance, toler);
            else
                ORVAprintf(" refelct %f var %f toler\n", variance, toler);
        }
        contractions = 0;
        if (++iter >= niter) return best;
    }
}

struct cartesian_context {
    selection sel;
    energy_routine* potent;
    int inpotent;
};

float cartesian_evaluate(float* point, int relax, void* context) {
    auto* c = static_cast<cartesian_context*>(context);
    place(point, c->sel);
    // The harmonic bond and angle terms relax every trial geometry, whatever
    // the term table holds.
    energy_routine relax_v[relax_n] = {v_bond, v_angle};
    force_routine relax_f[relax_n] = {f_bond, f_angle};
    // With toler 0 the descent ends early only if the largest squared force is not above zero;
    // otherwise it uses all relax steps.
    steep(relax_v, relax_f, relax_n, relax, 0.0);
    take(point, c->sel);
    return score(c->potent, c->inpotent, c->sel);
}

struct rigid_context {
    selection sel;
    energy_routine* potent;
    int inpotent;
};

// The relax count is ignored: a pose moves the selection as one body, so its internal bonds and
// angles keep their values.
float rigid_evaluate(float* point, int, void* context) {
    auto* c = static_cast<rigid_context*>(context);
    quarternion_rot_tran(point, c->sel.ap, c->sel.n);
    return score(c->potent, c->inpotent, c->sel);
}
}  // namespace

// n is the index of the last vertex, so n + 1 values are read, whereas simplex_get_var takes the
// count itself. Ties go to the lowest index, and 0 is returned when no value lies below 1e11.
int simplex_get_best(const float* fvals, int n) {
    float low = 1e11f;
    int best = 0;
    for (int i = 0; i <= n; i++)
        if (fvals[i] < low) {
            low = fvals[i];
            best = i;
        }
    return best;
}

int simplex_get_worst(const float* fvals, int n) {
    float high = -1e11f;
    int worst = 0;
    for (int i = 0; i <= n; i++)
        if (fvals[i] > high) {
            high = fvals[i];
            worst = i;
        }
    return worst;
}

// Mean square minus squared mean: energies 1 and 3 give 5 - 4 = 1. The sums are in double because
// the two terms nearly cancel once the vertices have similar energies. n must be positive.
float simplex_get_var(const float* fvals, int n) {
    double s = 0.0, s2 = 0.0;
    for (int i = 0; i < n; i++) {
        s += fvals[i];
        s2 += static_cast<double>(fvals[i]) * fvals[i];
    }
    s /= n;
    s2 /= n;
    return static_cast<float>(s2 - s * s);
}

void simplex_reflect(const float* polytope, int nargs, int worst, float factor, float* reflect) {
    for (int k = 0; k < nargs; k++) {
        float c = 0.0f;
        for (int j = 0; j <= nargs; j++)
            if (j != worst) c += polytope[static_cast<size_t>(j) * nargs + k];
        // The worst vertex was left out, so nargs of the nargs + 1 vertices make up the centroid.
        c /= nargs;
        reflect[k] = c + factor * (c - polytope[static_cast<size_t>(worst) * nargs + k]);
    }
}

void simplex_contract(float* polytope, int nargs, int best) {
    const float* b = polytope + static_cast<size_t>(best) * nargs;
    // the best vertex last, so that every other moves towards its old place
    for (int j = 0; j <= nargs; j++) {
        if (j == best) continue;
        float* v = polytope + static_cast<size_t>(j) * nargs;
        // A coordinate of 3 with the best vertex at 0 becomes 2.
        for (int k = 0; k < nargs; k++) v[k] = (2.0f * v[k] + b[k]) / 3.0f;
    }
    float* v = polytope + static_cast<size_t>(best) * nargs;
    // Gives the coordinate back, apart from rounding.
    for (int k = 0; k < nargs; k++) v[k] = (2.0f * v[k] + v[k]) / 3.0f;
}

// what[0..2] is a translation and what[3..6] a quaternion with its scalar part first. The
// quaternion is normalised in place, so the caller's vertex changes too, though not the rotation
// it describes. For example, a = d = 0.7071 and b = c = 0 turns the x axis onto y.
void quarternion_rot_tran(float* what, orvaATOM** who, int howmany) {
    const float norm = std::sqrt(what[3] * what[3] + what[4] * what[4] + what[5] * what[5] + what[6] * what[6]);
    // Leaves before the translation as well: the atoms keep their present positions.
    if (norm == 0.0f) return;
    for (int k = 3; k < 7; k++) what[k] /= norm;
    const float a = what[3], b = what[4], c = what[5], d = what[6];
    const float R[3][3] = {
        {a * a + b * b - c * c - d * d, 2.0f * (b * c - a * d), 2.0f * (b * d + a * c)},
        {2.0f * (a * d + b * c), a * a - b * b + c * c - d * d, 2.0f * (c * d - a * b)},
        {2.0f * (b * d - a * c), 2.0f * (c * d + a * b), a * a - b * b - c * c + d * d},
    };
    // The centre is the unweighted mean of the saved positions, not of the current ones, so
    // successive poses do not accumulate.
    float cx = 0.0f, cy = 0.0f, cz = 0.0f;
    for (int i = 0; i < howmany; i++) {
        cx += who[i]->gx;
        cy += who[i]->gy;
        cz += who[i]->gz;
    }
    if (howmany > 0) {
        cx /= howmany;
        cy /= howmany;
        cz /= howmany;
    }
    for (int i = 0; i < howmany; i++) {
        const float x = who[i]->gx - cx, y = who[i]->gy - cy, z = who[i]->gz - cz;
        who[i]->x = R[0][0] * x + R[0][1] * y + R[0][2] * z + cx + what[0];
        who[i]->y = R[1][0] * x + R[1][1] * y + R[1][2] * z + cy + what[1];
        who[i]->z = R[2][0] * x + R[2][1] * y + R[2][2] * z + cz + what[2];
    }
}

void simplex(double toler, int niter, double var, energy_routine* potent, int inpotent, int imin, int imax) {
    if (imin > imax) std::swap(imin, imax);
    const int n = count_selected(imin, imax);
    if (n == 0) return;
    // Storage grows with the square of the selection: 100 atoms give 300 coordinates and 301
    // vertices, 90300 floats.
    const int nargs = 3 * n;
    work_array<float> polytope, fvals, reflect;
    work_array<orvaATOM*> ap;
    if (!(polytope.resize(static_cast<size_t>(nargs + 1) * nargs) &&
          fvals.resize(static_cast<size_t>(nargs + 1)))) {
        ORVAfprintf(stderr, " cannot allocate memory in simplex \n");
        return;
    }
    if (!reflect.resize(static_cast<size_t>(nargs))) {
        ORVAfprintf(stderr, "reflect  cannot allocate memory in simplex \n");
        return;
    }
    if (!ap.resize(static_cast<size_t>(n))) {
        ORVAfprintf(stderr, " ap cannot allocate memory in simplex \n");
        return;
    }
    fill_selection(ap.data, imin, imax);
    cartesian_context context{{ap.data, n}, potent, inpotent};
    const float v = static_cast<float>(var);

    // Scatters from the saved positions, since evaluating the previous vertex has moved the atoms.
    // The evaluation then writes the relaxed geometry back into row, so the stored vertex is not
    // the raw random one.
    for (int j = 0; j <= nargs; j++) {
        float* row = &polytope[static_cast<size_t>(j) * nargs];
        for (int i = 0; i < n; i++) {
            orvaATOM* a = ap[i];
            a->x = a->gx + v * (2.0f * randf() - 1.0f);
            a->y = a->gy + v * (2.0f * randf() - 1.0f);
            a->z = a->gz + v * (2.0f * randf() - 1.0f);
            row[3 * i] = a->x;
            row[3 * i + 1] = a->y;
            row[3 * i + 2] = a->z;
        }
        fvals[j] = cartesian_evaluate(row, 5, &context);
    }

    const polytope_kind kind{cartesian_evaluate, &context, false};
    const int best = polytope_search(polytope.data, fvals.data, reflect.data, nargs, niter,
                                     static_cast<float>(toler), kind);
    ORVAprintf(" putting best %d into coordinates \n", best);
    // The atoms still hold the last geometry tried, which need not be the chosen vertex.
    place(&polytope[static_cast<size_t>(best) * nargs], context.sel);
}

void rigid(double toler, int niter, double var, energy_routine* potent, int inpotent, int imin, int imax) {
    if (imin > imax) std::swap(imin, imax);
    const int n = count_selected(imin, imax);
    if (n == 0) return;
    work_array<orvaATOM*> ap;
    if (!ap.resize(static_cast<size_t>(n))) {
        ORVAfprintf(stderr, " ap cannot allocate memory in simplex \n");
        return;
    }
    fill_selection(ap.data, imin, imax);
    rigid_context context{{ap.data, n}, potent, inpotent};
    // Three translations and four quaternion components, whatever the number of atoms, so the
    // arrays have a fixed size and need no allocation.
    constexpr int nargs = 7;
    float polytope[(nargs + 1) * nargs], fvals[nargs + 1], reflect[nargs];
    const float v = static_cast<float>(var);

    for (int j = 0; j <= nargs; j++) {
        float* row = &polytope[j * nargs];
        // If randf spans 0 to 1, var 0.1 gives shifts within 0.1 A and a scalar part near 10
        // beside other components within 0.1; normalised, that is a turn of at most about 0.02 rad
        // per axis.
        for (int k = 0; k < nargs; k++) row[k] = v * (2.0f * randf() - 1.0f);
        // a small var gives poses near the identity; var 0 leaves a zero
        // quaternion, a pose that moves nothing
        if (v != 0.0f) row[3] += 1.0f / v;
        fvals[j] = rigid_evaluate(row, 0, &context);
    }

    const polytope_kind kind{rigid_evaluate, &context, true};
    const int best = polytope_search(polytope, fvals, reflect, nargs, niter, static_cast<float>(toler), kind);
    ORVAprintf(" putting best %d into coordinates \n", best);
    // Rebuilds the pose from the saved positions, so the last trial leaves no trace in the result.
    quarternion_rot_tran(&polytope[best * nargs], ap.data, n);
}
