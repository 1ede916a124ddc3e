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

#ifdef _OPENMP
#include <omp.h>
#endif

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
        if (a->excluded[k] == b->index) return true;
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
        if (!shape_for(grid.box, lo, hi, max_cells, grid.g) || !node.resize(static_cast<std::size_t>(grid.g.n))) {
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
            c.xa += a->a * X;
            c.ya += a->a * Y;
            c.za += a->a * Z;
            c.q100 += q * X;
            c.q010 += q * Y;
            c.q001 += q * Z;
            c.q200 += q * X * X;
            c.q020 += q * Y * Y;
            c.q002 += q * Z * Z;
            c.q110 += q * X * Y;
            c.q101 += q * X * Z;
            c.q011 += q * Y * Z;
            c.q300 += q * X * X * X;
            c.q030 += q * Y * Y * Y;
            c.q003 += q * Z * Z * Z;
            c.q210 += q * X * X * Y;
            c.q201 += q * X * X * Z;
            c.q120 += q * X * Y * Y;
            c.q021 += q * Y * Y * Z;
            c.q102 += q * X * Z * Z;
            c.q012 += q * Y * Z * Z;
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
        c.q100 *= s;
        c.q010 *= s;
        c.q001 *= s;
        c.q200 *= s2;
        c.q020 *= s2;
        c.q002 *= s2;
        c.q110 *= s;
        c.q101 *= s;
        c.q011 *= s;
        c.q300 *= s6;
        c.q030 *= s6;
        c.q003 *= s6;
        c.q210 *= s2;
        c.q201 *= s2;
        c.q120 *= s2;
        c.q021 *= s2;
        c.q102 *= s2;
        c.q012 *= s2;
        c.q111 *= s;
        if (c.sa != 0.0f) {
            c.xa /= c.sa;
            c.ya /= c.sa;
            c.za /= c.sa;
        }
        c.xa += c.xc;
        c.ya += c.yc;
        c.za += c.zc;
        c.sa *= 0.5f;
    }
}

// Every atom's expansion point set to its trial position and its far field
// cleared.
void reset_fields(orvaATOM* const* atoms, const float* px, const float* py, const float* pz, int n) {
    for (int k = 0; k < n; k++) {
        orvaATOM* a = atoms[k];
        a->px = px[k];
        a->py = py[k];
        a->pz = pz[k];
        a->VP = 0.0f;
        a->dpx = a->dpy = a->dpz = 0.0f;
        a->qxx = a->qxy = a->qxz = a->qyy = a->qyz = a->qzz = 0.0f;
    }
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
                 c.q003 * fzzz + c.q210 * fxxy + c.q120 * fxyy + c.q201 * fxxz + c.q102 * fxzz + c.q021 * fyyz +
                 c.q012 * fyzz + c.q111 * fxyz);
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

// What the direct far pair a, b (a first) adds to the far fields: the
// energy (a's only), the force (into a, out of b) and the second
// derivatives (out of both). Two atoms at one place are taken 1 A apart
// with no force, as in the pair rebuild.
struct far_pair {
    float VP, px, py, pz;
    double dq[3];  // the diagonal, formed in double
    float qxy, qxz, qyz;
};

far_pair far_pair_terms(float C, const orvaATOM* a, const orvaATOM* b) {
    const float vx = b->px - a->px, vy = b->py - a->py, vz = b->pz - a->pz;
    const float r = std::sqrt(vx * vx + vy * vy + vz * vz);
    const float kk = 1.0f / (r == 0.0f ? 1.0f : r);
    const pair_parts e = pair_energy_parts(C, a->q, b->q, a->a, b->a, a->b, b->b, kk);
    far_pair t;
    t.VP = e.eq - e.e6 + e.e12;
    const float P = -(e.eq - 6.0f * e.e6 + 12.0f * e.e12) * kk;
    const float ux = vx * kk, uy = vy * kk, uz = vz * kk;
    t.px = P * ux;
    t.py = P * uy;
    t.pz = P * uz;
    const float k2 = kk * kk;
    const float K3 = 3.0f * e.eq * k2, K6 = -48.0f * e.e6 * k2, K12 = 168.0f * e.e12 * k2;
    const float Ks = K3 + K6 + K12;
    const float u[3] = {ux, uy, uz};
    // The diagonal terms with the double constants 1/3, 1/8 and 1/14, taken
    // into the float fields in double.
    for (int c3 = 0; c3 < 3; c3++) {
        const double uu = u[c3] * u[c3];
        t.dq[c3] = K3 * (uu - 1.0 / 3) + K6 * (uu - 1.0 / 8) + K12 * (uu - 1.0 / 14);
    }
    t.qxy = Ks * ux * uy;
    t.qxz = Ks * ux * uz;
    t.qyz = Ks * uy * uz;
    return t;
}

