// The planarity (hybrid) list and its term. Every routine evaluates at the
// trial positions p = x + lambda*d and walks the list once, in list order.
#include "terms/hybrid.h"

#include <cmath>
#include <memory>
#include <new>

#include "host/host.h"
#include "terms/term_common.h"

namespace {
hybrid_list records;
}  // namespace

hybrid_list& hybrids() { return records; }
HYBRID*& hybrid_first = records.first;
HYBRID*& hybrid_last = records.last;

namespace {
constexpr float normal_floor = 1e-16f;  // squared normals below it: no plane

// The signed height of atom 4 over the plane; false when the plane atoms are
// (nearly) on a line or coincide: the record is skipped.
bool height(const HYBRID& r, float lambda, float& h) {
    const tvec p1 = trial_position(r.atom1, lambda);
    const tvec n = cross(trial_position(r.atom2, lambda) - p1, trial_position(r.atom3, lambda) - p1);
    const float n2 = dot(n, n);
    if (n2 < normal_floor) return false;
    h = dot(n, trial_position(r.atom4, lambda) - p1) / std::sqrt(n2);
    return true;
}

inline float hybrid_energy(const HYBRID& r, float h) { return r.k * (h - r.offset) * (h - r.offset); }

// One third of the forces, with a the plane atom taken as the origin and b, c
// the others in cyclic order; false when the plane is degenerate.
bool pass(float k, float offset, float lambda, orvaATOM* a, orvaATOM* b, orvaATOM* c, orvaATOM* d) {
    const tvec pa = trial_position(a, lambda);
    const tvec u = trial_position(b, lambda) - pa;
    const tvec v = trial_position(c, lambda) - pa;
    const tvec w = trial_position(d, lambda) - pa;
    const tvec n = cross(u, v);
    const float n2 = dot(n, n);
    if (n2 < normal_floor) return false;
    const float s = std::sqrt(n2);
    const float nw = dot(n, w);
    const float h = nw / s;
    const float f = 2.0f * k * (offset - h) / 3.0f;
    // The height's gradient: n/s for d; for b and c the turn of the normal.
    const tvec fd = (f / s) * n;
    const float q = -nw * f / (s * s * s);
    const tvec fb = q * cross(v, n) + (f / s) * cross(v, w);
    const tvec fc = (f / s) * cross(w, u) - q * cross(u, n);
    add_force(d, fd);
    add_force(a, -1.0f * fd);
    add_force(b, fb);
    add_force(a, -1.0f * fb);
    add_force(c, fc);
    add_force(a, -1.0f * fc);
    return true;
}

void add_hybrid_forces(HYBRID& r, float lambda) {
    orvaATOM* const plane[3] = {r.atom1, r.atom2, r.atom3};
    for (int k = 0; k < 3; k++)
        if (!pass(r.k, r.offset, lambda, plane[k], plane[(k + 1) % 3], plane[(k + 2) % 3], r.atom4)) return;
    // The forces went to all four atoms; an inactive atom is held: its whole
    // force is cleared, also what earlier terms gave it.
    for (orvaATOM* a : {r.atom1, r.atom2, r.atom3, r.atom4})
        if (!a->active) a->fx = a->fy = a->fz = 0.0f;
}
}  // namespace

int hybrid(int p1, int p2, int p3, int p4, double fk, double off) {
    orvaATOM *a1, *a2, *a3, *a4;
    if (!find_atoms("hybrid", {p1, p2, p3, p4}, {&a1, &a2, &a3, &a4})) return 0;
    std::unique_ptr<HYBRID> r(new (std::nothrow) HYBRID{});
    if (!r) return 0;
    r->atom1 = a1;
    r->atom2 = a2;
    r->atom3 = a3;
    r->atom4 = a4;
    r->k = static_cast<float>(fk);
    r->offset = static_cast<float>(off);
    r->next = r.get();
    list_append(records, r.release());
    return 1;
}

int v_hybrid(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](HYBRID& r) {
        if (!any_active({r.atom1, r.atom2, r.atom3, r.atom4})) return;
        float h;
        if (height(r, l, h)) *V += hybrid_energy(r, h);
    });
    return 1;
}

int f_hybrid(double lambda) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](HYBRID& r) {
        if (any_active({r.atom1, r.atom2, r.atom3, r.atom4})) add_hybrid_forces(r, l);
    });
    return 1;
}

int a_hybrid(float* V, double lambda, int ilow, int ihigh, FILE* op) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](HYBRID& r) {
        if (!touches_range({r.atom1, r.atom2, r.atom3, r.atom4}, ilow, ihigh)) return;
        float h;
        if (!height(r, l, h)) return;
        const float e = hybrid_energy(r, h);
        *V += e;
        ORVAfprintf(op, "Hybrid %s %d %s %d %s %d %s %d E %f value %f error %f\n", r.atom1->name, r.atom1->serial,
                    r.atom2->name, r.atom2->serial, r.atom3->name, r.atom3->serial, r.atom4->name,
                    r.atom4->serial, e, h, h - r.offset);
    });
    return 1;
}

void dump_hybrids(FILE* where) {
    for_each_record(records.first, [&](HYBRID& r) {
        ORVAfprintf(where, "hybrid %d %d %d %d %f %f ;\n", r.atom1->serial, r.atom2->serial, r.atom3->serial,
                    r.atom4->serial, r.k, r.offset);
    });
}

void hybrids_reset() {
    list_free(records);
    records = hybrid_list{};
}

int hybrid_statement(const char* const*, const int* i, const float* f) {
    return hybrid(i[1], i[2], i[3], i[4], f[5], f[6]);
}
