// The atom store: one list of atom records in creation order, the lookup by
// serial, the walks over the atoms, the whole-system vector
// helpers of the methods, the activity statements and the model writers.
#pragma once
#include <cstdio>
#include <vector>

// The near-pair (close) lists live with the Taylor terms (terms/taylor_skeleton.h).
constexpr int NCLOSE = 250;   // most partners in one atom's near-pair list
constexpr int NEXCLUDE = 32;  // entries of the exclusion list (entry 0 is the atom)

// One atom. Lengths in Angstrom, charges in electron units, masses in g/mol,
// velocities in Angstrom per 1e-10 s. All reals are single precision.
// The fields that every step of a minimiser or of dynamics reads or writes
// (position, force, velocity, charge, van der Waals factors, mass) fill the
// record's first 64 bytes, one cache line; records start on a line.
struct alignas(64) orvaATOM {
    float x, y, z, w;      // position; w is the fourth coordinate
    float fx, fy, fz, fw;  // force (minus the gradient), kcal/mol/A
    float vx, vy, vz, vw;  // velocity, also a work vector
    float q;               // charge
    float a;               // attraction coefficient: -ai*aj/r^6
    float b;               // repulsion coefficient: bi*bj/r^12
    float mass;
    float dx, dy, dz, dw;  // search direction: trial positions are x + lambda*d
    orvaATOM* next;        // next atom; the last atom points to itself
    int serial;            // the atom's number in statements; unique
    char active;           // 1 active, 0 held fixed
    char name[9];          // "residue.atom", at most 8 characters
    float gx, gy, gz, gw;  // previous force or another work vector
    int ix, iy, iz;        // screen projection (drawing window)
    float chi, jaa;        // electronegativity and hardness (charge equilibration)
    // The exclusion list: the indices (see `index`) of the atoms excluded from
    // the non-bonded terms, entries 0 .. dontuse - 1 (entry 0 is the atom
    // itself), and the kind of each, 0 from a bond or angle, 1 from tailor
    // exclude. It holds up to NEXCLUDE entries; room for `exroom` is there
    // (a_exclusion_room makes more), so most atoms, with a few exclusions,
    // carry no room for 32.
    int* excluded;
    char* exkind;
    int dontuse;
    int index;  // the atom's position in creation order, from 0
    unsigned char exroom;
    // Room for the first few exclusions in the record itself.
    int excluded_here[4];
    char exkind_here[4];
    // The atom's far-field expansion (see taylor_fields).
    struct taylor_fields& tf() const;
};

// The fields of the far-field expansion that the Taylor-style terms keep for
// each atom: the energy VP, the reference point p, the force dp at it and
// the second derivatives q, sign reversed. They are kept beside the records,
// in a table made when first asked for (runs that use no Taylor-style term
// never make it), and hold whichever such term rebuilt last. An atom's
// reference point starts (and starts again when `atom` defines the atom
// anew) far away, at 1e11.
struct taylor_fields {
    float VP;                                                // far-field energy at the reference point
    float px, py, pz, pw;                                    // reference point of the far-field expansion
    float dpx, dpy, dpz, dpw;                                // far-field force at the reference point
    float qxx, qxy, qxz, qyy, qyz, qzz, qxw, qyw, qzw, qww;  // far-field second derivatives, sign reversed
};
extern std::vector<taylor_fields> taylor_table;
// Makes the table hold every atom up to this index, and returns its entry.
// Not for threads: call taylor_fields_ready() before a threaded loop.
taylor_fields& taylor_grow(int index);
inline taylor_fields& orvaATOM::tf() const {
    return static_cast<std::size_t>(index) < taylor_table.size() ? taylor_table[static_cast<std::size_t>(index)]
                                                                 : taylor_grow(index);
}
// Makes the table hold every atom. false when the memory cannot be had.
bool taylor_fields_ready();

