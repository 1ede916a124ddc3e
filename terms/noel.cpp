// The NOE bound list and its two potential forms. Every routine evaluates at
// the trial positions p = x + lambda*d and walks the list once, in list order.
#include "terms/noel.h"

#include <cmath>
#include <memory>
#include <new>

#include "core/variable.h"
#include "host/host.h"
#include "terms/term_common.h"

namespace {
noel_list records;
}  // namespace

noel_list& noels() { return records; }
NOEL*& noel_first = records.first;
NOEL*& noel_last = records.last;

namespace {
// p2 - p1 at the trial positions.
inline tvec separation(const NOEL& n, float lambda) {
    return trial_position(n.atom2, lambda) - trial_position(n.atom1, lambda);
}

// The distance for the energies.
inline float distance(const NOEL& n, float lambda) {
    const tvec d = separation(n, lambda);
    return std::sqrt(dot(d, d));
}

// The distance and the unit vector from atom 1 to atom 2 for the forces;
// coincident atoms (|p2 - p1|^2 <= 1e-5) count as r = 0 along x.
inline void direction(const NOEL& n, float lambda, float& r, tvec& u) {
    const tvec d = separation(n, lambda);
    const float d2 = dot(d, d);
    r = 0.0f;
    u = {1.0f, 0.0f, 0.0f};
    if (d2 > 1e-5f) {
        r = std::sqrt(d2);
        u = (1.0f / r) * d;
    }
}

// f is added to atom 1 and taken from atom 2, each only when active.
inline void push(NOEL& n, tvec f) {
    if (n.atom1->active) add_force(n.atom1, f);
    if (n.atom2->active) add_force(n.atom2, -1.0f * f);
}

// The violated bound and its constant; false inside the window (bounds included).
inline bool violated(const NOEL& n, float r, float& bound, float& k) {
    if (r < n.d - n.dm) {
        bound = n.d - n.dm;
        k = n.km;
        return true;
    }
    if (r > n.d + n.dh) {
        bound = n.d + n.dh;
        k = n.kh;
        return true;
    }
    return false;
}

// The homotopy weight: the variable lambda as set, 0 when never set.
inline float homotopy_noel() { return get_f_variable("lambda"); }
}  // namespace

int noel(int p1, int p2, double d, double dm, double dh, double km, double kh) {
    orvaATOM* a1 = a_m_serial(p1);
    orvaATOM* a2 = a_m_serial(p2);
    if (!a1 || !a2) return 1;  // restraints on absent atoms are passed over in silence
    NOEL* n = nullptr;
    const auto found = records.by_pair.find(atom_pair(a1, a2));
    if (found != records.by_pair.end()) {
        n = found->second;
    } else {
        std::unique_ptr<NOEL> fresh(new (std::nothrow) NOEL{});
        if (!fresh) return 0;
        fresh->atom1 = a1;
        fresh->atom2 = a2;
        n = fresh.get();
        records.by_pair.emplace(atom_pair(a1, a2), n);
        list_append(records, fresh.release());
    }
    n->d = static_cast<float>(d);
    n->dm = static_cast<float>(dm);
    n->dh = static_cast<float>(dh);
    n->km = static_cast<float>(km);
    n->kh = static_cast<float>(kh);
    return 1;
}

int v_noel(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](NOEL& n) {
        if (!any_active({n.atom1, n.atom2})) return;
        const float r = distance(n, l);
        float b, k;
        if (violated(n, r, b, k)) *V += k * (r - b) * (r - b);
    });
    return 1;
}

int f_noel(double lambda) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](NOEL& n) {
        if (!any_active({n.atom1, n.atom2})) return;
        float r, b, k;
        tvec u;
        direction(n, l, r, u);
        if (violated(n, r, b, k)) push(n, (2.0f * k * (r - b)) * u);
    });
    return 1;
}

int v_ho_noel(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    const float hol = homotopy_noel();
    for_each_record(records.first, [&](NOEL& n) {
        if (!any_active({n.atom1, n.atom2})) return;
        const float r = distance(n, l);
        float b, k;
        if (!violated(n, r, b, k)) return;
        const float t = b * (1.0f - hol) + hol * r;
        *V += k * (r - t) * (r - t);
    });
    return 1;
}

int f_ho_noel(double lambda) {
    const float l = static_cast<float>(lambda);
    const float hol = homotopy_noel();
    for_each_record(records.first, [&](NOEL& n) {
        if (!any_active({n.atom1, n.atom2})) return;
        float r, b, k;
        tvec u;
        direction(n, l, r, u);
        if (!violated(n, r, b, k)) return;
        const float t = b * (1.0f - hol) + hol * r;
        push(n, (2.0f * k * (1.0f - hol) * (r - t)) * u);
    });
    return 1;
}

int a_noel(float* V, double lambda, int ilow, int ihigh, FILE* op) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](NOEL& n) {
        if (!touches_range({n.atom1, n.atom2}, ilow, ihigh)) return;
        const float r = distance(n, l);
        // Two separate tests: with an inverted window a distance beyond both
        // bounds is reported against the upper wall.
        float e = 0.0f;
        if (r < n.d - n.dm) e = n.km * (r - (n.d - n.dm)) * (r - (n.d - n.dm));
        if (r > n.d + n.dh) e = n.kh * (r - (n.d + n.dh)) * (r - (n.d + n.dh));
        *V += e;
        ORVAfprintf(op, "NOEl %s %d %s %d E %f value %f error %f\n", n.atom1->name, n.atom1->serial,
                    n.atom2->name, n.atom2->serial, e, r, r - n.d);
    });
    return 1;
}

void dump_noels(FILE* where) {
    // Only the last record has the blank before the semicolon.
    for_each_record(records.first, [&](NOEL& n) {
        ORVAfprintf(where, n.next == &n ? "noel %d %d %f %f %f %f %f ;\n" : "noel %d %d %f %f %f %f %f;\n",
                    n.atom1->serial, n.atom2->serial, n.d, n.dm, n.dh, n.km, n.kh);
    });
}

void gsdg_noel(orvaATOM* ap) {
    for_each_record(records.first, [&](NOEL& n) {
        if (n.atom1 == ap) {
            n.atom2->vx = n.d * n.d;
            n.atom2->vy = n.km;
        }
        if (n.atom2 == ap) {
            n.atom1->vx = n.d * n.d;
            n.atom1->vy = n.km;
        }
    });
}

void noels_reset() {
    list_free(records);
    records = noel_list{};
}

int noel_statement(const char* const*, const int* i, const float* f) {
    return noel(i[1], i[2], f[3], f[4], f[5], f[6], f[7]);
}
