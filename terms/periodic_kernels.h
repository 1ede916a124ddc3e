// The pair kernels of the periodic box term: rows of 4x4 blocks of pairs over
// clusters of four atoms, each pair computed once and added to both atoms.
//
// A row is one cluster i with its entries: a partner cluster j, the image of
// j (a whole number of cells along each axis, -1, 0 or 1) and a 16-bit mask,
// bit 4u + v for slot u of i with slot v of j. Positions are wrapped into the
// cell centred on the origin, [-L/2, L/2), and a difference across its faces
// is formed by first moving the lower of the two positions up by a cell,
// (x_i + L) - x_j or x_i - (x_j + L), which gives back an atom's own trial
// position when the wrapping moved it down, so that the difference is
// rounded once, as a plain difference of two close positions. A plain walk
// takes for each pair the image nearest to it, the same way. Each lane then
// counts when its difference lies inside the box of half-width `cut` on
// every axis.
//
// The lanes within `band` of a decision (an edge of the box, or, in a plain
// walk, half a cell where the image is chosen) are not decided here: the
// kernels hand them to `exact`, which decides and evaluates the pair as the
// term defines it, from the atoms' own trial positions, in single precision.
// Every other lane lies farther than `band` from any decision, farther than
// the rounding of either way of forming the difference can move it, so the
// pairs counted are exactly those of the term's definition.
//
//   energy: r^2 below 1 taken as 1, E = C qi qj / r - ai aj / r^6 + bi bj / r^12
//   force:  G = dE/dr, F_i -= (G/r) d,  F_j += (G/r) d,  d = x_i - x_j (image)
#pragma once
#include <cstdint>

// One entry of a row.
struct periodic_entry {
    int j;                // the partner cluster
    std::uint16_t mask;   // bit 4u + v: slot u of the row's cluster with slot v of j
    std::uint16_t image;  // index into periodic_call::shift
};

// A pair decided and evaluated as the term defines it: whether it counts,
// its energy and the force on the atom of the row's slot (the partner's
// slot takes its negative).
struct exact_pair {
    bool counts;
    float energy;
    float f[3];
};

struct periodic_call {
    // Per slot: wrapped trial positions, charge and factors (0 in empty slots).
    const float *x, *y, *z, *q, *a, *b;
    float L[3];     // cell lengths
    float cut[3];   // per axis: the box half-width of the vector test
    float edge[3];  // per axis: where a decision lies (the cutoff, or half the cell)
    float band;     // lanes this close to an edge go to `exact`
    float C;        // 332.17752
    bool plain;     // nearest image per pair (no entry images)
    // For each image: what is added to the row's positions and to the
    // partner's before the difference (0 or the cell length, by axis).
    float lift_i[27][3], lift_j[27][3];
    // The pair of slots (row slot first), decided and evaluated exactly.
    void (*exact)(const void* context, int slot_i, int slot_j, exact_pair& out);
    const void* context;
};

// Per cluster, 12 sums: x of its four slots, then y, then z.
inline constexpr int PERIODIC_SUMS = 12;

struct periodic_kernels {
    // Row i's forces into fixed-point sums (units of 2^-32 kcal/mol/A);
    // returns the bits of the largest magnitude added (fixed_guard).
    std::uint32_t (*forces_fixed)(const periodic_call& c, int i, const periodic_entry* e, int n,
                                  std::int64_t* sums);
    // Row i's forces into float sums.
    void (*forces_float)(const periodic_call& c, int i, const periodic_entry* e, int n, float* sums);
    // Row i's energy.
    double (*energy)(const periodic_call& c, int i, const periodic_entry* e, int n);
};

// The kernels of the vector path in use.
const periodic_kernels& periodic_kernels_in_use();
