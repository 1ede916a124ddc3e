// The bond list and its three potential forms. Every routine evaluates at the
// trial positions p = x + lambda*d and walks the list once, in list order.
#include "terms/bonds.h"

#include <cmath>
#include <memory>
#include <new>

#include "host/host.h"
#include "terms/bonded_threads.h"
#include "terms/term_common.h"

namespace {
bond_list records;
// The records in the list, and a count of the list's changes (definitions and
// resets; it only grows) that tells the threaded passes when to rebuild.
std::size_t record_count = 0;
std::uint64_t list_changes = 1;
record_threads<BOND, 2> threaded;
}  // namespace

bond_list& bonds() { return records; }
std::uint64_t bond_changes() { return list_changes; }
BOND*& bond_first = records.first;
BOND*& bond_last = records.last;

namespace {
// p2 - p1 at the trial positions.
inline tvec separation(const BOND& b, float lambda) {
    return trial_position(b.atom2, lambda) - trial_position(b.atom1, lambda);
}

// The unit vector from atom 1 to atom 2 and the distance; below the floor on
// the squared distance the atoms count as coincident: r = 0, u = (1, 0, 0).
inline void direction(tvec d, float floor2, tvec& u, float& r) {
    const float r2 = dot(d, d);
    // Avoids dividing by zero. The force stays finite and still separates the atoms: with r = 0,
    // length 1.5 and k 300, f_bond gets g = -900 along x, which pushes atom 1 towards -x and atom
    // 2 towards +x.
    if (r2 <= floor2) {
        r = 0.0f;
        u = {1.0f, 0.0f, 0.0f};
        return;
    }
    r = std::sqrt(r2);
    u = (1.0f / r) * d;
}

// g (the force on atom 1 for a bond whose energy falls as the atoms close) is
// added to atom 1 and taken from atom 2, each only when active.
inline void pull(BOND& b, tvec g) {
    if (b.atom1->active) add_force(b.atom1, g);
    if (b.atom2->active) add_force(b.atom2, -1.0f * g);
}

// There is no factor 1/2, so the slope is 2 k dr: k = 300 and dr = 0.1 give an energy of 3 and a
// force of 60.
inline float harmonic_energy(const BOND& b, float r) {
    const float dr = r - b.length;
    return b.k * dr * dr;
}

inline float mm_energy(const BOND& b, float r) {
    const float dr = r - b.length;
    return static_cast<float>(b.k * dr * dr * (1.0 - 2.55 * dr + 1.4875 * dr * dr));
}

bool use_threads() {
    return use_record_threads(threaded, records.first, record_count, list_changes,
                              [](BOND& b, int s) { return s == 0 ? b.atom1 : b.atom2; });
}

// The energy routine of one form: energy(record, e) sets the record's energy
// and returns true, or returns false for a record that counts nothing.
template <class E>
int sum_energy(float* V, E energy) {
    if (use_threads()) {
        sum_record_energies(threaded, V, energy);
        return 1;
    }
    for_each_record(records.first, [&](BOND& b) {
        float e;
        if (energy(b, e)) *V += e;
    });
    return 1;
}

// The force routine of one form: force(record, g) sets g, the force on atom 1
// (atom 2 takes -g), and returns true, or returns false for a record that adds nothing.
template <class G>
int add_forces(G force) {
    if (use_threads()) {
        add_record_forces(threaded, [&](BOND& b, tvec* p) {
            tvec g;
            if (!force(b, g)) return false;
            p[0] = g;
            p[1] = -1.0f * g;
            return true;
        });
        return 1;
    }
    for_each_record(records.first, [&](BOND& b) {
        tvec g;
        if (force(b, g)) pull(b, g);
    });
    return 1;
}
}  // namespace

int bond(int p1, int p2, double bl, double fk) {
    orvaATOM *a1, *a2;
    if (!find_atoms("bond", {p1, p2}, {&a1, &a2})) return 0;
    BOND* b = records.make();
    if (!b) return 0;
    b->atom1 = a1;
    b->atom2 = a2;
    b->length = static_cast<float>(bl);
    b->k = static_cast<float>(fk);
    b->dlength = b->dk = 0.0f;
    b->ndiff = 0;
    b->next = b;
    add_exclusion_pair(a1, a2);
    list_append(records, b);
    record_count++;
    list_changes++;
    return 1;
}

int v_bond(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    return sum_energy(V, [l](const BOND& b, float& e) {
        if (!any_active({b.atom1, b.atom2})) return false;
        const tvec d = separation(b, l);
        e = harmonic_energy(b, std::sqrt(dot(d, d)));
        return true;
    });
}

int f_bond(double lambda) {
    const float l = static_cast<float>(lambda);
    return add_forces([l](const BOND& b, tvec& g) {
        if (!any_active({b.atom1, b.atom2})) return false;
        tvec u;
        float r;
        direction(separation(b, l), 1e-15f, u, r);
        g = (2.0f * b.k * (r - b.length)) * u;
        return true;
    });
}

int v_mmbond(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    return sum_energy(V, [l](const BOND& b, float& e) {
        if (!any_active({b.atom1, b.atom2})) return false;
        const tvec d = separation(b, l);
        e = mm_energy(b, std::sqrt(dot(d, d)));
        return true;
    });
}

