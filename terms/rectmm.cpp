// Cell multipole far field.
//
// Moments of a cell, about its centre c, X = p - c for each of its atoms:
//   m_abc = s / (a! b! c!) * sum q X^a Y^b Z^c,   s = C / 2,
// so that a charge q_A at distance vector R = c - p_A from the centre has
//   U/2 = q_A sum_abc m_abc d^(a+b+c) (1/R) / dR_x^a dR_y^b dR_z^c,
// half the Coulomb energy of A with the cell: every atom meets every far cell,
// so the far pairs are counted once over all atoms. Dispersion and repulsion
// are not carried by the moments.
//
// The far-cell force and second derivatives written to the atom are those of
// the whole energy of A in the field of the cell (twice the half above), as
// the direct pairs write the whole pair force into both atoms: the
// expansion's first and second order then follow the total energy.
#include "terms/rectmm.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "core/variable.h"
#include "host/host.h"
#include "terms/nonbon_pair.h"
#include "terms/taylor_skeleton.h"

namespace {
struct mm_atom {
    orvaATOM* who;
    int next;
    int which;
};

struct mm_node {
    float xc, yc, zc;
    float sqp, sa, xa, ya, za;
    float q100, q010, q001, q200, q020, q002, q110, q101, q011;
    float q300, q030, q003, q210, q201, q120, q021, q102, q012, q111;
    int first, last, innode;
};

struct grid_shape {
    int nx, ny, nz, n;
};

// A grid holds at most this many cells per atom (one atom at least). A finer
// grid is mostly empty cells: it buys no accuracy, and its memory and its
// atoms-times-cells evaluation grow with the cube of extent over side, so a
// tiny side over a wide model would take the machine. Such a grid is treated
// as one that cannot be allocated, which doubles the side and tries again.
constexpr double cells_per_atom = 128.0;

// The cell counts for side `box`; false when they cannot be represented or
// pass `max_cells`.
bool shape_for(float box, const float* lo, const float* hi, double max_cells, grid_shape& g) {
    double count[3];
    for (int k = 0; k < 3; k++) {
        // The extent over the side in single precision, the 1 added in
        // double, so that an atom at the largest coordinate is in the last
        // cell (in single precision an extent a hair below the side would
        // round up to two cells, the second one empty).
        const double c = std::trunc(static_cast<double>((hi[k] - lo[k]) / box) + 1.0);
        if (!(c >= 1.0) || c > 2147483647.0) return false;
        count[k] = c;
    }
    const double n = count[0] * count[1] * count[2];
    if (n > max_cells || n > 2147483647.0 || n * sizeof(mm_node) > static_cast<double>(SIZE_MAX)) return false;
    g = {static_cast<int>(count[0]), static_cast<int>(count[1]), static_cast<int>(count[2]), static_cast<int>(n)};
    return true;
}

inline int cell_coordinate(float p, float lo, float box, int count) {
    int c = static_cast<int>(std::trunc((p - lo) / box));
    if (c < 0) c = 0;
    if (c >= count) c = count - 1;  // rounding at the largest coordinate
    return c;
}

bool is_excluded(const orvaATOM* a, const orvaATOM* b) {
    for (int k = 0; k < a->dontuse && k < NEXCLUDE; k++)
        if (a->excluded[k] == b) return true;
    return false;
}

// The settings of one rebuild.
struct mm_settings {
    float mmbox;  // cell side as read
    float mxcut;  // close-list radius
    float C;      // Coulomb factor
};

mm_settings read_settings() {
    mm_settings s{};
    s.mmbox = get_f_variable("mmbox");
    s.mxcut = get_f_variable("mxcut");
    if (s.mxcut < 0.0f) s.mxcut = 5.0f;
    float dielectric = get_f_variable("dielec");
    if (dielectric <= 0.0f) dielectric = 1.0f;
    s.C = coulomb_factor(dielectric);
    return s;
}

// Where the cells lie: the grid's lower corner, the cell side in use and the
// cell counts.
struct mm_grid {
    float lo[3];
    float box;
    grid_shape g;
};

int cell_of(const mm_grid& grid, float x, float y, float z) {
    const int ix = cell_coordinate(x, grid.lo[0], grid.box, grid.g.nx);
    const int iy = cell_coordinate(y, grid.lo[1], grid.box, grid.g.ny);
    const int iz = cell_coordinate(z, grid.lo[2], grid.box, grid.g.nz);
    return (iz * grid.g.ny + iy) * grid.g.nx + ix;
}

// The trial positions x + l*d of the n atoms into px, py, pz, and their
// smallest and largest component on each axis into lo, hi.
void trial_positions(const orvaATOM* const* atoms, int n, float l, float* px, float* py, float* pz, float lo[3],
                     float hi[3]) {
    for (int c = 0; c < 3; c++) lo[c] = hi[c] = 0.0f;
    for (int k = 0; k < n; k++) {
        const orvaATOM* a = atoms[k];
        px[k] = a->x + l * a->dx;
        py[k] = a->y + l * a->dy;
        pz[k] = a->z + l * a->dz;
        const float p[3] = {px[k], py[k], pz[k]};
        for (int c = 0; c < 3; c++) {
            if (k == 0 || p[c] < lo[c]) lo[c] = p[c];
            if (k == 0 || p[c] > hi[c]) hi[c] = p[c];
        }
    }
}

// The grid over lo..hi with side `mmbox`, its cells allocated in `node`.
// When the cells cannot be had the side is doubled, written back to the
// variable, and tried once more. false when that fails too (reported).
bool make_grid(float mmbox, const float lo[3], const float hi[3], int n, mm_grid& grid,
               work_array<mm_node>& node) {
    const double max_cells = cells_per_atom * (n > 1 ? n : 1);
    grid = {{lo[0], lo[1], lo[2]}, mmbox, {}};
    if (!shape_for(grid.box, lo, hi, max_cells, grid.g) || !node.resize(static_cast<std::size_t>(grid.g.n))) {
        aaerror("cannot allocate node memory in mm_fv_update (doubling grid )\n");
        grid.box *= 2.0f;
        set_f_variable("mmbox", grid.box);
        if (!shape_for(grid.box, lo, hi, max_cells, grid.g) ||
            !node.resize(static_cast<std::size_t>(grid.g.n))) {
            aaerror("cannot allocate node memory in mm_fv_update (cannot do it)\n");
            return false;
        }
    }
    return true;
}

// Every cell empty, with its centre.
void clear_cells(const mm_grid& grid, mm_node* node) {
    const int nx = grid.g.nx, ny = grid.g.ny;
    for (int iz = 0; iz < grid.g.nz; iz++)
        for (int iy = 0; iy < ny; iy++)
            for (int ix = 0; ix < nx; ix++) {
                mm_node& c = node[static_cast<std::size_t>((iz * ny + iy) * nx + ix)];
                c = mm_node{};
                c.xc = grid.lo[0] + (ix + 0.5f) * grid.box;
                c.yc = grid.lo[1] + (iy + 0.5f) * grid.box;
                c.zc = grid.lo[2] + (iz + 0.5f) * grid.box;
                c.first = c.last = -1;
                c.innode = 0;
            }
}

// The cell of each atom into mat[k].which, and the atoms of every cell
// chained in atom-list order. Appending each atom to its cell in one pass
// gives the same chains as collecting the cells one by one.
void chain_atoms(const mm_grid& grid, const float* px, const float* py, const float* pz, int n, mm_atom* mat,
                 mm_node* node) {
    for (int k = 0; k < n; k++) {
        mat[k].which = cell_of(grid, px[k], py[k], pz[k]);
        mat[k].next = -1;
    }
    for (int k = 0; k < n; k++) {
        mm_node& c = node[static_cast<std::size_t>(mat[k].which)];
        if (c.first < 0)
            c.first = k;
        else
            mat[c.last].next = k;
        c.last = k;
        c.innode++;
    }
}

// Moment pass: the sums over each cell's atoms, in chain order, about the
// cell's centre.
void sum_moments(const mm_atom* mat, const float* px, const float* py, const float* pz, mm_node* node,
                 int ncells) {
    for (int cell = 0; cell < ncells; cell++) {
        BE_NICE();
        mm_node& c = node[static_cast<std::size_t>(cell)];
        for (int k = c.first, left = c.innode; left > 0; k = mat[k].next, left--) {
            const orvaATOM* a = mat[k].who;
            const float X = px[k] - c.xc, Y = py[k] - c.yc, Z = pz[k] - c.zc;
            const float q = a->q;
            c.sqp += q;
            c.sa += a->a;
            c.xa += a->a * X; c.ya += a->a * Y; c.za += a->a * Z;
            c.q100 += q * X; c.q010 += q * Y; c.q001 += q * Z;
            c.q200 += q * X * X; c.q020 += q * Y * Y; c.q002 += q * Z * Z;
            c.q110 += q * X * Y; c.q101 += q * X * Z; c.q011 += q * Y * Z;
            c.q300 += q * X * X * X; c.q030 += q * Y * Y * Y; c.q003 += q * Z * Z * Z;
            c.q210 += q * X * X * Y; c.q201 += q * X * X * Z; c.q120 += q * X * Y * Y;
            c.q021 += q * Y * Y * Z; c.q102 += q * X * Z * Z; c.q012 += q * Y * Z * Z;
            c.q111 += q * X * Y * Z;
        }
    }
}

// Scaling pass: each moment times its Taylor coefficient and s = C/2.
void scale_moments(float C, mm_node* node, int ncells) {
    const float s = 0.5f * C, s2 = s / 2.0f, s6 = s / 6.0f;
    for (int cell = 0; cell < ncells; cell++) {
        mm_node& c = node[static_cast<std::size_t>(cell)];
        c.sqp *= s;
        c.q100 *= s; c.q010 *= s; c.q001 *= s;
        c.q200 *= s2; c.q020 *= s2; c.q002 *= s2;
        c.q110 *= s; c.q101 *= s; c.q011 *= s;
        c.q300 *= s6; c.q030 *= s6; c.q003 *= s6;
        c.q210 *= s2; c.q201 *= s2; c.q120 *= s2; c.q021 *= s2; c.q102 *= s2; c.q012 *= s2;
        c.q111 *= s;
        if (c.sa != 0.0f) {
            c.xa /= c.sa; c.ya /= c.sa; c.za /= c.sa;
        }
        c.xa += c.xc; c.ya += c.yc; c.za += c.zc;
        c.sa *= 0.5f;
    }
}

// Every atom's expansion point set to its trial position and its far field
// cleared.
void reset_fields(orvaATOM* const* atoms, const float* px, const float* py, const float* pz, int n) {
    for (int k = 0; k < n; k++) {
        orvaATOM* a = atoms[k];
        a->px = px[k]; a->py = py[k]; a->pz = pz[k];
        a->VP = 0.0f;
        a->dpx = a->dpy = a->dpz = 0.0f;
        a->qxx = a->qxy = a->qxz = a->qyy = a->qyz = a->qzz = 0.0f;
    }
}

// Whether `cell` is one of the 27 plain-integer offsets k0 + i + j nx +
// l nx ny, i, j, l in -1..1 (at the grid's faces these reach the far side).
bool is_near(int cell, int k0, int nx, int nxy) {
    for (int l3 = -1; l3 <= 1; l3++)
        for (int j3 = -1; j3 <= 1; j3++) {
            const long long d = static_cast<long long>(cell) - k0 - static_cast<long long>(j3) * nx -
                                static_cast<long long>(l3) * nxy;
            if (d >= -1 && d <= 1) return true;
        }
    return false;
}

// What a far cell adds to an atom's far field: the energy, and the whole
// force and second derivatives (to be subtracted) of the atom's energy in
// the cell's field.
struct far_terms {
    float VP, dpx, dpy, dpz;
    float qxx, qyy, qzz, qxy, qxz, qyz;
};

// The far cell c on a charge qa at (x, y, z), through the derivatives of
// 1/R to third order at R = centre - (x, y, z).
far_terms far_cell(const mm_node& c, float x, float y, float z, float qa) {
    const float X = c.xc - x, Y = c.yc - y, Z = c.zc - z;
    const float t = 1.0f / (X * X + Y * Y + Z * Z);
    const float T = std::sqrt(t);
    const float A1 = -t * T, B = -3.0f * t * A1, D = -5.0f * t * B;
    const float fx = A1 * X, fy = A1 * Y, fz = A1 * Z;
    const float fxx = B * X * X + A1, fyy = B * Y * Y + A1, fzz = B * Z * Z + A1;
    const float fxy = B * X * Y, fxz = B * X * Z, fyz = B * Y * Z;
    const float fxxx = D * X * X * X + 3.0f * B * X, fyyy = D * Y * Y * Y + 3.0f * B * Y,
                fzzz = D * Z * Z * Z + 3.0f * B * Z;
    const float fxxy = D * X * X * Y + B * Y, fxyy = D * X * Y * Y + B * X;
    const float fxxz = D * X * X * Z + B * Z, fxzz = D * X * Z * Z + B * X;
    const float fyyz = D * Y * Y * Z + B * Z, fyzz = D * Y * Z * Z + B * Y;
    const float fxyz = D * X * Y * Z;
    far_terms f;
    f.VP = qa * (c.sqp * T + c.q100 * fx + c.q010 * fy + c.q001 * fz + c.q200 * fxx + c.q020 * fyy +
                 c.q002 * fzz + c.q110 * fxy + c.q101 * fxz + c.q011 * fyz + c.q300 * fxxx + c.q030 * fyyy +
                 c.q003 * fzzz + c.q210 * fxxy + c.q120 * fxyy + c.q201 * fxxz + c.q102 * fxzz +
                 c.q021 * fyyz + c.q012 * fyzz + c.q111 * fxyz);
    // Whole force and second derivatives of the energy in the field: twice
    // the half carried by the moments.
    const float w = 2.0f * qa;
    f.dpx = w * (c.sqp * fx + c.q100 * fxx + c.q010 * fxy + c.q001 * fxz + c.q200 * fxxx + c.q110 * fxxy +
                 c.q020 * fxyy + c.q101 * fxxz + c.q002 * fxzz + c.q011 * fxyz);
    f.dpy = w * (c.sqp * fy + c.q010 * fyy + c.q100 * fxy + c.q001 * fyz + c.q020 * fyyy + c.q200 * fxxy +
                 c.q110 * fxyy + c.q011 * fyyz + c.q002 * fyzz + c.q101 * fxyz);
    f.dpz = w * (c.sqp * fz + c.q001 * fzz + c.q100 * fxz + c.q010 * fyz + c.q002 * fzzz + c.q200 * fxxz +
                 c.q101 * fxzz + c.q020 * fyyz + c.q011 * fyzz + c.q110 * fxyz);
    f.qxx = w * (c.sqp * fxx + c.q100 * fxxx + c.q010 * fxxy + c.q001 * fxxz);
    f.qyy = w * (c.sqp * fyy + c.q010 * fyyy + c.q100 * fxyy + c.q001 * fyyz);
    f.qzz = w * (c.sqp * fzz + c.q001 * fzzz + c.q100 * fxzz + c.q010 * fyzz);
    f.qxy = w * (c.sqp * fxy + c.q100 * fxxy + c.q010 * fxyy + c.q001 * fxyz);
    f.qxz = w * (c.sqp * fxz + c.q100 * fxxz + c.q001 * fxzz + c.q010 * fxyz);
    f.qyz = w * (c.sqp * fyz + c.q010 * fyyz + c.q001 * fyzz + c.q100 * fxyz);
    return f;
}

void add_far_terms(const far_terms& f, orvaATOM* a) {
    a->VP += f.VP;
    a->dpx += f.dpx;
    a->dpy += f.dpy;
    a->dpz += f.dpz;
    a->qxx -= f.qxx;
    a->qyy -= f.qyy;
    a->qzz -= f.qzz;
    a->qxy -= f.qxy;
    a->qxz -= f.qxz;
    a->qyz -= f.qyz;
}

// The pair a, b, a first, at pair vector (vx, vy, vz) = b - a and distance r,
// into the far fields of both (the energy into a's only). Two atoms at one
// place are taken 1 A apart with no force, as in the pair rebuild.
void direct_far_pair(float C, float vx, float vy, float vz, float r, orvaATOM* a, orvaATOM* b) {
    const float kk = 1.0f / (r == 0.0f ? 1.0f : r);
    const pair_parts e = pair_energy_parts(C, a->q, b->q, a->a, b->a, a->b, b->b, kk);
    a->VP += e.eq - e.e6 + e.e12;
    const float P = -(e.eq - 6.0f * e.e6 + 12.0f * e.e12) * kk;
    const float ux = vx * kk, uy = vy * kk, uz = vz * kk;
    a->dpx += P * ux; a->dpy += P * uy; a->dpz += P * uz;
    b->dpx -= P * ux; b->dpy -= P * uy; b->dpz -= P * uz;
    const float k2 = kk * kk;
    const float K3 = 3.0f * e.eq * k2, K6 = -48.0f * e.e6 * k2, K12 = 168.0f * e.e12 * k2;
    const float Ks = K3 + K6 + K12;
    const float u[3] = {ux, uy, uz};
    // The diagonal terms with the double constants 1/3, 1/8 and 1/14, taken
    // into the float fields in double.
    double dq[3];
    for (int c3 = 0; c3 < 3; c3++) {
        const double uu = u[c3] * u[c3];
        dq[c3] = K3 * (uu - 1.0 / 3) + K6 * (uu - 1.0 / 8) + K12 * (uu - 1.0 / 14);
    }
    for (orvaATOM* t : {a, b}) {
        t->qxx = static_cast<float>(t->qxx - dq[0]);
        t->qyy = static_cast<float>(t->qyy - dq[1]);
        t->qzz = static_cast<float>(t->qzz - dq[2]);
        t->qxy -= Ks * ux * uy; t->qxz -= Ks * ux * uz; t->qyz -= Ks * uy * uz;
    }
}

// The close lists as the evaluation makes them, atom by atom in list order
// (positions in list order, as the Taylor walks read them).
struct close_fill {
    work_array<int> first, index;
    int begin = 0;   // where the list of the atom in hand starts
    bool ok = true;  // false once the memory ran out
};

// The atoms of the near cell c that come after a (higher serial), in chain
// order: each goes to a's close list while it is within mxcut and the list
// has room, else it is a direct far pair. Excluded atoms are neither.
void near_cell(const mm_node& c, const mm_atom* mat, float mxcut, float C, orvaATOM* a, close_fill& fill) {
    BE_NICE();
    BE_NICE();
    BE_NICE();
    for (int k = c.first, left = c.innode; left > 0; k = mat[k].next, left--) {
        orvaATOM* b = mat[k].who;
        if (b->serial <= a->serial) continue;
        const float vx = b->px - a->px, vy = b->py - a->py, vz = b->pz - a->pz;
        const float r = std::sqrt(vx * vx + vy * vy + vz * vz);
        if (is_excluded(a, b)) continue;
        int count = static_cast<int>(fill.index.size) - fill.begin;
        if (!(r > mxcut) && count < NCLOSE) {
            if (!fill.index.push(k)) fill.ok = false;
            if (++count == NCLOSE) aaerror(" fv_update_nonbon> too many atoms increase NCLOSE or decrease mxcut");
            continue;
        }
        direct_far_pair(C, vx, vy, vz, r, a, b);
    }
}

// Evaluation for one atom: every cell that holds atoms, in index order, as
// a far cell or pair by pair when it is near the atom's own cell.
void evaluate_atom(const mm_grid& grid, const mm_node* node, const mm_atom* mat, const mm_settings& set,
                   orvaATOM* a, close_fill& fill) {
    const int k0 = cell_of(grid, a->px, a->py, a->pz);
    const int nxy = grid.g.nx * grid.g.ny;
    for (int cell = 0; cell < grid.g.n; cell++) {
        const mm_node& c = node[static_cast<std::size_t>(cell)];
        if (c.innode == 0) continue;
        if (is_near(cell, k0, grid.g.nx, nxy))
            near_cell(c, mat, set.mxcut, set.C, a, fill);
        else
            add_far_terms(far_cell(c, a->px, a->py, a->pz, a->q), a);
    }
}

// Evaluation pass, atom by atom in list order. An atom's direct far pairs
// also write into their later partners, so the atoms are taken in turn.
void evaluate_atoms(const mm_grid& grid, const mm_node* node, const mm_atom* mat, const mm_settings& set,
                    orvaATOM* const* atoms, const float* px, const float* py, const float* pz, int n,
                    close_fill& fill) {
    for (int A = 0; A < n; A++) {
        BE_NICE();
        orvaATOM* a = atoms[A];
        fill.first[A] = fill.begin = static_cast<int>(fill.index.size);
        evaluate_atom(grid, node, mat, set, a, fill);
        a->px = px[A]; a->py = py[A]; a->pz = pz[A];
    }
    fill.first[n] = static_cast<int>(fill.index.size);
}

// The per-atom work storage: the scratch floats, the atom table and the
// MMATOM records, the atoms in list order. false when the memory cannot be
// had (reported).
bool atom_tables(int n, work_array<float>& scratch, work_array<orvaATOM*>& ptr, work_array<mm_atom>& mat) {
    const std::size_t m = static_cast<std::size_t>(n);
    if (!scratch.resize(4 * m + 1) || !ptr.resize(m + 1) || !mat.resize(m + 1)) {
        aaerror("cannot allocate memory in mm_fv_update\n");
        return false;
    }
    int k = 0;
    for (orvaATOM* a = n > 0 ? a_next(0) : nullptr; a && k < n; a = a_next(1), k++) {
        ptr[k] = a;
        mat[k].who = a;
    }
    return true;
}
}  // namespace

