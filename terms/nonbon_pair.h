// The Coulomb-6-12 pair energy that every non-bonded term is built on, and
// the shared pieces of the non-bonded loops: a flat copy of the atoms for the
// inner loops and a cell grid that finds the pairs within a reach in O(N).
//
//   E(r) = Eq - E6 + E12,  Eq = C qi qj / r,  E6 = ai aj / r^6,  E12 = bi bj / r^12
//   dE/dr = (-Eq + 6 E6 - 12 E12) / r
//
// kcal/mol, r in Angstrom, C = 332.17752 / dielectric.
#pragma once
#include <cmath>
#include <cstdint>

#include "core/atoms.h"
#include "terms/work_array.h"

constexpr double COULOMB_KCAL = 332.17752;  // kcal/mol * Angstrom / e^2

// The setting `dielec`, a value below 1 (or unset) taken as 1.
float nonbon_dielectric();
// C = 332.17752 / dielectric, formed in double and kept as a float.
inline float coulomb_factor(float dielectric) {
    return static_cast<float>(COULOMB_KCAL / static_cast<double>(dielectric));
}

// The three parts of the pair energy at inverse distance k = 1/r.
struct pair_parts {
    float eq, e6, e12;
};
inline pair_parts pair_energy_parts(float C, float qi, float qj, float ai, float aj, float bi, float bj,
                                    float k) {
    const float k2 = k * k;
    const float k6 = k2 * k2 * k2;
    return {C * qi * qj * k, ai * aj * k6, bi * bj * k6 * k6};
}
inline float pair_energy(const pair_parts& p) { return p.eq - p.e6 + p.e12; }
// dE/dr of the undamped pair energy.
inline float pair_radial_derivative(const pair_parts& p, float k) {
    return -p.eq * k + 6.0f * p.e6 * k - 12.0f * p.e12 * k;
}

// The distance of a pair of the Taylor-style terms from its squared length.
// There is no floor: every pair at r > 0 takes its true distance. Only two
// atoms at one place (r^2 = 0) are taken 1 A apart, so that their energy is
// finite and nothing divides by zero; their pair vector is zero, so the
// force along it, v/r, is zero too.
inline float pair_distance(float r2) { return std::sqrt(r2 == 0.0f ? 1.0f : r2); }

