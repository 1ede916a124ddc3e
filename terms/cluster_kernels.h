// The pair kernels of the cutoff term on the cluster pair list: for each row
// (cluster i) and each of its entries (cluster j and the mask of its listed
// pairs), the 16 pairs side by side, each pair computed once and added to
// both of its atoms.
//
//   force kernel:  r^2 not above 1 taken as 1, s = cutoff/2,
//                  g/r = (-Eq exp(-r/s) (1/s + 1/r) + 6 E6/r - 12 E12/r) / r,
//                  F_i -= (g/r) (x_i - x_j),  F_j += (g/r) (x_i - x_j)
//   energy kernel: r^2 below 2 taken as 2, E = exp(-r/s) Eq - E6 + E12
//
// Forces are summed in float along a row for the row's own atoms and over
// the four atoms of the row's cluster for each partner cluster, and those
// sums go into 64-bit fixed point (terms/force_sum.h); or, for the one-thread
// recomputation of a call the fixed point cannot hold, into float sums in
// row order. Energies are summed in float along a row, one double per row.
#pragma once
#include <cstdint>

#include "terms/cluster_list.h"
#include "terms/force_sum.h"

// The atoms of one call in slot order: trial positions x + lambda*d and
// charges and van der Waals factors (0 in empty slots).
struct cluster_call {
    const cluster_list* list;
    const float *x, *y, *z, *q, *a, *b;
    float C;      // 332.17752 / dielectric
    float inv_s;  // 1 / s, s = cutoff / 2
    float kexp;   // -log2(e) / s: exp(-r/s) = 2^(r kexp)
};

// Per cluster, 12 sums: x of its four slots, then y, then z.
inline constexpr int CLUSTER_SUMS = 12;

struct cluster_kernels {
    // Rows [r0, r1) into fixed-point sums (units of 2^-32 kcal/mol/A).
    // Returns the bits of the largest magnitude added (fixed_guard).
    std::uint32_t (*forces_fixed)(const cluster_call& c, int r0, int r1, std::int64_t* sums);
    // Rows [r0, r1) into float sums.
    void (*forces_float)(const cluster_call& c, int r0, int r1, float* sums);
    // The energy of each row of [r0, r1).
    void (*energies)(const cluster_call& c, int r0, int r1, double* row_energy);
    // The float forces (12 per cluster, as the sums) of clusters [c0, c1)
    // from the fixed-point sums of every thread that claimed them.
    void (*fixed_to_forces)(const fixed_buffers& fb, int c0, int c1, float* out);
};

// The kernels of the vector path in use.
const cluster_kernels& cluster_kernels_in_use();
