/*
 * Builds a list of torsion groups from serial numbers and searches their rotations for a low
 * non-bonded energy. Defining a group walks the bonds once and stores the atoms that turn, so a
 * search needs no bond lookups. A search works in the atoms' d vectors: tg_init copies x into d
 * and turns the groups to their base angles, tg_do_search steps them recursively and records the
 * best step counts, and tg_gen_con replays those counts and writes x. These three must run in that
 * order, because the counts are relative to the base positions that tg_init sets up.
 */
#include "methods/tgroup.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "core/variable.h"
#include "host/host.h"
#include "methods/tset.h"
#include "terms/bonds.h"
#include "terms/nonbon_pair.h"

namespace {
// Owns the TGROUP records through their next pointers; the atoms they point to are not owned and
// are never freed here.
tgroup_list groups;
}  // namespace

tgroup_list& tgroups() { return groups; }
// A reference to the head pointer itself, so assigning to tg_first changes the list.
TGROUP*& tg_first = groups.first;

namespace {
constexpr int MAXPARTNERS = 20;  // bonded partners looked at per atom

bool in_group(const TGROUP* g, const orvaATOM* a) {
    for (int k = 0; k < g->ingroup; k++)
        if (g->group[k] == a) return true;
    return false;
}

// Appends a member; more than the record holds ends the run.
void add_member(TGROUP* g, orvaATOM* a) {
    if (g->ingroup >= TGROUP_MEMBERS) {
        aaerror(" too many atoms in a tgroup - must exit\n");
        ORVA_fatal_exit();
    }
    g->group[g->ingroup++] = a;
}

// The atoms that turn with b3 about b1-b2: b3, the other partners of b2,
// then breadth-first everything bonded to them on that side.
void collect_members(TGROUP* g) {
    orvaATOM* bonded[MAXPARTNERS];
    int inbond;
    // The four defining atoms stop the walk: it never passes through context or b1 to the other
    // side, and b3 is already in as the first member.
    const auto fixed = [g](const orvaATOM* a) {
        return a == g->context || a == g->b1 || a == g->b2 || a == g->b3;
    };
    g->ingroup = 0;
    add_member(g, g->b3);
    get_bond(g->b2, bonded, MAXPARTNERS, &inbond);
    for (int k = 0; k < inbond; k++)
        if (!fixed(bonded[k]) && !in_group(g, bonded[k])) add_member(g, bonded[k]);
    int level_start = 0;
    while (level_start < g->ingroup) {
        // The end of the level is frozen while ingroup grows behind it. With b3 and two partners
        // of b2 the first level is 0 to 3; atoms found from it form the next level, and a level
        // that adds nothing ends the walk.
        const int level_end = g->ingroup;
        for (int m = level_start; m < level_end; m++) {
            get_bond(g->group[m], bonded, MAXPARTNERS, &inbond);
            for (int k = 0; k < inbond; k++)
                if (!fixed(bonded[k]) && !in_group(g, bonded[k])) add_member(g, bonded[k]);
        }
        level_start = level_end;
    }
}

// Turns the members' working positions d by `angle` radians about the line
// through b1.d along b1.d -> b2.d.
void rotate_members(TGROUP* g, float angle) {
    // The axis is read from d, not x, so it follows any earlier turn of another group that moved
    // b1 or b2. Neither atom is a member, so the axis stays put during the loop.
    const orvaATOM* b1 = g->b1;
    float nx = g->b2->dx - b1->dx, ny = g->b2->dy - b1->dy, nz = g->b2->dz - b1->dz;
    const float r = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (r < 1e-6f) {
        aaerror(" bad torsion radius in tg_apply \n");
        return;
    }
    nx /= r;
    ny /= r;
    nz /= r;
    const float c = std::cos(angle), s = std::sin(angle);
    for (int k = 0; k < g->ingroup; k++) {
        orvaATOM* a = g->group[k];
        const float px = a->dx - b1->dx, py = a->dy - b1->dy, pz = a->dz - b1->dz;
        // Rodrigues' formula: p c + n (n.p)(1 - c) + (n x p) s. With n along z, a quarter turn and
        // p = (1, 0, 0), c is 0 and s is 1, which gives (0, 1, 0).
        const float np = (nx * px + ny * py + nz * pz) * (1.0f - c);
        a->dx = b1->dx + px * c + nx * np + (ny * pz - nz * py) * s;
        a->dy = b1->dy + py * c + ny * np + (nz * px - nx * pz) * s;
        a->dz = b1->dz + pz * c + nz * np + (nx * py - ny * px) * s;
    }
}

void x_to_d(orvaATOM* a) {
    a->dx = a->x;
    a->dy = a->y;
    a->dz = a->z;
}

void members_d_to_x(TGROUP* g) {
    for (int k = 0; k < g->ingroup; k++) {
        orvaATOM* a = g->group[k];
        a->x = a->dx;
        a->y = a->dy;
        a->z = a->dz;
    }
}

// The dihedral context-b1-b2-b3 of the positions, measured as
// get_torsion_value does; false when a plane normal is (nearly) zero.
bool dihedral(const TGROUP* g, float& angle) {
    const orvaATOM *a1 = g->context, *a2 = g->b1, *a3 = g->b2, *a4 = g->b3;
    const float ux = a1->x - a2->x, uy = a1->y - a2->y, uz = a1->z - a2->z;
    const float wx = a3->x - a2->x, wy = a3->y - a2->y, wz = a3->z - a2->z;
    const float tx = a4->x - a3->x, ty = a4->y - a3->y, tz = a4->z - a3->z;
    const float c1x = uy * wz - uz * wy, c1y = uz * wx - ux * wz, c1z = ux * wy - uy * wx;
    const float c2x = ty * wz - tz * wy, c2y = tz * wx - tx * wz, c2z = tx * wy - ty * wx;
    // get_torsion_value returns 0 for collinear atoms, which looks like a real angle of 0; the
    // same limit is tested here first so that the caller can tell the two apart.
    if (c1x * c1x + c1y * c1y + c1z * c1z < 0.0001f) return false;
    if (c2x * c2x + c2y * c2y + c2z * c2z < 0.0001f) return false;
    angle = get_torsion_value(g->context, g->b1, g->b2, g->b3);
    return true;
}

bool searchable(const TGROUP* g) {
    if (!g || !g->b3->active) return false;
    for (int k = 0; k < g->ingroup; k++)
        if (!g->group[k]->active) return false;
    return true;
}
}  // namespace