void subtract_second(const far_pair& t, orvaATOM* a) {
    a->qxx = static_cast<float>(a->qxx - t.dq[0]);
    a->qyy = static_cast<float>(a->qyy - t.dq[1]);
    a->qzz = static_cast<float>(a->qzz - t.dq[2]);
    a->qxy -= t.qxy;
    a->qxz -= t.qxz;
    a->qyz -= t.qyz;
}

// The pair into its first atom's far field.
void add_to_first(const far_pair& t, orvaATOM* a) {
    a->VP += t.VP;
    a->dpx += t.px;
    a->dpy += t.py;
    a->dpz += t.pz;
    subtract_second(t, a);
}

// The pair into its second atom's far field.
void add_to_second(const far_pair& t, orvaATOM* b) {
    b->dpx -= t.px;
    b->dpy -= t.py;
    b->dpz -= t.pz;
    subtract_second(t, b);
}

// The atoms of the near cell c that come after a (higher serial), in chain
// order: each goes to a's close list, handed to close(k) by its index (its
// position in list order), while it is within mxcut and the list has room
// (`count` entries so far), else it is a direct far pair, handed to
// direct(k). Excluded atoms are neither.
template <class Close, class Direct>
void near_cell(const mm_node& c, const mm_atom* mat, float mxcut, orvaATOM* a, int& count, Close close,
               Direct direct) {
    for (int k = c.first, left = c.innode; left > 0; k = mat[k].next, left--) {
        orvaATOM* b = mat[k].who;
        if (b->serial <= a->serial) continue;
        const float vx = b->px - a->px, vy = b->py - a->py, vz = b->pz - a->pz;
        const float r = std::sqrt(vx * vx + vy * vy + vz * vz);
        if (is_excluded(a, b)) continue;
        if (!(r > mxcut) && count < NCLOSE) {
            close(k);
            count++;
            continue;
        }
        direct(k);
    }
}

// The cells near cell k0 in index order, into near; their count. They are
// the cells at the 27 plain-integer offsets k0 + i + j nx + l nx ny, i, j, l
// in -1..1, that fall on the grid (at the grid's faces these reach the far
// side).
int near_cells(int k0, const grid_shape& g, int* near) {
    const int nxy = g.nx * g.ny;
    int m = 0;
    for (int l3 = -1; l3 <= 1; l3++)
        for (int j3 = -1; j3 <= 1; j3++)
            for (int i3 = -1; i3 <= 1; i3++) {
                const long long cell = static_cast<long long>(k0) + i3 + static_cast<long long>(j3) * g.nx +
                                       static_cast<long long>(l3) * nxy;
                if (cell < 0 || cell >= g.n) continue;
                int at = m;
                while (at > 0 && near[at - 1] > cell) at--;
                if (at > 0 && near[at - 1] == cell) continue;
                for (int q = m; q > at; q--) near[q] = near[q - 1];
                near[at] = static_cast<int>(cell);
                m++;
            }
    return m;
}

// What one thread of the first pass collects: the direct far partners and
// the close partners of its atoms, each atom's entries together.
struct scan_buffers {
    work_array<int> direct, close;
};

// What the first pass over the atoms learns of each: where its direct far
// partners and its close partners are (in its own pass order, on the
// buffers of the thread that found them), how many near cells hold atoms,
// and whether its close list filled up.
struct atom_scan {
    int buffer;
    std::size_t start;
    int count;
    std::size_t close_start;
    int close_count;
    int near_held;
    bool full;
};

// First pass for atom a at index A: its close partners appended to
// `lists.close` and its direct far partners to `lists.direct`, cells in
// index order. false when out of memory.
bool scan_atom(const mm_grid& grid, const mm_node* node, const mm_atom* mat, float mxcut, orvaATOM* a, int A,
               int buffer, scan_buffers& lists, atom_scan& out) {
    int near[27];
    const int m = near_cells(mat[A].which, grid.g, near);
    int count = 0;
    bool ok = true;
    out = {buffer, lists.direct.size, 0, lists.close.size, 0, 0, false};
    for (int q = 0; q < m; q++) {
        const mm_node& c = node[static_cast<std::size_t>(near[q])];
        if (c.innode == 0) continue;
        out.near_held++;
        near_cell(
            c, mat, mxcut, a, count, [&](int k) { ok = lists.close.push(k) && ok; },
            [&](int k) { ok = lists.direct.push(k) && ok; });
    }
    out.count = static_cast<int>(lists.direct.size - out.start);
    out.close_count = static_cast<int>(lists.close.size - out.close_start);
    out.full = count == NCLOSE;
    return ok;
}

