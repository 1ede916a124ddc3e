// The atom list (creation order, the last atom points to itself), its cached
// count, the lookup by serial, the walks over the list, the whole-system vector
// helpers and the activity statements.
#include "core/atoms.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {
// Serial -> record index, a table of open addressing holding index + 1 (0
// is empty); the serial is the record's own. Serials are unique, so a
// lookup's result does not depend on how it searches; a lookup is one step
// or a few, in any order.
struct serial_index {
    std::vector<std::uint32_t> slot;
    std::size_t used = 0;
    static std::size_t spot(int serial, std::size_t mask) {
        return (static_cast<std::uint32_t>(serial) * 2654435761u) & mask;
    }
    int find(int serial) const {
        if (slot.empty()) return -1;
        const std::size_t mask = slot.size() - 1;
        for (std::size_t k = spot(serial, mask);; k = (k + 1) & mask) {
            const std::uint32_t e = slot[k];
            if (e == 0) return -1;
            if (atom_records[e - 1]->serial == serial) return static_cast<int>(e - 1);
        }
    }
    // The record of this index, whose serial is set. false without memory.
    bool insert(int index) {
        if (4 * (used + 1) > 3 * slot.size()) {
            std::vector<std::uint32_t> old;
            try {
                old.assign(slot.size() ? slot.size() * 2 : 64, 0);
            } catch (const std::bad_alloc&) {
                return false;
            }
            old.swap(slot);
            used = 0;
            for (std::uint32_t e : old)
                if (e != 0) put(e);
        }
        put(static_cast<std::uint32_t>(index) + 1);
        return true;
    }
    void put(std::uint32_t e) {
        const std::size_t mask = slot.size() - 1;
        std::size_t k = spot(atom_records[e - 1]->serial, mask);
        while (slot[k] != 0) k = (k + 1) & mask;
        slot[k] = e;
        used++;
    }
};

// Storage that is handed out in pieces and given back only as a whole, at
// atoms_reset: the atom records, in blocks (so that a record never moves),
// and the exclusion lists, in pieces of room for 4, 8, 16 or 32 entries.
struct pool {
    struct block_free {
        void operator()(unsigned char* p) const { ::operator delete[](p, std::align_val_t(64)); }
    };
    std::vector<std::unique_ptr<unsigned char[], block_free>> blocks;
    unsigned char* at = nullptr;
    std::size_t left = 0;
    // n bytes, zeroed, aligned to `align` (at most 64); null without memory.
    void* take(std::size_t n, std::size_t align = 8) {
        const std::size_t skip = (align - reinterpret_cast<std::uintptr_t>(at) % align) % align;
        if (!at || skip + n > left) {
            const std::size_t size = n > 65536 ? n : 65536;
            unsigned char* b = new (std::align_val_t(64), std::nothrow) unsigned char[size]();
            if (!b) return nullptr;
            try {
                blocks.emplace_back(b);
            } catch (const std::bad_alloc&) {
                ::operator delete[](b, std::align_val_t(64));
                return nullptr;
            }
            at = b;
            left = size;
        } else {
            at += skip;
            left -= skip;
        }
        void* p = at;
        at += n;
        left -= n;
        return p;
    }
};
// The exclusions the record itself holds (excluded_here).
constexpr int FIRST_EXCLUSION_ROOM = 4;
static_assert(sizeof(orvaATOM::excluded_here) / sizeof(int) == FIRST_EXCLUSION_ROOM &&
              sizeof(orvaATOM::exkind_here) == FIRST_EXCLUSION_ROOM);
// The store's state: the list, its cached count, the serial range ever given,
// the cursor of a_next and the index by serial.
struct atom_store {
    orvaATOM* first = nullptr;
    orvaATOM* last = nullptr;
    int count = 0;  // the number of atoms when `stale` is clear
    int stale = 0;  // set by `atom`, cleared by the next count
    int highest = -1, lowest = -1;
    orvaATOM* cursor = nullptr;  // the atom a_next returned last
    serial_index index;
    pool records, exclusions;
};

atom_store& store() {
    static atom_store s;
    return s;
}

inline orvaATOM* after(orvaATOM* a) { return a->next == a ? nullptr : a->next; }

template <class F>
int for_all(F f) {
    if (!store().first) return 0;
    for (orvaATOM* a : all_atoms()) f(*a);
    return 1;
}
}  // namespace

std::vector<orvaATOM*> atom_records;
std::vector<taylor_fields> taylor_table;

namespace {
constexpr taylor_fields TAYLOR_START{0.0f, 1e11f, 1e11f, 1e11f, 1e11f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                     0.0f, 0.0f,  0.0f,  0.0f,  0.0f,  0.0f, 0.0f, 0.0f, 0.0f};
}  // namespace

