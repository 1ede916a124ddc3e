// Named variables in one list, in creation order. A name is created the first
// time it is set; reading an unknown name gives 0 and creates nothing.
#include "core/variable.h"

#include <cstring>
#include <new>

#include "core/numeric.h"
#include "host/host.h"

namespace {
// Every variable, in creation order; the last one points to itself.
struct variable_list {
    VARIABLE* first = nullptr;
    VARIABLE* last = nullptr;
};
variable_list variables;
constexpr int NAMELEN = 7;  // significant characters of a name

// Adds at the end without looking for an existing name, so callers search first, as find_or_make
// does; a duplicate added here would be hidden behind the older entry.
VARIABLE* make_variable(const char* name) {
    VARIABLE* v = new (std::nothrow) VARIABLE{};
    if (!v) return nullptr;
    std::strncpy(v->name, name, NAMELEN);
    // strncpy writes no terminator when the name has 7 or more characters.
    v->name[NAMELEN] = '\0';
    // Pointing to itself marks the new end; the former last variable loses that mark when its next
    // is set below.
    v->next = v;
    if (!variables.first) variables.first = v;
    if (variables.last) variables.last->next = v;
    variables.last = v;
    return v;
}

VARIABLE* find_or_make(const char* name) {
    VARIABLE* v = match_variable(name);
    return v ? v : make_variable(name);
}
}  // namespace

VARIABLE* match_variable(const char* name) {
    // The self-link has to be turned into null, or the walk would circle on the last variable.
    // Names such as "distance1" and "distance2" both compare as "distanc" and share one variable.
    for (VARIABLE* v = variables.first; v; v = (v->next == v) ? nullptr : v->next)
        if (std::strncmp(v->name, name, NAMELEN) == 0) return v;
    return nullptr;
}

int set_f_variable(const char* name, double f) {
    VARIABLE* v = find_or_make(name);
    if (!v) return 0;
    v->type = 1;
    v->value.f = static_cast<float>(f);
    return 1;
}

int set_i_variable(const char* name, int f) {
    VARIABLE* v = find_or_make(name);
    if (!v) return 0;
    v->type = 0;
    v->value.i = f;
    return 1;
}

float get_f_variable(const char* name) {
    const VARIABLE* v = match_variable(name);
    if (!v) return 0.0f;
    // The type tells which union member was written last, so an int is read as an int and then
    // converted.
    return v->type == 1 ? v->value.f : static_cast<float>(v->value.i);
}

int get_i_variable(const char* name) {
    const VARIABLE* v = match_variable(name);
    if (!v) return 0;
    if (v->type == 0) return v->value.i;
    return trunc_to_int(v->value.f);
}

void dump_variable(FILE* where) {
    for (VARIABLE* v = variables.first; v; v = (v->next == v) ? nullptr : v->next) {
        if (v->type == 0)
            ORVAfprintf(where, "seti %s %d ;\n", v->name, v->value.i);
        else
            ORVAfprintf(where, "setf %s %f ;\n", v->name, v->value.f);
    }
}

void variables_reset() {
    VARIABLE* v = variables.first;
    while (v) {
        // The successor is read before the delete, since the link lies in the freed memory.
        VARIABLE* n = (v->next == v) ? nullptr : v->next;
        delete v;
        v = n;
    }
    // Both ends must be cleared, or make_variable would write through a dangling last pointer.
    variables = variable_list{};
}