// Every atom record by its index, in creation order. Records are freed only
// by atoms_reset, which empties the table too, so its entries stay valid.
extern std::vector<orvaATOM*> atom_records;
// The atom with this index.
inline orvaATOM* a_at(int index) { return atom_records[index]; }
// Entry k of the atom's exclusion list, as an atom record.
inline orvaATOM* a_excluded(const orvaATOM* a, int k) { return a_at(a->excluded[k]); }

// Room for one more entry in the exclusion list of a (below NEXCLUDE
// entries). false when the memory cannot be had.
bool a_exclusion_room(orvaATOM* a);

// Creates the atom with this serial or redefines it. 1 done, 0 no memory.
int atom(double x, double y, double z, int serial, double q, double a, double b, double mass, const char* name);
// The number of atoms (cached; recounted after `atom` ran).
int a_number();
// The atom with this serial, or null.
orvaATOM* a_m_serial(int serial);
// The shared cursor: flag <= 0 returns the first atom, a positive flag the
// atom after the one returned last (null past the last atom). One cursor for
// everybody, so these walks cannot nest; new code walks with `all_atoms()`.
orvaATOM* a_next(int flag);

// A walk over the atoms in creation order from `head` up to `stop` (null: to
// the last atom, the one whose next is itself). Each walk keeps its own place,
// so walks nest, and the list splits into ranges that share no state, one per
// thread: for (orvaATOM* a : all_atoms()) { ... }.
struct atom_iterator {
    orvaATOM* at;  // null after the last atom
    orvaATOM* operator*() const { return at; }
    atom_iterator& operator++() {
        at = at->next == at ? nullptr : at->next;
        return *this;
    }
    bool operator==(const atom_iterator& o) const { return at == o.at; }
};
struct atom_range {
    orvaATOM* head;            // the first atom of the walk; null walks nothing
    orvaATOM* stop = nullptr;  // the atom after the walk; null: the walk ends after the last atom
    atom_iterator begin() const { return {head}; }
    atom_iterator end() const { return {stop}; }
    bool empty() const { return head == stop; }
};
// Every atom, in creation order.
atom_range all_atoms();

// The whole-system vector helpers: each walks every atom and returns 1, or 0
// when there are no atoms. Reals are narrowed to single precision first.
int a_f_zero();                             // f = 0 (four components)
int a_d_zero();                             // d = 0
int a_g_zero();                             // g = 0
int a_v_zero();                             // v = 0
int a_inc_d(double lambda);                 // x += lambda * d
int a_inc_v(double lambda);                 // x += lambda * v
int a_ftodx(double lambda, double lamold);  // d = lamold * d + lambda * f
int a_ftogx(double lambda, double lamold);  // g = lamold * g + lambda * f
int a_ftovx(double lambda, double lamold);  // v = lamold * v + lambda * f
float a_max_f();                            // largest fx^2+fy^2+fz^2+fw^2 (no root); -1 with no atoms
float a_max_d();                            // largest dx^2+dy^2+dz^2+dw^2; -1 with no atoms
float a_l2_f();                             // sum of fx^2+fy^2+fz^2+fw^2; 0 with no atoms
float a_pr_beta();                          // Polak-Ribiere factor (f.f - g.f) / g.g; 0 when g.g <= 1e-5
int a_inactive_f_zero();                    // f = 0 on every inactive atom

// The statements `active`, `inactive` and `nzinactive`: the atom i1 (i2 0)
// or every atom with a serial between i1 and i2 in either order;
// `inactivate_non_zero` passes over atoms with a coordinate exactly 0.
int activate(int i1, int i2);
int inactivate(int i1, int i2);
int inactivate_non_zero(int i1, int i2);

// Writers of the model (statements and PDB records).
void dump_atoms(FILE* where);
void dump_excludes(FILE* where);
void dump_velocity(FILE* where);
void dump_force(FILE* where);
void dump_pdb(FILE* where, int res_mod);
int a_readvelocity(int serial, double vx, double vy, double vz);

// Forgets every atom: the store as at program start.
void atoms_reset();