// Second pass for atom t at index T, whose far field takes its terms in the
// order of the pass that takes the atoms one by one in list order: from the
// direct far pairs of the atoms before it, then from its own pass over the
// cells (far cells whole, the direct far pairs of its near cells as the
// first pass found them), then from the atoms after it. from[0..nfrom) are
// the atoms that have t as a direct far partner, in list order.
void field_of_atom(const mm_grid& grid, const mm_node* node, const mm_atom* mat, float C, const int* own,
                   int nown, const int* from, int nfrom, int T) {
    orvaATOM* t = mat[T].who;
    int f = 0;
    for (; f < nfrom && from[f] < T; f++) add_to_second(far_pair_terms(C, mat[from[f]].who, t), t);
    int near[27];
    const int m = near_cells(mat[T].which, grid.g, near);
    int q = 0, d = 0;
    for (int cell = 0; cell < grid.g.n; cell++) {
        const mm_node& c = node[static_cast<std::size_t>(cell)];
        while (q < m && near[q] < cell) q++;
        if (c.innode == 0) continue;
        if (q < m && near[q] == cell) {
            for (; d < nown && mat[own[d]].which == cell; d++)
                add_to_first(far_pair_terms(C, t, mat[own[d]].who), t);
        } else {
            add_far_terms(far_cell(c, t->px, t->py, t->pz, t->q), t);
        }
    }
    for (; f < nfrom; f++) add_to_second(far_pair_terms(C, mat[from[f]].who, t), t);
}

// The close lists of one rebuild, atom by atom in list order: n + 1
// offsets into the partners' positions, as the close list store takes them.
struct close_lists {
    work_array<int> first, index;
};

// Evaluation pass in the plain order, on one thread: the atoms one by one
// in list order, each over every cell that holds atoms in index order (a
// far cell whole, a near cell pair by pair), its close partners appended to
// `close`, its direct far pairs also writing into their later partners.
// false when out of memory.
bool evaluate_in_turn(const mm_grid& grid, const mm_node* node, const mm_atom* mat, const mm_settings& set, int n,
                      close_lists& close) {
    const std::size_t m = static_cast<std::size_t>(n);
    if (!close.first.resize(m + 1)) return false;
    bool ok = true;
    for (int A = 0; A < n; A++) {
        BE_NICE();
        close.first[A] = static_cast<int>(close.index.size);
        orvaATOM* a = mat[A].who;
        int near[27];
        const int m = near_cells(mat[A].which, grid.g, near);
        int count = 0;
        for (int cell = 0, q = 0; cell < grid.g.n; cell++) {
            const mm_node& c = node[static_cast<std::size_t>(cell)];
            while (q < m && near[q] < cell) q++;
            if (c.innode == 0) continue;
            if (q < m && near[q] == cell) {
                BE_NICE();
                BE_NICE();
                BE_NICE();
                const bool full = count == NCLOSE;
                near_cell(
                    c, mat, set.mxcut, a, count, [&](int k) { ok = close.index.push(k) && ok; },
                    [&](int k) {
                        orvaATOM* b = mat[k].who;
                        const far_pair t = far_pair_terms(set.C, a, b);
                        add_to_first(t, a);
                        add_to_second(t, b);
                    });
                if (!full && count == NCLOSE)
                    aaerror(" fv_update_nonbon> too many atoms increase NCLOSE or decrease mxcut");
            } else {
                add_far_terms(far_cell(c, a->px, a->py, a->pz, a->q), a);
            }
        }
    }
    close.first[m] = static_cast<int>(close.index.size);
    return ok;
}

