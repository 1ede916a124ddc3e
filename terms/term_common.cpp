/*
 * Turns the serials of a bonded statement into atom pointers, reporting the whole set when a
 * lookup fails, enters exclusions on both atoms of a pair, and reads the clamped homotopy weight.
 */
#include "terms/term_common.h"

#include <cstdio>

#include "core/variable.h"
#include "host/host.h"

int report_undefined_atom(const char* word, std::initializer_list<int> serials) {
    char text[80];
    int n = std::snprintf(text, sizeof text, "undefined atom in %s", word);
    for (int s : serials) {
        // snprintf returns the length it wanted, so n can reach 80 or more after a long word;
        // stopping here keeps the size subtraction below from wrapping around.
        if (n < 0 || n >= static_cast<int>(sizeof text)) break;
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " %d", s);
    }
    if (n >= 0 && n < static_cast<int>(sizeof text))
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " ");
    aaerror(text);
    return 0;
}

bool find_atoms(const char* word, std::initializer_list<int> serials, std::initializer_list<orvaATOM**> into) {
    bool all = true;
    auto out = into.begin();
    for (int s : serials) {
        orvaATOM* a = a_m_serial(s);
        // The loop goes on after a miss, so every output is written, null for a missing atom; into
        // needs at least as many entries as serials.
        if (!a) all = false;
        **out++ = a;
    }
    if (!all) report_undefined_atom(word, serials);
    return all;
}

float homotopy_weight() {
    float hol = get_f_variable("lambda");
    if (hol < 0.0f) hol = 0.0f;
    if (hol > 1.0f) hol = 1.0f;
    return hol;
}

namespace {
void exclude_one(orvaATOM* a, orvaATOM* partner) {
    if (a->dontuse >= NEXCLUDE) {
        aaerror(" too many bonds to an atom increase NEXCLUDE in orva");
        ORVA_fatal_exit();
    }
    for (int k = 0; k < a->dontuse; k++)
        if (a->excluded[k] == partner->index) return;
    // Asked only after the duplicate scan, so a pair already listed needs no new room.
    if (!a_exclusion_room(a)) {
        aaerror(" cannot allocate memory for an exclusion list");
        ORVA_fatal_exit();
    }
    a->excluded[a->dontuse] = partner->index;  // its kind stays 0: not written by the exclusion dump
    a->dontuse++;
}
}  // namespace

void add_exclusion_pair(orvaATOM* a, orvaATOM* b) {
    exclude_one(a, b);
    exclude_one(b, a);
}
