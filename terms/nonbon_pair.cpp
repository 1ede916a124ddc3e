/*
 * Prepares the data that non-bonded loops run on. The atoms are copied into flat columns in list
 * order, and that position is the index that the pointer lookup returns. The lookup must be made
 * again after each fill that changes the atoms or their order. The grid works on bare coordinate
 * arrays and sorts point indices into cells, with a copy of the coordinates in the same order.
 */
#include "terms/nonbon_pair.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/variable.h"

// These bounds keep the power of two in exp_vec within a normal float's exponents: -87.3 / ln 2
// rounds to -126 and 88.3 / ln 2 to 127.
extern const float exp_vec_low = -87.3f, exp_vec_high = 88.3f;

float nonbon_dielectric() {
    const float d = get_f_variable("dielec");
    return d < 1.0f ? 1.0f : d;
}

bool nonbon_atoms::fill() {
    n = a_number();
    const std::size_t m = static_cast<std::size_t>(n);
    if (!atom.resize(m) || !block.resize(9 * m)) return false;
    float* f = block.data;
    x = f;
    y = f + m;
    z = f + 2 * m;
    dx = f + 3 * m;
    dy = f + 4 * m;
    dz = f + 5 * m;
    q = f + 6 * m;
    a = f + 7 * m;
    b = f + 8 * m;
    int k = 0;
    for (orvaATOM* p : all_atoms()) {
        // The columns have room for a_number() atoms, so the walk stops there; if it yields fewer,
        // n drops to the number read.
        if (k == n) break;
        atom[k] = p;
        x[k] = p->x;
        y[k] = p->y;
        z[k] = p->z;
        dx[k] = p->dx;
        dy[k] = p->dy;
        dz[k] = p->dz;
        q[k] = p->q;
        a[k] = p->a;
        b[k] = p->b;
        k++;
    }
    n = k;
    return true;
}

bool atom_lookup::make(const nonbon_atoms& at) {
    if (!sorted.resize(static_cast<std::size_t>(at.n))) return false;
    for (int k = 0; k < at.n; k++) sorted[k] = {at.atom[k], k};
    // std::less orders pointers to unrelated objects, which a plain < does not guarantee; find
    // must search with the same order.
    std::sort(sorted.data, sorted.data + sorted.size,
              [](const entry& l, const entry& r) { return std::less<const orvaATOM*>()(l.atom, r.atom); });
    return true;
}

int atom_lookup::find(const orvaATOM* a) const {
    const entry* end = sorted.data + sorted.size;
    const entry* e = std::lower_bound(
        static_cast<const entry*>(sorted.data), end, a,
        [](const entry& l, const orvaATOM* r) { return std::less<const orvaATOM*>()(l.atom, r); });
    return e != end && e->atom == a ? e->index : -1;
}

cell_grid::result cell_grid::build(const float* x, const float* y, const float* z, int n, float reach) {
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    const float* c[3] = {x, y, z};
    if (!grid_bounds(c, n, lo, hi)) return not_finite;
    // Cells at least `reach` wide, so that neighbours within reach are in
    // adjacent cells (wider for sparse or far-flung points).
    std::int64_t dims[3];
    // The slight widening keeps rounding from putting points exactly reach apart two cells away,
    // and 1e-30 keeps the side positive at reach 0.
    const double side = grid_side(static_cast<double>(reach) * (1.0 + 1e-6) + 1e-30, lo, hi, n, dims);
    nx = static_cast<int>(dims[0]);
    ny = static_cast<int>(dims[1]);
    nz = static_cast<int>(dims[2]);
    const std::size_t cells = static_cast<std::size_t>(nx) * ny * nz;
    const std::size_t m = static_cast<std::size_t>(n);
    if (!start.resize(cells + 1) || !members.resize(m) || !cell_of.resize(m) || !sx.resize(m) || !sy.resize(m) ||
        !sz.resize(m))
        return no_memory;
    for (std::size_t k = 0; k <= cells; k++) start[k] = 0;
    for (int k = 0; k < n; k++) {
        int ci[3];
        for (int axis = 0; axis < 3; axis++) ci[axis] = grid_cell(c[axis][k], lo[axis], side, dims[axis]);
        const int cell = cell_index(ci[0], ci[1], ci[2]);
        cell_of[k] = cell;
        // Counting one place up lets the running sum below leave each cell's first slot in start:
        // counts 2, 0, 3 become 0, 2, 2, 5.
        start[static_cast<std::size_t>(cell) + 1]++;
    }
    for (std::size_t k = 0; k < cells; k++) start[k + 1] += start[k];
    // Counting sort in point order keeps every cell's members ascending.
    work_array<int> fillp;
    if (!fillp.resize(cells)) return no_memory;
    // Filling advances these copies, so start keeps the cell bounds.
    for (std::size_t k = 0; k < cells; k++) fillp[k] = start[k];
    for (int k = 0; k < n; k++) {
        const int slot = fillp[cell_of[k]]++;
        members[slot] = k;
        sx[slot] = x[k];
        sy[slot] = y[k];
        sz[slot] = z[k];
    }
    return built;
}
