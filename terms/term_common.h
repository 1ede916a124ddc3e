// Pieces every bonded term family shares: the self-terminated record list,
// the trial position x + lambda*d, the active rule, the definer's report of an
// undefined atom and the exclusions that bonds and angles add.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/atoms.h"

// A point or displacement in three dimensions, single precision.
struct tvec {
    float x, y, z;
};
inline tvec operator-(tvec a, tvec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline tvec operator+(tvec a, tvec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline tvec operator*(float s, tvec a) { return {s * a.x, s * a.y, s * a.z}; }
inline float dot(tvec a, tvec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline tvec cross(tvec a, tvec b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The trial position of an atom: x + lambda*d. The atom is not moved.
inline tvec trial_position(const orvaATOM* a, float lambda) {
    return {a->x + lambda * a->dx, a->y + lambda * a->dy, a->z + lambda * a->dz};
}

// Adds g to the force of the atom.
inline void add_force(orvaATOM* a, tvec g) {
    a->fx += g.x;
    a->fy += g.y;
    a->fz += g.z;
}

// A bonded record counts for energies and forces when one of its atoms is active.
inline bool any_active(std::initializer_list<const orvaATOM*> atoms) {
    for (const orvaATOM* a : atoms)
        if (a->active) return true;
    return false;
}

// A record touches the serial range [ilow, ihigh] when one of its atoms lies in it.
inline bool touches_range(std::initializer_list<const orvaATOM*> atoms, int ilow, int ihigh) {
    for (const orvaATOM* a : atoms)
        if (a->serial >= ilow && a->serial <= ihigh) return true;
    return false;
}

// A family's records: a list in definition order whose last record points to
// itself. Each family keeps its list, and whatever else it remembers, in one
// record reached through one accessor.
//
// The long lists (bonds, angles) take their records from blocks of the list
// (`make`) rather than one allocation each: a record then costs its own size
// and no more, and the records of a list lie in memory in list order.
template <class R>
struct record_list {
    R* first = nullptr;
    R* last = nullptr;
    std::vector<std::unique_ptr<R[]>> blocks;
    std::size_t used = 0;  // records taken from the last block
    static constexpr std::size_t BLOCK = 4096;
    // A new zeroed record from the blocks; null without memory.
    R* make() {
        if (blocks.empty() || used == BLOCK) {
            R* b = new (std::nothrow) R[BLOCK]();
            if (!b) return nullptr;
            try {
                blocks.emplace_back(b);
            } catch (const std::bad_alloc&) {
                delete[] b;
                return nullptr;
            }
            used = 0;
        }
        return &blocks.back()[used++];
    }
};

// Appends a record to a list whose last record points to itself.
template <class R>
void list_append(R*& first, R*& last, R* record) {
    record->next = record;
    if (!first) first = record;
    if (last) last->next = record;
    last = record;
}

template <class R>
void list_append(record_list<R>& list, R* record) {
    list_append(list.first, list.last, record);
}

// Calls f on every record of the list, in list order.
template <class R, class F>
void for_each_record(R* first, F f) {
    for (R* r = first; r; r = r->next == r ? nullptr : r->next) f(*r);
}

// Frees every record of a list and empties it (tests start each run afresh).
template <class R>
void list_free(R*& first, R*& last) {
    R* r = first;
    while (r) {
        R* n = r->next == r ? nullptr : r->next;
        delete r;
        r = n;
    }
    first = last = nullptr;
}

template <class R>
void list_free(record_list<R>& list) {
    if (!list.blocks.empty()) {  // records of the blocks: they go with them
        list.blocks.clear();
        list.used = 0;
        list.first = list.last = nullptr;
        return;
    }
    list_free(list.first, list.last);
}

// The record of an unordered atom pair, for the families that keep one record
// per pair and update it in place: the lookup is one step instead of a walk
// of the list, so defining n pairs stays linear in n.
struct atom_pair {
    const orvaATOM* lo;
    const orvaATOM* hi;
    atom_pair(const orvaATOM* a, const orvaATOM* b)
        : lo(std::less<>()(a, b) ? a : b), hi(std::less<>()(a, b) ? b : a) {}
    bool operator==(const atom_pair& o) const { return lo == o.lo && hi == o.hi; }
};
struct atom_pair_hash {
    size_t operator()(const atom_pair& p) const {
        const auto a = reinterpret_cast<std::uintptr_t>(p.lo);
        const auto b = reinterpret_cast<std::uintptr_t>(p.hi);
        return std::hash<std::uintptr_t>()(a) ^ (std::hash<std::uintptr_t>()(b) * 0x9e3779b97f4a7c15ull);
    }
};
template <class R>
using pair_index = std::unordered_map<atom_pair, R*, atom_pair_hash>;

// The definer's report of a serial that names no atom: "undefined atom in "
// with the statement word, one " %d" per serial and a trailing blank, through
// aaerror. Returns 0, the definer's failure.
int report_undefined_atom(const char* word, std::initializer_list<int> serials);

// The weight of the homotopy terms: the variable lambda (0 when never set)
// clamped to [0, 1]; unrelated to the step length of the routines.
float homotopy_weight();

// Looks up every serial; on a missing one reports it and returns false.
bool find_atoms(const char* word, std::initializer_list<int> serials, std::initializer_list<orvaATOM**> into);

// Excludes a and b from each other's non-bonded interactions: b into a's
// list, then a into b's. A full list (NEXCLUDE entries) ends the run after its
// message, even when the partner is already listed.
void add_exclusion_pair(orvaATOM* a, orvaATOM* b);

// An angle word in degrees as radians: the word's value times pi/180, both
// and the product in single precision.
inline double word_radians(float degrees) { return static_cast<double>(degrees * 0.0174532924f); }