int tgroup(int which, int context, int b1, int b2, int b3, double base, int ntry) {
    float fbase = static_cast<float>(base);
    if (ntry == 0) {
        fbase = 0.0f;
        ntry = 6;
    }
    if (which == 0) {
        aaerror("warning tg_group 0 will never be accessed\n");
        return 0;
    }
    TGROUP* g = groups.first;
    TGROUP* before = nullptr;
    // On a miss, before is left at the last record, so a new group is appended; on a hit it is the
    // predecessor needed for unlinking.
    while (g && g->which != which) {
        before = g;
        g = g->next;
    }
    if (!g) {
        g = new (std::nothrow) TGROUP{};
        if (!g) {
            aaerror(" cannot allocate memory for a tg_group\n");
            ORVA_fatal_exit();
        }
        if (before)
            before->next = g;
        else
            groups.first = g;
        g->next = nullptr;
    }
    // Deletion comes after the find-or-create step, so a negative serial with an unknown id just
    // links a fresh record and removes it again.
    if (context < 0 || b1 < 0 || b2 < 0 || b3 < 0) {
        if (before)
            before->next = g->next;
        else
            groups.first = g->next;
        delete g;
        return 1;
    }
    g->which = which;
    const int serial[4] = {context, b1, b2, b3};
    orvaATOM** slot[4] = {&g->context, &g->b1, &g->b2, &g->b3};
    // All four slots are stored before the check. A missing atom leaves the record listed with a
    // null slot, which match_tgroup and dump_tgroup use to pass over it.
    for (int k = 0; k < 4; k++) *slot[k] = a_m_serial(serial[k]);
    for (int k = 0; k < 4; k++) {
        if (!*slot[k]) {
            char text[128];
            std::snprintf(text, sizeof text, " tgroup %d  %d atom not defined cannot define tgroup ", which,
                          serial[k]);
            aaerror(text);
            return 1;
        }
    }
    g->base = static_cast<float>(fbase * 3.1415926589793 / 180.0);
    for (orvaATOM*& m : g->group) m = nullptr;
    // A negative count would try nothing; one try keeps the group at its base.
    g->ntry = ntry > TGROUP_MAXTRY ? TGROUP_MAXTRY : ntry < 1 ? 1 : ntry;
    collect_members(g);
    return 1;
}

