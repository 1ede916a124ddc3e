// The Morse bond list. Every routine evaluates at the trial positions
// p = x + lambda*d and walks the list once, in list order.
#include "terms/morse.h"

#include <cmath>
#include <memory>
#include <new>

#include "host/host.h"
#include "terms/term_common.h"

namespace {
morse_list records;
}  // namespace

morse_list& morses() { return records; }
// Both references bind to fields of the one records object, so they stay valid when morse_reset
// assigns an empty list into it.
MORSE*& morse_first = records.first;
MORSE*& morse_last = records.last;

namespace {
inline tvec separation(const MORSE& m, float lambda) {
    return trial_position(m.atom2, lambda) - trial_position(m.atom1, lambda);
}
}  // namespace

int morse(int p1, int p2, double bl, double fk, double order) {
    orvaATOM *a1, *a2;
    if (!find_atoms("morse", {p1, p2}, {&a1, &a2})) return 0;
    // The unique_ptr owns the record until list_append takes it over; running out of memory
    // returns 0 without a message.
    std::unique_ptr<MORSE> m(new (std::nothrow) MORSE{});
    if (!m) return 0;
    m->atom1 = a1;
    m->atom2 = a2;
    m->length = static_cast<float>(bl);
    m->k = static_cast<float>(fk);
    m->order = static_cast<float>(order);
    list_append(records, m.release());
    return 1;
}

int v_morse(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](MORSE& m) {
        // A pair with no active atom adds nothing to the energy, and f_morse skips the same pairs.
        if (!any_active({m.atom1, m.atom2})) return;
        const tvec d = separation(m, l);
        const float r = std::sqrt(dot(d, d));
        // With order 2 and a stretch of 0.5, e = exp(-1) = 0.368 and the energy is 0.632^2 k,
        // about 0.40 k.
        const float e = std::exp(-m.order * (r - m.length));
        *V += m.k * (1.0f - e) * (1.0f - e);
    });
    return 1;
}

int f_morse(double lambda) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](MORSE& m) {
        if (!any_active({m.atom1, m.atom2})) return;
        const tvec d = separation(m, l);
        const float d2 = dot(d, d);
        // Up to a squared distance of 1e-5 the pair counts as r = 0, which avoids dividing by a
        // vanishing length.
        float r = 0.0f;
        tvec u{1.0f, 0.0f, 0.0f};  // coincident atoms are pushed apart along x
        if (d2 > 1e-5f) {
            r = std::sqrt(d2);
            u = (1.0f / r) * d;
        }
        const float e = std::exp(-m.order * (r - m.length));
        // The force on atom1 is +dE/dr along u, because r shrinks as atom1 moves towards atom2. A
        // stretched bond has e < 1, so for positive k and order g pulls the two together.
        const tvec g = (2.0f * m.k * m.order * e * (1.0f - e)) * u;  // dE/dr along the pair
        if (m.atom1->active) add_force(m.atom1, g);
        if (m.atom2->active) add_force(m.atom2, -1.0f * g);
    });
    return 1;
}

void dump_morse(FILE* where) {
    // The last record ends without the blank before the semicolon.
    for_each_record(records.first, [&](MORSE& m) {
        ORVAfprintf(where, m.next == &m ? "morse %d %d %f %f %f;\n" : "morse %d %d %f %f %f ;\n", m.atom1->serial,
                    m.atom2->serial, m.length, m.k, m.order);
    });
}

void morse_reset() {
    list_free(records);
    records = morse_list{};
}

int morse_statement(const char* const*, const int* i, const float* f) {
    // Both arrays are indexed by word position: "morse 5 9 1.5 80 2" gives i[1] = 5, i[2] = 9 and
    // f[3] = 1.5.
    return morse(i[1], i[2], f[3], f[4], f[5]);
}