// exp(x) in single precision, written so that the compiler can vectorise the
// loops that call it (the library's expf is a call per element). Range
// reduction x = n ln2 + f with |f| <= ln2/2, then a degree-6 polynomial;
// relative error below 2e-7. Arguments below -87.3 (and -inf) give about
// 1e-38, above 88.3 (and +inf) about 2e38 (no overflow to infinity); a NaN
// gives a NaN. The power of two is converted to an integer only after it
// has been brought into range, so no argument converts a NaN or an
// infinity.
//
// The two bounds are constants defined in nonbon_pair.cpp rather than here:
// with their values in sight the compiler evaluates the whole function for
// each bound at compile time and selects among three results per element,
// where one minimum and one maximum instruction do.
extern const float exp_vec_low, exp_vec_high;  // -87.3 and 88.3
inline float exp_vec(float x) {
    const float low = exp_vec_low, high = exp_vec_high;
    x = x < low ? low : x;
    x = x > high ? high : x;
    const float round = 12582912.0f;  // 1.5 * 2^23: adding and removing it rounds to an integer
    const float n = (x * 1.44269504088896341f + round) - round;
    float f = x - n * 0.693359375f;
    f = f - n * -2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * f + 1.3981999507e-3f;
    p = p * f + 8.3334519073e-3f;
    p = p * f + 4.1665795894e-2f;
    p = p * f + 1.6666665459e-1f;
    p = p * f + 5.0000001201e-1f;
    p = p * f * f + f + 1.0f;
    // Only a NaN is left out of [-126, 127] here; it takes the power 0 (f,
    // and so the result, is that NaN already). Tested here, on the power
    // alone, so that the polynomial is not evaluated a second time for it.
    const float power = n == n ? n : 0.0f;
    const int32_t bits = (static_cast<int32_t>(power) + 127) << 23;
    float scale;
    __builtin_memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

// The atoms in list order, flattened for the inner loops: pointers, the
// positions x, the directions d, the charges and the van der Waals factors.
struct nonbon_atoms {
    int n = 0;
    work_array<orvaATOM*> atom;
    work_array<float> block;  // the float columns below, one allocation
    float *x = nullptr, *y = nullptr, *z = nullptr;
    float *dx = nullptr, *dy = nullptr, *dz = nullptr;
    float *q = nullptr, *a = nullptr, *b = nullptr;
    // Reads every atom. 0 when the memory cannot be had.
    bool fill();
};

// Position in list order of an atom, found by its pointer (sorted pointers,
// binary search): the exclusion and near-pair lists hold pointers.
struct atom_lookup {
    struct entry {
        const orvaATOM* atom;
        int index;
    };
    work_array<entry> sorted;
    bool make(const nonbon_atoms& at);
    int find(const orvaATOM* a) const;  // -1 when the atom is not in the store
};

// The far field of an atom's expansion at displacement e from its expansion
// point: the energy VP - dp.e - e.Q.e / 2, and the force dp + Q e.
inline float far_field_energy(const orvaATOM* a, float ex, float ey, float ez) {
    const float eqe = a->tf().qxx * ex * ex + a->tf().qyy * ey * ey + a->tf().qzz * ez * ez +
                      2.0f * (a->tf().qxy * ex * ey + a->tf().qxz * ex * ez + a->tf().qyz * ey * ez);
    return a->tf().VP - (a->tf().dpx * ex + a->tf().dpy * ey + a->tf().dpz * ez) - 0.5f * eqe;
}
struct far_force {
    float x, y, z;
};
inline far_force far_field_force(const orvaATOM* a, float ex, float ey, float ez) {
    return {a->tf().dpx + a->tf().qxx * ex + a->tf().qxy * ey + a->tf().qxz * ez,
            a->tf().dpy + a->tf().qxy * ex + a->tf().qyy * ey + a->tf().qyz * ez,
            a->tf().dpz + a->tf().qxz * ex + a->tf().qyz * ey + a->tf().qzz * ez};
}

// For the atom at position i of a Taylor-style rebuild, which meets only the
// atoms after it: sets to 0 the weight of its excluded partners after
// position i that still weigh 1, and notes each in `zeroed` (so that the
// weights can be set back after the atom). Returns how many were noted.
inline int zero_later_exclusions(const orvaATOM* a, const atom_lookup& lookup, int i, float* weight,
                                 int* zeroed) {
    int nzero = 0;
    for (int k = 0; k < a->dontuse && k < NEXCLUDE; k++) {
        const int j = lookup.find(a_excluded(a, k));
        if (j > i && weight[j] != 0.0f) {
            weight[j] = 0.0f;
            zeroed[nzero++] = j;
        }
    }
    return nzero;
}

// The pieces of the cell grids of the non-bonded terms.
// The box of the n points (c[0], c[1], c[2]) in double; false when a
// coordinate is infinite or not a number.
inline bool grid_bounds(const float* const c[3], int n, double lo[3], double hi[3]) {
    for (int axis = 0; axis < 3; axis++)
        for (int k = 0; k < n; k++) {
            const double v = c[axis][k];
            if (!std::isfinite(v)) return false;
            if (k == 0 || v < lo[axis]) lo[axis] = v;
            if (k == 0 || v > hi[axis]) hi[axis] = v;
        }
    return true;
}

// The cell side from the one asked for: widened by a factor 1.26 until the
// grid over the box holds at most about two cells per point, so sparse or
// far-flung points cannot ask for a huge grid. Its cells per axis go to dims.
inline double grid_side(double side, const double lo[3], const double hi[3], int n, std::int64_t dims[3]) {
    if (!(side > 0.0) || !std::isfinite(side)) side = 1e30;
    const std::int64_t cap = 2 * static_cast<std::int64_t>(n) + 64;
    for (;;) {
        std::int64_t total = 1;
        for (int axis = 0; axis < 3; axis++) {
            const double span = (hi[axis] - lo[axis]) / side;
            dims[axis] = span < 1e6 ? static_cast<std::int64_t>(span) + 1 : 1000001;
            total = total > cap ? total : total * dims[axis];
        }
        if (total <= cap) return side;
        side *= 1.26;
    }
}

// The cell of coordinate v along an axis of `cells` cells from lo.
inline int grid_cell(double v, double lo, double side, std::int64_t cells) {
    std::int64_t k = static_cast<std::int64_t>((v - lo) / side);
    if (k >= cells) k = cells - 1;
    if (k < 0) k = 0;
    return static_cast<int>(k);
}

// A grid of cubic cells over a set of points. The members of a cell are
// listed in ascending point order. Every two points whose coordinates differ
// by at most `reach` on each axis lie in the same or in neighbouring cells.
struct cell_grid {
    int nx = 0, ny = 0, nz = 0;
    work_array<int> start;         // first member of each cell; one entry more than cells
    work_array<int> members;       // point indices grouped by cell
    work_array<int> cell_of;       // the cell of each point
    work_array<float> sx, sy, sz;  // the coordinates in member order
    enum result { built, no_memory, not_finite };
    // Grids the n points (x, y, z). not_finite when a coordinate is infinite
    // or not a number (the callers then test every pair).
    result build(const float* x, const float* y, const float* z, int n, float reach);
    int cell_index(int cx, int cy, int cz) const { return (cz * ny + cy) * nx + cx; }
    // Calls visit(first, end) for the member range of the cell of point p
    // and of each of its neighbours, in cell order.
    template <class F>
    void for_neighbour_cells(int p, F visit) const {
        const int c = cell_of[static_cast<std::size_t>(p)];
        const int cx = c % nx, cy = (c / nx) % ny, cz = c / (nx * ny);
        for (int kz = cz > 0 ? cz - 1 : 0; kz <= cz + 1 && kz < nz; kz++)
            for (int ky = cy > 0 ? cy - 1 : 0; ky <= cy + 1 && ky < ny; ky++)
                for (int kx = cx > 0 ? cx - 1 : 0; kx <= cx + 1 && kx < nx; kx++) {
                    const int k = cell_index(kx, ky, kz);
                    if (start[k] < start[k + 1]) visit(start[k], start[k + 1]);
                }
    }
};
