// The distance restraint list. Every routine evaluates at the trial positions
// p = x + lambda*d and walks the list once, in list order.
#include "terms/restrain.h"

#include <cmath>
#include <memory>
#include <new>

#include "host/host.h"
#include "terms/term_common.h"

namespace {
// Each record is reachable two ways, through the list that is walked and freed and through
// by_pair, so both must change together.
restrain_list records;
}  // namespace

restrain_list& restrains() { return records; }
// Bound to the member itself, so it follows every append and stays valid after a reset, which
// assigns into the same object.
RESTRAIN*& restrain_first = records.first;
RESTRAIN*& restrain_last = records.last;

namespace {
inline tvec separation(const RESTRAIN& r, float lambda) {
    return trial_position(r.atom2, lambda) - trial_position(r.atom1, lambda);
}

inline float energy(const RESTRAIN& r, float dist) {
    const float e = dist - r.length;
    return r.k * e * e;
}
}  // namespace

int restrain(int p1, int p2, double bl, double fk) {
    orvaATOM *a1, *a2;
    if (!find_atoms("restrain", {p1, p2}, {&a1, &a2})) return 0;
    // A repeated pair is rewritten in place and keeps its position in the list, hence its place in
    // the summation and dump order.
    const auto found = records.by_pair.find(atom_pair(a1, a2));
    if (found != records.by_pair.end()) {
        found->second->length = static_cast<float>(bl);
        found->second->k = static_cast<float>(fk);
        return 1;
    }
    std::unique_ptr<RESTRAIN> r(new (std::nothrow) RESTRAIN{});
    if (!r) return 0;
    r->atom1 = a1;
    r->atom2 = a2;
    r->length = static_cast<float>(bl);
    r->k = static_cast<float>(fk);
    // Indexed while r still owns the record: if emplace throws, the record is freed and the list
    // is untouched.
    records.by_pair.emplace(atom_pair(a1, a2), r.get());
    list_append(records, r.release());
    return 1;
}

// Adds to *V without clearing it, so the caller sets the starting value.
int v_restrain(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](RESTRAIN& r) {
        const tvec d = separation(r, l);
        *V += energy(r, std::sqrt(dot(d, d)));
    });
    return 1;
}

int f_restrain(double lambda) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](RESTRAIN& r) {
        const tvec d = separation(r, l);
        const float d2 = dot(d, d);
        float dist = 0.0f;
        tvec u{1.0f, 0.0f, 0.0f};  // coincident atoms are pushed apart along x
        // Below about 0.0032 A the distance counts as 0, which avoids dividing by it and leaves a
        // force of size 2 k length.
        if (d2 > 1e-5f) {
            dist = std::sqrt(d2);
            u = (1.0f / dist) * d;
        }
        // With k 10, length 2 and distance 3, g is 20 along u: atom1 is drawn towards atom2, and
        // atom2 gets the opposite.
        const tvec g = (2.0f * r.k * (dist - r.length)) * u;
        add_force(r.atom1, g);
        add_force(r.atom2, -1.0f * g);
    });
    return 1;
}

int a_restrain(float* V, double lambda, int ilow, int ihigh, FILE* op) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](RESTRAIN& r) {
        // A skipped record adds nothing to *V either, so the total covers just the printed
        // restraints.
        if (!touches_range({r.atom1, r.atom2}, ilow, ihigh)) return;
        const tvec d = separation(r, l);
        const float dist = std::sqrt(dot(d, d));
        const float e = energy(r, dist);
        *V += e;
        ORVAfprintf(op, "Restrain %d %d E %f value %f error %f\n", r.atom1->serial, r.atom2->serial, e, dist,
                    dist - r.length);
    });
    return 1;
}

void dump_restrains(FILE* where) {
    for_each_record(records.first, [&](RESTRAIN& r) {
        ORVAfprintf(where, "restrain %d %d %f %f ;\n", r.atom1->serial, r.atom2->serial, r.length, r.k);
    });
}

void restrains_reset() {
    list_free(records);
    // Also drops by_pair, whose pointers refer to the records just freed.
    records = restrain_list{};
}

int restrain_statement(const char* const*, const int* i, const float* f) {
    return restrain(i[1], i[2], f[3], f[4]);
}
