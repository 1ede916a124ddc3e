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

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/variable.h"
#include "host/host.h"
#include "host/threads.h"
#include "terms/force_sum.h"
#include "terms/nonbon_pair.h"
#include "terms/taylor_kernels.h"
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

// The cell along one axis of a coordinate: truncation of (p - lo)/box, in
// 0 .. count - 1 (rounding can take the largest coordinate one past the
// last cell). A coordinate that is not a number, or beyond the grid, is
// brought to the nearer end before it is converted, which is then always
// defined.
inline int cell_coordinate(float p, float lo, float box, int count) {
    const float c = std::trunc((p - lo) / box);
    if (!(c > 0.0f)) return 0;
    if (c >= static_cast<float>(count - 1)) return count - 1;
    return static_cast<int>(c);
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

// The atoms in cell order (cells by index, each cell's atoms in list
// order) and what the direct pairs read of them.
struct cell_order {
    work_array<int> list_of;   // list position of each place in cell order
    work_array<int> place_of;  // place in cell order of each list position
    work_array<int> occupied;  // the cells that hold atoms, by index
    work_array<int> start;     // place of the first atom of each occupied cell; one entry more
    aligned_floats columns;    // x, y, z, q, a, b, rank in cell order
    work_array<unsigned char> lj;
    work_array<int> excl_first, excl, index_place;
    taylor_columns cols;
};

// Puts the atoms in cell order. false without memory.
bool order_atoms(const mm_grid& grid, const mm_node* node, const mm_atom* mat, const float* px, const float* py,
                 const float* pz, int n, cell_order& co) {
    const std::size_t m = static_cast<std::size_t>(n);
    const std::size_t np = (m + 15) / 16 * 16 + 16;
    int occupied = 0;
    for (int k = 0; k < grid.g.n; k++) occupied += node[static_cast<std::size_t>(k)].innode > 0;
    if (!co.list_of.resize(m + 1) || !co.place_of.resize(m + 1) ||
        !co.occupied.resize(static_cast<std::size_t>(occupied) + 1) ||
        !co.start.resize(static_cast<std::size_t>(occupied) + 1) || !co.columns.resize(7 * np) ||
        !co.lj.resize(np))
        return false;
    int at = 0, c = 0;
    for (int k = 0; k < grid.g.n; k++) {
        const mm_node& cell = node[static_cast<std::size_t>(k)];
        if (cell.innode == 0) continue;
        co.occupied[c] = k;
        co.start[c++] = at;
        for (int a = cell.first, left = cell.innode; left > 0; a = mat[a].next, left--) {
            co.list_of[at] = a;
            co.place_of[a] = at++;
        }
    }
    co.start[occupied] = at;
    co.occupied.size = static_cast<std::size_t>(occupied);
    float* f = co.columns.data;
    std::memset(f, 0, sizeof(float) * 7 * np);
    float* col[7];
    for (int k = 0; k < 7; k++) col[k] = f + k * np;
    // Each pair is met from its atom of the lower serial: the serials'
    // ranks, exact in float.
    work_array<int> by_serial;
    if (!by_serial.resize(m + 1)) return false;
    for (int k = 0; k < n; k++) by_serial[k] = k;
    std::sort(by_serial.data, by_serial.data + n,
              [&](int u, int v) { return mat[u].who->serial < mat[v].who->serial; });
    for (int r = 0; r < n; r++) col[6][co.place_of[by_serial[r]]] = static_cast<float>(r);
    for (int s = 0; s < n; s++) {
        const int k = co.list_of[s];
        const orvaATOM* a = mat[k].who;
        col[0][s] = px[k];
        col[1][s] = py[k];
        col[2][s] = pz[k];
        col[3][s] = a->q;
        col[4][s] = a->a;
        col[5][s] = a->b;
    }
    for (std::size_t s = 0; s < np; s++) co.lj[s] = s < m && (col[4][s] != 0.0f || col[5][s] != 0.0f);
    co.cols = taylor_columns{};
    co.cols.n = n;
    co.cols.np = static_cast<int>(np);
    for (int k = 0; k < 3; k++) co.cols.t[k] = col[k];
    co.cols.q = col[3];
    co.cols.a = col[4];
    co.cols.b = col[5];
    co.cols.rank = col[6];
    co.cols.lj = co.lj.data;
    // Every atom's excluded partners, by place, ascending.
    int most = -1;
    for (int k = 0; k < n; k++) most = std::max(most, mat[k].who->index);
    if (!co.index_place.resize(static_cast<std::size_t>(most) + 2) || !co.excl_first.resize(m + 1) ||
        !co.excl.resize(m * 2 + 16))
        return false;
    for (int k = 0; k <= most; k++) co.index_place[k] = -1;
    for (int k = 0; k < n; k++) co.index_place[mat[k].who->index] = co.place_of[k];
    co.excl_first[0] = 0;
    for (int s = 0; s < n; s++) {
        const orvaATOM* a = mat[co.list_of[s]].who;
        int e[NEXCLUDE];
        int ne = 0;
        for (int k = 0; k < a->dontuse && k < NEXCLUDE; k++) {
            const int x = a->excluded[k];
            const int p = x >= 0 && x <= most ? co.index_place[x] : -1;
            if (p >= 0 && p != s) e[ne++] = p;
        }
        std::sort(e, e + ne);
        ne = static_cast<int>(std::unique(e, e + ne) - e);
        if (!co.excl.reserve(static_cast<std::size_t>(co.excl_first[s]) + static_cast<std::size_t>(ne) + 1))
            return false;
        std::memcpy(co.excl.data + co.excl_first[s], e, sizeof(int) * static_cast<std::size_t>(ne));
        co.excl_first[s + 1] = co.excl_first[s] + ne;
    }
    return true;
}

// The near cells of cell k0 that hold atoms, as runs of places in cell
// order: the cells at the 27 plain-integer offsets k0 + i + j nx + l nx ny,
// i, j, l in -1..1, that fall on the grid (at the grid's faces these reach
// the far side), in index order; for each (j, l) the three cells of
// consecutive index, merged where they meet. Returns the number of runs;
// `held` gets the number of near cells that hold atoms.
int near_runs(int k0, const grid_shape& g, const cell_order& co, int* lo, int* hi, int* first_cell, int* end_cell,
              int& held) {
    const int* occ = co.occupied.data;
    const int nocc = static_cast<int>(co.occupied.size);
    const long long nxy = static_cast<long long>(g.nx) * g.ny;
    int from[9], to[9];  // the runs as positions in the list of occupied cells
    int m = 0;
    for (int l3 = -1; l3 <= 1; l3++)
        for (int j3 = -1; j3 <= 1; j3++) {
            const long long mid = static_cast<long long>(k0) + static_cast<long long>(j3) * g.nx + l3 * nxy;
            const long long a = std::max(0LL, mid - 1), b = std::min(static_cast<long long>(g.n) - 1, mid + 1);
            if (a > b) continue;
            const int u = static_cast<int>(std::lower_bound(occ, occ + nocc, static_cast<int>(a)) - occ);
            const int v = static_cast<int>(std::upper_bound(occ, occ + nocc, static_cast<int>(b)) - occ);
            if (u >= v) continue;
            int at = m;
            while (at > 0 && from[at - 1] > u) {
                from[at] = from[at - 1];
                to[at] = to[at - 1];
                at--;
            }
            from[at] = u;
            to[at] = v;
            m++;
        }
    int runs = 0;
    held = 0;
    for (int k = 0; k < m; k++) {
        if (runs > 0 && from[k] <= end_cell[runs - 1]) {
            end_cell[runs - 1] = std::max(end_cell[runs - 1], to[k]);
        } else {
            first_cell[runs] = from[k];
            end_cell[runs++] = to[k];
        }
    }
    for (int k = 0; k < runs; k++) {
        held += end_cell[k] - first_cell[k];
        lo[k] = co.start[first_cell[k]];
        hi[k] = co.start[end_cell[k]];
    }
    return runs;
}

// The far cells' share of one atom's field, summed cell by cell in index
// order: every cell that holds atoms and is not near.
struct far_share {
    float VP = 0, dpx = 0, dpy = 0, dpz = 0, qxx = 0, qyy = 0, qzz = 0, qxy = 0, qxz = 0, qyz = 0;
    void add(const far_terms& f) {
        VP += f.VP;
        dpx += f.dpx;
        dpy += f.dpy;
        dpz += f.dpz;
        qxx -= f.qxx;
        qyy -= f.qyy;
        qzz -= f.qzz;
        qxy -= f.qxy;
        qxz -= f.qxz;
        qyz -= f.qyz;
    }
};

// What one thread of the evaluation keeps.
struct mm_scratch {
    aligned_floats lanes, colbuf;
    work_array<int> near, near_count;
    work_array<unsigned char> full;
    bool make(std::size_t rows) {
        constexpr int NR = taylor_row_fields(3);
        return lanes.resize(rows * NR * 16) && near.resize(rows * TAYLOR_NEAR_ROOM) && near_count.resize(rows) &&
               full.resize(rows);
    }
};

fixed_buffers& direct_sums() {
    static fixed_buffers b;
    return b;
}

// The atom-cell meetings of the last rebuild (see rectmm.h).
long last_cell_visits = 0;

// Evaluation pass: for every atom its close list, the direct far pairs of
// its near cells and the field of its far cells, written into the atoms'
// fields, the close lists into `first`, `index`. Each occupied cell's atoms
// are taken together, on every thread: their direct pairs by the far pass's
// kernel (taylor_kernels.h), whose sums do not depend on the threads; the
// calling thread reports full lists and serves the window messages, as many
// as one pass over the atoms would. false when out of memory (nothing
// written).
bool evaluate(const mm_grid& grid, const mm_node* node, const mm_atom* mat, const mm_settings& set,
              const float* px, const float* py, const float* pz, int n, work_array<int>& first,
              work_array<int>& index) {
    constexpr int D = 3, NR = taylor_row_fields(D), NC = NR - 2;
    cell_order co;
    if (!order_atoms(grid, node, mat, px, py, pz, n, co)) return false;
    const std::size_t m = static_cast<std::size_t>(n);
    const std::size_t np = static_cast<std::size_t>(co.cols.np);
    const int nocc = static_cast<int>(co.occupied.size);
    // The units: each occupied cell's atoms, at most TAYLOR_UNIT_ROWS at a time.
    work_array<int> unit_cell, unit_r0;
    for (int c = 0; c < nocc; c++)
        for (int r0 = co.start[c]; r0 < co.start[c + 1]; r0 += TAYLOR_UNIT_ROWS)
            if (!unit_cell.push(c) || !unit_r0.push(r0)) return false;
    const int units = static_cast<int>(unit_cell.size);
    const int threads = threads_for(thread_job::taylor_atoms, n);
    aligned_floats row_sums;
    work_array<far_share> far;
    work_array<int> near_at, near_count, held;
    work_array<unsigned char> full;
    work_array<int> store_of;
    work_array<long> visits;
    std::unique_ptr<mm_scratch[]> scratch(new (std::nothrow) mm_scratch[threads]);
    std::unique_ptr<work_array<int>[]> store(new (std::nothrow) work_array<int>[threads]);
    fixed_buffers& fb = direct_sums();
    bool ok = scratch && store && row_sums.resize(NR * np) && far.resize(m + 1) && near_at.resize(m + 1) &&
              near_count.resize(m + 1) && held.resize(m + 1) && full.resize(m + 1) && store_of.resize(m + 1) &&
              visits.resize(m + 1) && fb.prepare(static_cast<std::size_t>(NC) * np, threads);
    for (int t = 0; ok && t < threads; t++) ok = scratch[t].make(TAYLOR_UNIT_ROWS);
    if (!ok) return false;
    std::memset(row_sums.data, 0, sizeof(float) * NR * np);
    float* row[TAYLOR_ROW_FIELDS_MAX];
    for (int f = 0; f < NR; f++) row[f] = row_sums.data + static_cast<std::size_t>(f) * np;
    taylor_far_call call;
    call.c = co.cols;
    call.l = 0.0f;
    call.split = false;
    call.near2 = taylor_near_limit(set.mxcut);
    call.excl_first = co.excl_first.data;
    call.excl = co.excl.data;
    call.p = {set.C, 1.0f, 1.0f, 0.0f};
    const taylor_kernels& kern = taylor_kernels_in_use();

    // The BE_NICE calls of the pass, one per atom and three per near cell
    // that holds atoms.
    long calls = 0;
    work_array<int> lo, hi, off;
    for (int c = 0; c < nocc; c++) {
        int l9[9], h9[9], f9[9], e9[9], h = 0;
        near_runs(co.occupied[c], grid.g, co, l9, h9, f9, e9, h);
        calls += static_cast<long>(co.start[c + 1] - co.start[c]) * (1 + 3L * h);
    }
    // One unit: its runs, the kernel, its rows' close lists kept on the
    // thread, the far cells of each of its atoms.
    auto run_unit = [&](int t, int u, std::int64_t* col_fixed, float* col_float, bool lists) -> std::uint32_t {
        mm_scratch& sc = scratch[t];
        const int c = unit_cell[u];
        int l9[9], h9[9], o9[9], f9[9], e9[9], h = 0;
        const int runs = near_runs(co.occupied[c], grid.g, co, l9, h9, f9, e9, h);
        int length = 0;
        for (int k = 0; k < runs; k++) {
            o9[k] = length;
            length += (h9[k] + 15) / 16 * 16 - l9[k] / 16 * 16;
        }
        if (!sc.colbuf.resize(static_cast<std::size_t>(NC) * (length + 16))) return UINT32_MAX;
        taylor_runs tr{l9, h9, o9, runs, length};
        taylor_far_unit fu;
        fu.r0 = unit_r0[u];
        fu.r1 = std::min(co.start[c + 1], fu.r0 + TAYLOR_UNIT_ROWS);
        fu.row = row;
        fu.col_fixed = col_fixed;
        fu.col_float = col_float;
        fu.worst = 0;
        fu.near = sc.near.data;
        fu.near_count = sc.near_count.data;
        fu.full = sc.full.data;
        fu.lanes = sc.lanes.data;
        fu.colbuf = sc.colbuf.data;
        kern.multipole_unit(call, tr, fu);
        if (!lists) return fu.worst;
        for (int s = fu.r0; s < fu.r1; s++) {
            const int r = s - fu.r0;
            const int cnt = sc.near_count[r];
            near_at[s] = static_cast<int>(store[t].size);
            near_count[s] = cnt;
            store_of[s] = t;
            full[s] = sc.full[r];
            held[s] = h;
            visits[s] = h;
            if (!store[t].reserve(store[t].size + static_cast<std::size_t>(cnt) + 1)) return UINT32_MAX;
            std::memcpy(store[t].data + store[t].size,
                        sc.near.data + static_cast<std::size_t>(r) * TAYLOR_NEAR_ROOM,
                        sizeof(int) * static_cast<std::size_t>(cnt));
            store[t].size += static_cast<std::size_t>(cnt);
            // The far cells: every occupied cell outside the runs, whose
            // cells are passed over as a whole.
            const orvaATOM* a = mat[co.list_of[s]].who;
            far_share fs;
            int k = 0;
            for (int q = 0; q < nocc; q++) {
                while (k < runs && q >= e9[k]) k++;
                if (k < runs && q >= f9[k]) {
                    q = e9[k] - 1;
                    continue;
                }
                visits[s]++;
                fs.add(far_cell(node[static_cast<std::size_t>(co.occupied[q])], co.cols.t[0][s], co.cols.t[1][s],
                                co.cols.t[2][s], a->q));
            }
            far[s] = fs;
        }
        return fu.worst;
    };

    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::atomic<long> done{0};
    long served = 0;
    auto serve = [&](long upto) {
        for (; served < upto && served < calls; served++) BE_NICE();
    };
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        const int t = thread_index();
        std::int64_t* col = fb.claim(t, 0, static_cast<std::size_t>(NC) * np);
        fixed_guard g;
        for (;;) {
            const int u = next.fetch_add(1, std::memory_order_relaxed);
            if (u >= units) break;
            const std::uint32_t w = run_unit(t, u, col, nullptr, true);
            if (w == UINT32_MAX) failed.store(true);
            g.worst = std::max(g.worst, w == UINT32_MAX ? 0u : w);
            const int c = unit_cell[u];
            const int r0 = unit_r0[u], r1 = std::min(co.start[c + 1], r0 + TAYLOR_UNIT_ROWS);
            const long d = done.fetch_add(static_cast<long>(r1 - r0) * (1 + 3L * held[r0])) +
                           static_cast<long>(r1 - r0) * (1 + 3L * held[r0]);
            if (t == 0) serve(d);
        }
        fb.report(t, g);
    }
    serve(calls);
    if (failed.load()) return false;
    aligned_floats col_float;
    const bool fixed = fb.fits(fixed_limit(units) * static_cast<float>(FIXED_ONE));
    if (!fixed) {
        // Sums beyond the fixed point (or not numbers): the direct pairs
        // summed again in float, unit after unit on this thread.
        if (!col_float.resize(NC * np)) return false;
        std::memset(col_float.data, 0, sizeof(float) * NC * np);
        for (int u = 0; u < units; u++)
            if (run_unit(0, u, nullptr, col_float.data, false) == UINT32_MAX) return false;
    }
    last_cell_visits = 0;
    for (int s = 0; s < n; s++) last_cell_visits += visits[s];
    // The close lists in list order, as list positions.
    if (!first.resize(m + 1)) return false;
    first[0] = 0;
    for (int k = 0; k < n; k++) first[k + 1] = first[k] + near_count[co.place_of[k]];
    if (!index.resize(static_cast<std::size_t>(first[n]) + 1)) return false;
    index.size = static_cast<std::size_t>(first[n]);
    for (int k = 0; k < n; k++) {
        const int s = co.place_of[k];
        const int* src = store[store_of[s]].data + near_at[s];
        for (int e = 0; e < near_count[s]; e++) index[first[k] + e] = co.list_of[src[e]];
        if (full[s]) aaerror(" fv_update_nonbon> too many atoms increase NCLOSE or decrease mxcut");
    }
    // The fields: the direct pairs as first and as second atom, and the far
    // cells.
    const taylor_scales sc = taylor_far_scales(taylor_kind::plain);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
    for (int k = 0; k < n; k++) {
        const int s = co.place_of[k];
        double v[TAYLOR_ROW_FIELDS_MAX];
        for (int f = 2; f < NR; f++) {
            const std::size_t slot = static_cast<std::size_t>(f - 2) * np + static_cast<std::size_t>(s);
            const double col = fixed ? static_cast<double>(fb.total(slot)) * FIXED_UNIT : col_float.data[slot];
            v[f] = static_cast<double>(row[f][s]) + (f >= 3 && f < 3 + D ? -col : col);
        }
        orvaATOM* a = mat[k].who;
        const far_share& fs = far[s];
        const double e = static_cast<double>(set.C) * co.cols.q[s] * row[0][s] + row[1][s];
        a->tf().px = px[k];
        a->tf().py = py[k];
        a->tf().pz = pz[k];
        a->tf().VP = static_cast<float>(sc.e * e + fs.VP);
        a->tf().dpx = static_cast<float>(sc.g * v[3] + fs.dpx);
        a->tf().dpy = static_cast<float>(sc.g * v[4] + fs.dpy);
        a->tf().dpz = static_cast<float>(sc.g * v[5] + fs.dpz);
        a->tf().qxx = static_cast<float>(-(sc.h * v[6] + sc.g * v[2]) + fs.qxx);
        a->tf().qyy = static_cast<float>(-(sc.h * v[7] + sc.g * v[2]) + fs.qyy);
        a->tf().qzz = static_cast<float>(-(sc.h * v[8] + sc.g * v[2]) + fs.qzz);
        a->tf().qxy = static_cast<float>(-sc.h * v[9] + fs.qxy);
        a->tf().qxz = static_cast<float>(-sc.h * v[10] + fs.qxz);
        a->tf().qyz = static_cast<float>(-sc.h * v[11] + fs.qyz);
    }
    return true;
}

// The per-atom work storage: the scratch floats, the atom table and the
// MMATOM records, the atoms in list order. false when the memory cannot be
// had (reported).
bool atom_tables(int n, work_array<float>& scratch, work_array<orvaATOM*>& ptr, work_array<mm_atom>& mat) {
    const std::size_t m = static_cast<std::size_t>(n);
    // The expansion fields of every atom too, before any thread touches them.
    if (!taylor_fields_ready() || !scratch.resize(4 * m + 1) || !ptr.resize(m + 1) || !mat.resize(m + 1)) {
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

long mm_cell_visits() { return last_cell_visits; }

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
    work_array<int> first, index;
    if (!evaluate(grid, node.data, mat.data, set, px, py, pz, n, first, index)) {
        aaerror("cannot allocate memory in mm_fv_update\n");
        return 0;
    }
    close_lists_take(first, index, n);
    a_inactive_f_zero();
    return 1;
}