int f_mmbond(double lambda) {
    const float l = static_cast<float>(lambda);
    return add_forces([l](const BOND& b, tvec& g) {
        if (!any_active({b.atom1, b.atom2})) return false;
        tvec u;
        float r;
        direction(separation(b, l), 1e-5f, u, r);
        const float dr = r - b.length;
        // dE/dr of the energy's polynomial: 2 - 3*2.55 dr + 4*1.4875 dr^2.
        const float s = static_cast<float>(b.k * dr * (2.0 - 7.65 * dr + 71.4 * dr * dr / 12.0));
        g = s * u;
        return true;
    });
}

int v_ho_bond(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    const float hol = homotopy_weight();
    return sum_energy(V, [l, hol](const BOND& b, float& e) {
        if (!any_active({b.atom1, b.atom2})) return false;
        const tvec d = separation(b, l);
        const float r = std::sqrt(dot(d, d));
        const float t = hol * r + (1.0f - hol) * b.length;
        e = b.k * (r - t) * (r - t);
        return true;
    });
}

int f_ho_bond(double lambda) {
    const float l = static_cast<float>(lambda);
    const float hol = homotopy_weight();
    return add_forces([l, hol](const BOND& b, tvec& g) {
        if (!any_active({b.atom1, b.atom2})) return false;
        tvec u;
        float r;
        direction(separation(b, l), 1e-15f, u, r);
        const float t = hol * r + (1.0f - hol) * b.length;
        g = (2.0f * b.k * (r - t) * (1.0f - hol)) * u;
        return true;
    });
}

int a_bond(float* V, double lambda, int ilow, int ihigh, FILE* op) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](BOND& b) {
        if (!any_active({b.atom1, b.atom2}) || !touches_range({b.atom1, b.atom2}, ilow, ihigh)) return;
        const tvec d = separation(b, l);
        const float r = std::sqrt(dot(d, d));
        const float e = harmonic_energy(b, r);
        *V += e;
        ORVAfprintf(op, "Bond %s %d %s %d E %f value %f error %f\n", b.atom1->name, b.atom1->serial,
                    b.atom2->name, b.atom2->serial, e, r, r - b.length);
    });
    return 1;
}

int a_mmbond(float* V, double lambda, int ilow, int ihigh, FILE* op) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](BOND& b) {
        if (!touches_range({b.atom1, b.atom2}, ilow, ihigh)) return;
        const tvec d = separation(b, l);
        const float r = std::sqrt(dot(d, d));
        const float e = mm_energy(b, r);
        *V += e;
        ORVAfprintf(op, "mmBond %s %d %s %d E %f value %f error %f\n", b.atom1->name, b.atom1->serial,
                    b.atom2->name, b.atom2->serial, e, r, r - b.length);
    });
    return 1;
}

void dump_bonds(FILE* where) {
    for_each_record(records.first, [&](BOND& b) {
        ORVAfprintf(where, "bond %d %d %f %f ;\n", b.atom1->serial, b.atom2->serial, b.length, b.k);
    });
}

void get_bond(orvaATOM* a1, orvaATOM** bonded, int mbond, int* inbond) {
    *inbond = 0;
    for (BOND* b = records.first; b && *inbond < mbond; b = b->next == b ? nullptr : b->next) {
        if (b->atom1 == a1)
            bonded[(*inbond)++] = b->atom2;
        else if (b->atom2 == a1)
            bonded[(*inbond)++] = b->atom1;
    }
}

BOND* get_bond_pointer(orvaATOM* a1, orvaATOM* a2) {
    for (BOND* b = records.first; b; b = b->next == b ? nullptr : b->next)
        if ((b->atom1 == a1 && b->atom2 == a2) || (b->atom1 == a2 && b->atom2 == a1)) return b;
    return nullptr;
}

float bond_length(orvaATOM* a1, orvaATOM* a2) {
    const BOND* b = get_bond_pointer(a1, a2);
    // No real length is negative, so -1 marks a missing bond; gsdg_angle relies on this to pass
    // over angles whose arms are not bonds.
    return b ? b->length : -1.0f;
}

int bond_next(int i, orvaATOM** ap1, orvaATOM** ap2) {
    // A walk that goes on before it was started starts at the head.
    if (i <= 0 || !records.cursor) records.cursor = records.first;
    if (!records.cursor) {
        *ap1 = nullptr;
        return 0;
    }
    *ap1 = records.cursor->atom1;
    *ap2 = records.cursor->atom2;
    if (records.cursor->next == records.cursor) return 0;
    records.cursor = records.cursor->next;
    return 1;
}

void gsdg_bond(orvaATOM* who) {
    for_each_record(records.first, [&](BOND& b) {
        if (b.atom1 == who) {
            b.atom2->vx = b.length * b.length;
            b.atom2->vy = b.k;
        }
        if (b.atom2 == who) {
            b.atom1->vx = b.length * b.length;
            b.atom1->vy = b.k;
        }
    });
}

void bonds_reset() {
    list_free(records);
    records = bond_list{};
    record_count = 0;
    list_changes++;
}

int bond_statement(const char* const*, const int* i, const float* f) { return bond(i[1], i[2], f[3], f[4]); }