// Evaluation pass on all threads, with every sum in the plain order of
// evaluate_in_turn. A first pass on all threads finds every atom's
// close partners and direct far partners; the close lists are then put
// together in list order into `close`; a second pass, on all threads too,
// forms each atom's far field alone with its terms in that same order. The
// calling thread reports full lists and serves the window messages in
// between, as often as the plain order does. false when out of memory.
bool evaluate_atoms(const mm_grid& grid, const mm_node* node, const mm_atom* mat, const mm_settings& set, int n,
                    close_lists& close) {
    constexpr int block = 512;
    int threads = 1;
#ifdef _OPENMP
    threads = omp_get_max_threads();
#endif
    work_array<atom_scan> scan;
    work_array<scan_buffers*> lists;
    work_array<int> from_start, from, place;
    const std::size_t m = static_cast<std::size_t>(n);
    if (!scan.resize(m) || !lists.resize(static_cast<std::size_t>(threads)) || !from_start.resize(m + 1) ||
        !place.resize(m) || !close.first.resize(m + 1))
        return false;
    for (int k = 0; k < threads; k++) lists[k] = nullptr;
    bool failed = false;
#pragma omp parallel
    {
        int me = 0;
#ifdef _OPENMP
        me = omp_get_thread_num();
#endif
        scan_buffers mine;
        lists[me] = &mine;
        for (int first = 0; first < n; first += block) {
            const int last = first + block < n ? first + block : n;
#pragma omp for schedule(dynamic, 8)
            for (int A = first; A < last; A++)
                if (!scan_atom(grid, node, mat, set.mxcut, mat[A].who, A, me, mine, scan[A])) {
#pragma omp atomic write
                    failed = true;
                }
#pragma omp master
            for (int A = first; A < last; A++) {
                for (int k = 0; k < 3 * scan[A].near_held; k++) BE_NICE();
                if (scan[A].full) aaerror(" fv_update_nonbon> too many atoms increase NCLOSE or decrease mxcut");
            }
        }
        // The close lists in list order, and who has each atom as a direct
        // far partner, in list order.
#pragma omp barrier
#pragma omp single
        if (!failed) {
            std::size_t held = 0;
            for (int A = 0; A < n; A++) held += static_cast<std::size_t>(scan[A].close_count);
            if (!close.index.resize(held)) {
                failed = true;
            } else {
                std::size_t at = 0;
                for (int A = 0; A < n; A++) {
                    close.first[A] = static_cast<int>(at);
                    const int* c = lists[scan[A].buffer]->close.data + scan[A].close_start;
                    for (int k = 0; k < scan[A].close_count; k++) close.index[at++] = c[k];
                }
                close.first[m] = static_cast<int>(at);
            }
            for (std::size_t k = 0; k <= m; k++) from_start[k] = 0;
            for (int A = 0; A < n; A++) {
                const int* d = lists[scan[A].buffer]->direct.data + scan[A].start;
                for (int k = 0; k < scan[A].count; k++) from_start[static_cast<std::size_t>(d[k]) + 1]++;
            }
            for (std::size_t k = 0; k < m; k++) {
                from_start[k + 1] += from_start[k];
                place[k] = from_start[k];
            }
            if (failed || !from.resize(static_cast<std::size_t>(from_start[m]))) {
                failed = true;
            } else {
                for (int A = 0; A < n; A++) {
                    const int* d = lists[scan[A].buffer]->direct.data + scan[A].start;
                    for (int k = 0; k < scan[A].count; k++) from[static_cast<std::size_t>(place[d[k]]++)] = A;
                }
            }
        }
        if (!failed) {
            for (int first = 0; first < n; first += block) {
                const int last = first + block < n ? first + block : n;
#pragma omp for schedule(dynamic, 8)
                for (int T = first; T < last; T++) {
                    const atom_scan& sc = scan[T];
                    const int b = from_start[T], e = from_start[T + 1];
                    field_of_atom(grid, node, mat, set.C, lists[sc.buffer]->direct.data + sc.start, sc.count,
                                  from.data + b, e - b, T);
                }
#pragma omp master
                for (int T = first; T < last; T++) BE_NICE();
            }
        }
        // The buffers of every thread are read up to here.
#pragma omp barrier
    }
    return !failed;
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
    for (orvaATOM* a : all_atoms()) {
        if (k >= n) break;
        ptr[k] = a;
        mat[k].who = a;
        k++;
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
    if (!atom_tables(n, scratch, ptr, mat)) return 0;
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
    // One thread, or a model too small to be worth waking the threads for,
    // takes the plain order itself.
    int threads = 1;
#ifdef _OPENMP
    threads = omp_get_max_threads();
#endif
    close_lists close;
    const bool done = threads == 1 || n < 128 ? evaluate_in_turn(grid, node.data, mat.data, set, n, close)
                                              : evaluate_atoms(grid, node.data, mat.data, set, n, close);
    if (!done) {
        // The lists of the earlier rebuild may name atoms that are gone.
        taylor_close_reset();
        aaerror("cannot allocate memory in mm_fv_update\n");
        return 0;
    }
    close_lists_take(close.first, close.index, n);
    a_inactive_f_zero();
    return 1;
}