taylor_fields& taylor_grow(int index) {
    const std::size_t want = std::max(static_cast<std::size_t>(index) + 1, atom_records.size());
    if (taylor_table.size() < want) taylor_table.resize(want, TAYLOR_START);
    return taylor_table[static_cast<std::size_t>(index)];
}

bool taylor_fields_ready() {
    if (taylor_table.size() >= atom_records.size()) return true;
    try {
        taylor_table.resize(atom_records.size(), TAYLOR_START);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

atom_range all_atoms() { return {store().first}; }

int atom(double x, double y, double z, int serial, double q, double a, double b, double mass, const char* name) {
    atom_store& S = store();
    orvaATOM* ap = nullptr;
    if (S.lowest <= serial && serial <= S.highest) ap = a_m_serial(serial);
    const bool fresh = ap == nullptr;
    if (fresh) {
        void* room = S.records.take(sizeof(orvaATOM), alignof(orvaATOM));
        if (!room) return 0;
        ap = new (room) orvaATOM{};
        ap->index = static_cast<int>(atom_records.size());
        ap->serial = serial;
        try {
            atom_records.push_back(ap);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        if (!S.index.insert(ap->index)) {
            atom_records.pop_back();
            return 0;
        }
        ap->excluded = ap->excluded_here;
        ap->exkind = ap->exkind_here;
        ap->exroom = FIRST_EXCLUSION_ROOM;
        ap->dontuse = 1;
        ap->excluded[0] = ap->index;
        ap->active = 1;
        ap->next = nullptr;
        if (!S.first) {
            S.first = S.last = ap;
            S.highest = S.lowest = serial;
        }
    }
    ap->x = static_cast<float>(x);
    ap->y = static_cast<float>(y);
    ap->z = static_cast<float>(z);
    ap->w = 0.0f;
    ap->fx = ap->fy = ap->fz = ap->fw = 0.0f;
    ap->dx = ap->dy = ap->dz = ap->dw = 0.0f;
    ap->vx = ap->vy = ap->vz = ap->vw = 0.0f;
    ap->jaa = ap->chi = -1.0f;
    if (static_cast<std::size_t>(ap->index) < taylor_table.size()) {
        taylor_fields& t = taylor_table[static_cast<std::size_t>(ap->index)];
        t.px = t.py = t.pz = t.pw = 1e11f;
    }
    ap->q = static_cast<float>(q);
    ap->a = static_cast<float>(a);
    ap->b = static_cast<float>(b);
    ap->serial = serial;
    ap->mass = static_cast<float>(mass);
    std::strncpy(ap->name, name ? name : "", 8);
    ap->name[8] = '\0';
    if (fresh) {
        ap->next = ap;
        if (S.last != ap) S.last->next = ap;
        S.last = ap;
    }
    S.stale = 1;
    if (serial > S.highest) S.highest = serial;
    if (serial < S.lowest) S.lowest = serial;
    return 1;
}

int a_number() {
    atom_store& S = store();
    if (!S.stale) return S.count;
    S.stale = 0;
    int n = 0;
    for (orvaATOM* a = S.first; a; a = after(a)) n++;
    S.count = n;
    return n;
}

orvaATOM* a_m_serial(int serial) {
    const int k = store().index.find(serial);
    return k < 0 ? nullptr : atom_records[static_cast<std::size_t>(k)];
}

bool a_exclusion_room(orvaATOM* a) {
    if (a->dontuse < a->exroom) return true;
    if (a->exroom >= NEXCLUDE) return false;
    const int room = a->exroom * 2 < NEXCLUDE ? a->exroom * 2 : NEXCLUDE;
    void* list = store().exclusions.take(static_cast<std::size_t>(room) * (sizeof(int) + 1));
    if (!list) return false;
    int* excluded = static_cast<int*>(list);
    char* kind = reinterpret_cast<char*>(excluded + room);
    std::memcpy(excluded, a->excluded, sizeof(int) * a->exroom);
    std::memcpy(kind, a->exkind, a->exroom);
    a->excluded = excluded;
    a->exkind = kind;
    a->exroom = static_cast<unsigned char>(room);
    return true;
}

orvaATOM* a_next(int flag) {
    atom_store& S = store();
    if (!S.first) return nullptr;
    if (flag <= 0) {
        S.cursor = S.first;
        return S.first;
    }
    if (!S.cursor) S.cursor = S.first;
    if (S.cursor->next == S.cursor) return nullptr;
    S.cursor = S.cursor->next;
    return S.cursor;
}

int a_f_zero() {
    return for_all([](orvaATOM& a) { a.fx = a.fy = a.fz = a.fw = 0.0f; });
}
int a_d_zero() {
    return for_all([](orvaATOM& a) { a.dx = a.dy = a.dz = a.dw = 0.0f; });
}
int a_g_zero() {
    return for_all([](orvaATOM& a) { a.gx = a.gy = a.gz = a.gw = 0.0f; });
}
int a_v_zero() {
    return for_all([](orvaATOM& a) { a.vx = a.vy = a.vz = a.vw = 0.0f; });
}

namespace {
// The four components of one of the atom's vectors.
struct quad {
    float orvaATOM::*x, orvaATOM::*y, orvaATOM::*z, orvaATOM::*w;
};
constexpr quad position{&orvaATOM::x, &orvaATOM::y, &orvaATOM::z, &orvaATOM::w};
constexpr quad force{&orvaATOM::fx, &orvaATOM::fy, &orvaATOM::fz, &orvaATOM::fw};
constexpr quad direction{&orvaATOM::dx, &orvaATOM::dy, &orvaATOM::dz, &orvaATOM::dw};
constexpr quad previous{&orvaATOM::gx, &orvaATOM::gy, &orvaATOM::gz, &orvaATOM::gw};
constexpr quad velocity{&orvaATOM::vx, &orvaATOM::vy, &orvaATOM::vz, &orvaATOM::vw};

// to = keep * to + scale * from, component by component, in single precision.
int combine(quad to, double keep, double scale, quad from) {
    const float o = static_cast<float>(keep), l = static_cast<float>(scale);
    return for_all([=](orvaATOM& a) {
        a.*to.x = o * (a.*to.x) + l * (a.*from.x);
        a.*to.y = o * (a.*to.y) + l * (a.*from.y);
        a.*to.z = o * (a.*to.z) + l * (a.*from.z);
        a.*to.w = o * (a.*to.w) + l * (a.*from.w);
    });
}
}  // namespace

int a_inc_d(double lambda) { return combine(position, 1.0, lambda, direction); }
int a_inc_v(double lambda) { return combine(position, 1.0, lambda, velocity); }
int a_ftodx(double lambda, double lamold) { return combine(direction, lamold, lambda, force); }
int a_ftogx(double lambda, double lamold) { return combine(previous, lamold, lambda, force); }
int a_ftovx(double lambda, double lamold) { return combine(velocity, lamold, lambda, force); }

float a_max_f() {
    float m = -1.0f;
    for_all([&m](orvaATOM& a) {
        const float s = a.fx * a.fx + a.fy * a.fy + a.fz * a.fz + a.fw * a.fw;
        if (s > m) m = s;
    });
    return m;
}

float a_max_d() {
    float m = -1.0f;
    for_all([&m](orvaATOM& a) {
        const float s = a.dx * a.dx + a.dy * a.dy + a.dz * a.dz + a.dw * a.dw;
        if (s > m) m = s;
    });
    return m;
}

float a_l2_f() {
    float s = 0.0f;
    for_all([&s](orvaATOM& a) { s += a.fx * a.fx + a.fy * a.fy + a.fz * a.fz + a.fw * a.fw; });
    return s;
}

// Polak-Ribiere factor (f.f - g.f) / g.g with f the force and g the previous
// force; 0 when g.g is 1e-5 or less.
float a_pr_beta() {
    float ff = 0.0f, gf = 0.0f, gg = 0.0f;
    for_all([&](orvaATOM& a) {
        ff += a.fx * a.fx + a.fy * a.fy + a.fz * a.fz + a.fw * a.fw;
        gf += a.gx * a.fx + a.gy * a.fy + a.gz * a.fz + a.gw * a.fw;
        gg += a.gx * a.gx + a.gy * a.gy + a.gz * a.gz + a.gw * a.gw;
    });
    if (gg > 1e-5f) return (ff - gf) / gg;
    return 0.0f;
}

int a_inactive_f_zero() {
    return for_all([](orvaATOM& a) {
        if (a.active == 0) a.fx = a.fy = a.fz = a.fw = 0.0f;
    });
}

namespace {
// Sets `active` of the atom i1 (i2 == 0) or of every atom with a serial
// between i1 and i2 in either order. `only_off_origin` keeps the flag of atoms
// that have any coordinate exactly 0.
void set_activity(int i1, int i2, char flag, bool only_off_origin) {
    if (i2 == 0) {
        if (orvaATOM* a = a_m_serial(i1)) a->active = flag;
        return;
    }
    const int lo = i1 < i2 ? i1 : i2, hi = i1 < i2 ? i2 : i1;
    for_all([=](orvaATOM& a) {
        if (a.serial < lo || a.serial > hi) return;
        if (only_off_origin && (a.x == 0.0f || a.y == 0.0f || a.z == 0.0f)) return;
        a.active = flag;
    });
}
}  // namespace

int activate(int i1, int i2) {
    set_activity(i1, i2, 1, false);
    return 1;
}

int inactivate(int i1, int i2) {
    set_activity(i1, i2, 0, false);
    return 1;
}

int inactivate_non_zero(int i1, int i2) {
    set_activity(i1, i2, 0, true);
    return 1;
}

void atoms_reset() {
    atom_store& S = store();
    S = atom_store{};
    atom_records.clear();
    taylor_table.clear();
    taylor_table.shrink_to_fit();
}