int mm_fv_update_nonbon(double lambda) {
    const float l = static_cast<float>(lambda);
    const mm_settings set = read_settings();
    const int n = a_number();
    work_array<float> scratch;
    work_array<orvaATOM*> ptr;
    work_array<mm_atom> mat;
    close_fill fill;
    if (!atom_tables(n, scratch, ptr, mat)) return 0;
    if (!fill.first.resize(static_cast<std::size_t>(n) + 1)) {
        aaerror("cannot allocate memory in mm_fv_update\n");
        return 0;
    }
    BE_NICE();
    float* px = scratch.data;
    float* py = px + n;
    float* pz = py + n;
    float lo[3], hi[3];
    trial_positions(ptr.data, n, l, px, py, pz, lo, hi);
    mm_grid grid{};
    work_array<mm_node> node;
    if (!make_grid(set.mmbox, lo, hi, n, grid, node)) return 0;
    BE_NICE();
    BE_NICE();
    clear_cells(grid, node.data);
    BE_NICE();
    chain_atoms(grid, px, py, pz, n, mat.data, node.data);
    sum_moments(mat.data, px, py, pz, node.data, grid.g.n);
    BE_NICE();
    scale_moments(set.C, node.data, grid.g.n);
    reset_fields(ptr.data, px, py, pz, n);
    evaluate_atoms(grid, node.data, mat.data, set, ptr.data, px, py, pz, n, fill);
    close_lists_take(fill.first, fill.index, n);
    a_inactive_f_zero();
    if (!fill.ok) {
        aaerror("cannot allocate memory in mm_fv_update\n");
        return 0;
    }
    return 1;
}