TGROUP* match_tgroup(int i) {
    for (TGROUP* g = groups.first; g; g = g->next)
        if (g->which == i) return g->context && g->b1 && g->b2 && g->b3 ? g : nullptr;
    return nullptr;
}

void dump_tgroup(FILE* where) {
    for (TGROUP* g = groups.first; g; g = g->next) {
        if (!(g->context && g->b1 && g->b2 && g->b3)) continue;
        ORVAfprintf(where, " tgroup %d %d %d %d %d %f %d ;\n", g->which, g->context->serial, g->b1->serial,
                    g->b2->serial, g->b3->serial, static_cast<double>(g->base) * 180.0 / 3.141592653589793,
                    g->ntry);
    }
}

// Turns by num steps from where the members stand now, not from the base. With ntry 6 a step is 60
// degrees, so num 2 adds 120.
void tg_apply(TGROUP* tgp, int num) {
    const float step = static_cast<float>(6.283185307179586 / tgp->ntry);
    rotate_members(tgp, static_cast<float>(num) * step);
}

void tg_d_apply(TGROUP* tgp, double off) { rotate_members(tgp, static_cast<float>(off)); }

void tg_nonbon(float* V, TGROUP* tgp) {
    *V = 0.0f;
    if (!tgp) return;
    const float C = coulomb_factor(nonbon_dielectric());
    float cutoff = get_f_variable("cutoff");
    // A cutoff below 1 counts as no cutoff.
    if (cutoff < 1.0f) cutoff = 1e10f;
    float v = 0.0f;
    for (int m = 0; m < tgp->ingroup; m++) {
        const orvaATOM* a = tgp->group[m];
        for (orvaATOM* b : all_atoms()) {
            if (b == a) continue;
            bool excluded = false;
            // The excluded entries are compared with atom index values, not serials.
            for (int k = 0; k < a->dontuse; k++)
                if (a->excluded[k] == b->index) {
                    excluded = true;
                    break;
                }
            if (excluded) continue;
            const float dx = a->dx - b->dx, dy = a->dy - b->dy, dz = a->dz - b->dz;
            // The cutoff is a box, tested per axis: a pair offset by the full cutoff on all three
            // axes is kept, at about 1.73 times that distance.
            if (dx > cutoff || dx < -cutoff || dy > cutoff || dy < -cutoff || dz > cutoff || dz < -cutoff)
                continue;
            float r2 = dx * dx + dy * dy + dz * dz;
            // Pairs closer than 1 are scored as if at 1, which keeps 1 / r finite for overlapping
            // or coincident atoms.
            if (r2 < 1.0f) r2 = 1.0f;
            const float r = std::sqrt(r2);
            v += pair_energy(pair_energy_parts(C, a->q, b->q, a->a, b->a, a->b, b->b, 1.0f / r));
        }
    }
    *V = v;
}

