// The tether list. Every routine evaluates at the trial positions
// p = x + lambda*d and walks the list once, in list order.
#include "terms/tether.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "host/host.h"
#include "terms/term_common.h"

namespace {
tether_list records;
}  // namespace

tether_list& tethers() { return records; }
// Bound to members of records, so they hold only while that object is changed in place, as
// tethers_reset does by assignment.
TETHER*& tether_first = records.first;
TETHER*& tether_last = records.last;

namespace {
// The trial position's displacement from the anchor.
inline tvec offset(const TETHER& t, float lambda) {
    return trial_position(t.atom1, lambda) - tvec{t.x, t.y, t.z};
}
}  // namespace

int tether(int p1, double fk, double x, double y, double z) {
    orvaATOM* a;
    if (!find_atoms("tether", {p1}, {&a})) return 0;
    TETHER* t = nullptr;
    const auto found = records.by_atom.find(a);
    if (found != records.by_atom.end()) {
        t = found->second;
    } else {
        // Made singly, not from the list's blocks, so list_free deletes record by record. The
        // unique_ptr owns it until the append, so a throwing emplace leaks nothing.
        std::unique_ptr<TETHER> fresh(new (std::nothrow) TETHER{});
        if (!fresh) return 0;
        fresh->atom1 = a;
        t = fresh.get();
        records.by_atom.emplace(a, t);
        list_append(records, fresh.release());
    }
    t->k = static_cast<float>(fk);
    t->x = static_cast<float>(x);
    t->y = static_cast<float>(y);
    t->z = static_cast<float>(z);
    return 1;
}

int alltether(double fk) {
    const int n = a_number();
    if (n < 1) return 0;
    // Every atom in list order, along the atoms' own links.
    for (orvaATOM* a : all_atoms()) {
        // One coordinate near zero is enough to skip: an atom at (0, 5, 5) gets no tether yet
        // still counts in the returned n.
        if (std::fabs(a->x) > 1e-8f && std::fabs(a->y) > 1e-8f && std::fabs(a->z) > 1e-8f)
            if (!tether(a->serial, fk, a->x, a->y, a->z)) return 0;
    }
    return n;
}

int v_tether(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](TETHER& t) {
        if (!t.atom1->active) return;
        const tvec e = offset(t, l);
        *V += t.k * dot(e, e);
    });
    return 1;
}

int f_tether(double lambda) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](TETHER& t) {
        if (!t.atom1->active) return;
        const tvec e = offset(t, l);
        // Minus the gradient of k e.e: k = 2 and e = (1, 2, 0) give energy 10 and force (-4, -8,
        // 0). Displacements shorter than about 0.003 add no force.
        if (dot(e, e) > 1e-5f) add_force(t.atom1, (-2.0f * t.k) * e);
    });
    return 1;
}

int a_tether(float* V, double lambda, int ilow, int ihigh, FILE* op) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](TETHER& t) {
        // Chosen by serial alone, so inactive atoms are printed and summed here although v_tether
        // passes over them.
        if (!touches_range({t.atom1}, ilow, ihigh)) return;
        const tvec e = offset(t, l);
        const float e2 = dot(e, e);
        const float energy = t.k * e2;
        *V += energy;
        ORVAfprintf(op, "Tether %d E %f error %f\n", t.atom1->serial, energy, std::sqrt(e2));
    });
    return 1;
}

void dump_tethers(FILE* where) {
    for_each_record(records.first, [&](TETHER& t) {
        ORVAfprintf(where, "tether %d %f %f %f %f ;\n", t.atom1->serial, t.k, t.x, t.y, t.z);
    });
}

void tethers_reset() {
    list_free(records);
    // Also empties by_atom, whose pointers refer to the records just freed; a later lookup could
    // otherwise return one.
    records = tether_list{};
}

int tether_statement(const char* const* word, const int* i, const float* f) {
    // "tether all 10" takes k from word 2; "tether 5 10 1 2 3" reads serial 5, k 10 and anchor (1,
    // 2, 3).
    return std::strcmp(word[1], "all") == 0 ? alltether(f[2]) : tether(i[1], f[2], f[3], f[4], f[5]);
}
