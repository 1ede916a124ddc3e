// The atom store: one list of atom records in creation order, the lookup by
// serial, the iterator every module walks with, the whole-system vector
// helpers of the methods, the activity statements and the model writers.
#pragma once
#include <cstdio>

constexpr int NCLOSE = 250;   // entries of the near-pair list
constexpr int NEXCLUDE = 32;  // entries of the exclusion list (entry 0 is the atom)

// One atom. Lengths in Angstrom, charges in electron units, masses in g/mol,
// velocities in Angstrom per 1e-10 s. All reals are single precision.
struct orvaATOM {
    float x, y, z, w;          // position; w is the fourth coordinate
    float fx, fy, fz, fw;      // force (minus the gradient), kcal/mol/A
    int ix, iy, iz;            // screen projection (drawing window)
    int serial;                // the atom's number in statements; unique
    float q;                   // charge
    float a;                   // attraction coefficient: -ai*aj/r^6
    float b;                   // repulsion coefficient: bi*bj/r^12
    float mass;
    orvaATOM* next;            // next atom; the last atom points to itself
    char active;               // 1 active, 0 held fixed
    char name[9];              // "residue.atom", at most 8 characters
    float chi, jaa;            // electronegativity and hardness (charge equilibration)
    float vx, vy, vz, vw;      // velocity, also a work vector
    float dx, dy, dz, dw;      // search direction: trial positions are x + lambda*d
    float gx, gy, gz, gw;      // previous force or another work vector
    float VP;                  // far-field energy at the reference point
    float px, py, pz, pw;      // reference point of the far-field expansion
    float dpx, dpy, dpz, dpw;  // far-field force at the reference point
    float qxx, qxy, qxz, qyy, qyz, qzz, qxw, qyw, qzw, qww;  // far-field second derivatives, sign reversed
    orvaATOM* close[NCLOSE];   // near-pair list, ended by a null entry
    orvaATOM* excluded[NEXCLUDE];  // atoms excluded from the non-bonded terms
    char exkind[NEXCLUDE];     // 0 from a bond or angle, 1 from tailor exclude
    int dontuse;               // entries of `excluded` in use
};

// Creates the atom with this serial or redefines it. 1 done, 0 no memory.
int atom(double x, double y, double z, int serial, double q, double a, double b,
         double mass, const char* name);
int a_number();
orvaATOM* a_m_serial(int serial);
orvaATOM* a_next(int flag);

int a_f_zero();
int a_d_zero();
int a_g_zero();
int a_v_zero();
int a_inc_d(double lambda);
int a_inc_v(double lambda);
int a_ftodx(double lambda, double lamold);
int a_ftogx(double lambda, double lamold);
int a_ftovx(double lambda, double lamold);
float a_max_f();
float a_max_d();
float a_l2_f();
float a_pr_beta();
int a_inactive_f_zero();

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