void tg_init(TGROUP** gl, int* ngl, int deep) {
    // Missing groups and groups with an inactive atom leave the list.
    int n = 0;
    // Compacts in place; n never passes k, so no unread entry is overwritten. Step counts found
    // later index this shortened list, not the ids given to tsearch.
    for (int k = 0; k < deep; k++)
        if (searchable(gl[k])) gl[n++] = gl[k];
    *ngl = n;
    for (orvaATOM* a : all_atoms()) x_to_d(a);
    // Every group is turned to its base angle, the last listed first.
    for (int k = n - 1; k >= 0; k--) {
        TGROUP* g = gl[k];
        for (int m = 0; m < g->ingroup; m++) x_to_d(g->group[m]);
        x_to_d(g->context);
        x_to_d(g->b1);
        x_to_d(g->b2);
        x_to_d(g->b3);
        float now;
        // The dihedral is measured on x but the turn acts on d. A group whose dihedral is
        // undefined keeps its present angle as its start.
        if (dihedral(g, now)) tg_d_apply(g, g->base - now);
        // Written back at once, since the next group's dihedral is measured from x and may involve
        // atoms just moved.
        members_d_to_x(g);
    }
}

// Tries every step of group igl and, at each one, searches the groups after it. The work grows as
// the product of the ntry values: three groups of 6 need 6 + 36 + 216 = 258 energy evaluations.
void tg_do_search(float* V, TGROUP** gl, int* bl, int igl, int ngl) {
    if (igl >= ngl || igl >= TSEARCH_DEPTH) return;
    TGROUP* g = gl[igl];
    // The strict comparison below keeps the first of equal energies. If no try scores under this
    // start value, the counts stay 0 and the groups remain at their base.
    float best = 1.0e21f;
    int best_counts[TSEARCH_DEPTH] = {};
    for (int i = 0; i < g->ntry; i++) {
        BE_NICE();
        int deeper[TSEARCH_DEPTH] = {};
        float vdeep = 0.0f;
        tg_do_search(&vdeep, gl, deeper, igl + 1, ngl);
        // The deeper groups have made full turns and stand at their start.
        float v;
        tg_nonbon(&v, g);
        if (v < best) {
            best = v;
            for (int k = 0; k < TSEARCH_DEPTH; k++) best_counts[k] = deeper[k];
            best_counts[igl] = i;
        }
        // ntry steps add up to a full circle, so the group ends where it began, apart from
        // rounding. The enclosing level and tg_gen_con both rely on that.
        if (g->ntry > 1) tg_apply(g, 1);
    }
    // Entries below igl belong to the enclosing levels and are left alone.
    for (int k = igl; k < TSEARCH_DEPTH; k++) bl[k] = best_counts[k];
    *V = best;
}

void tg_gen_con(TGROUP** gl, int* bl, int ngl) {
    // Last group first, as in the search: an inner group turns while the outer ones are still at
    // base, and an outer turn then carries along whichever of those atoms it holds.
    for (int k = ngl - 1; k >= 0; k--) tg_apply(gl[k], bl[k]);
    for (int k = ngl - 1; k >= 0; k--) members_d_to_x(gl[k]);
}

int tsearch(int t1, int t2, int t3, int t4, int t5, int t6, int t7, int t8) {
    const int id[TSEARCH_DEPTH] = {t1, t2, t3, t4, t5, t6, t7, t8};
    int deep = 0;
    while (deep < TSEARCH_DEPTH && id[deep] > 0) deep++;
    if (deep == 0) return 1;
    TGROUP* gl[TSEARCH_DEPTH];
    for (int k = 0; k < deep; k++) gl[k] = match_tgroup(id[k]);
    int n = 0;
    // From here x already holds the base angles; the conformation before the call is not kept.
    tg_init(gl, &n, deep);
    int bl[TSEARCH_DEPTH] = {};
    float V = 0.0f;
    tg_do_search(&V, gl, bl, 0, n);
    tg_gen_con(gl, bl, n);
    return 1;
}

// Pointers obtained earlier from match_tgroup dangle after this.
void tgroup_reset() {
    while (groups.first) {
        TGROUP* g = groups.first;
        groups.first = g->next;
        delete g;
    }
}
