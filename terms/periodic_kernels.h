// The pair kernels of the periodic box term: each row is a cluster of four
// atoms against partner clusters, each pair computed once and added to both
// atoms.
//
// A row is one cluster i with partner clusters j, each at one image of its
// partners (a whole number of cells along each axis, -1, 0 or 1). A block is
// the 16 pairs of the row's four atoms with a partner's four, lane 4u + v
// for slot u of the row and slot v of the partner. The partners come either
// as runs found at every call (a plain walk), whose first pass finds the
// lanes that count and lists the blocks that have any, and a second computes
// the listed blocks; or as the entries of a kept list, each a block with the
// lanes that can count, whose lanes are all tested at every call and
// computed in one pass, without a branch on a lane's test. Positions are
// wrapped into the cell centred on the origin, [-L/2, L/2) (by the whole
// cells of the list's build, for a kept list), and a difference across its
// faces is formed by first moving the lower of the two positions up by a
// cell, (x_i + L) - x_j or x_i - (x_j + L), which gives back an atom's own
// trial position when the wrapping moved it down, so that the difference is
// rounded once, as a plain difference of two close positions. A plain walk
// takes for each pair the image nearest to it, the same way. Each pair then
// counts when its difference lies inside the box of half-width `cutoff` on
// every axis.
//
// The pairs within `band` of a decision (an edge of the box, or, in a plain
// walk, half a cell where the image is chosen) are not decided here: the
// kernels hand them to `exact`, which decides and evaluates the pair as the
// term defines it, from the atoms' own trial positions, in single precision.
// Every other pair lies farther than `band` from any decision, farther than
// the rounding of either way of forming the difference can move it, so the
// pairs counted are exactly those of the term's definition.
//
//   energy: r^2 below 1 taken as 1, E = C qi qj / r - ai aj / r^6 + bi bj / r^12
//   force:  G = dE/dr, F_i -= (G/r) d,  F_j += (G/r) d,  d = x_i - x_j (image)
//
// Forces are summed in float over a few dozen blocks for the row's own
// atoms, and for each partner over the row's four atoms of a block (runs) or
// lane by lane over a unit of rows (a kept list), and those sums go into
// 64-bit fixed point (terms/force_sum.h), or, for the one-thread
// recomputation of a call the fixed point cannot hold, into float sums in
// row order. A row's energy is summed in float (runs) or lane by lane in
// double (a kept list), one double per row.
#pragma once
#include <cstdint>

// A run of partner clusters of a row, j = lo .. hi - 1, at one image.
struct periodic_run {
    int lo, hi;
    std::uint16_t image;  // index into periodic_call::lift_i and lift_j
    std::uint16_t self;   // the lanes (4u + v) of the row's cluster with itself at this image
};

// A partner cluster of a row with its lanes to compute, at an image: the
// kernels' own list, made from the runs at every call of a row, and the
// entries of a kept list, whose lanes are those that came within the list's
// reach at its build.
struct periodic_hit {
    int j;
    std::uint16_t lanes;
    std::uint16_t image;
};

// A row: its cluster, its runs, its marks of special pairs by partner
// (lanes 4u + v left out), and room for its hits (at least its partners).
struct periodic_row {
    int i;
    const periodic_run* runs;
    int nruns;
    const std::uint16_t* special;
    periodic_hit* hits;
    periodic_hit* nears;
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
    // Per slot (sixteen spare slots at the end, all 0): wrapped trial
    // positions, the same lifted by a cell, charge and factors (0 in empty
    // slots).
    const float *x[3], *lifted[3], *q, *a, *b;
    // Per cluster: its filled slots as the lanes of a block, as the row's
    // (0xF << 4u for slot u) and as the partner's (0x1111 << v).
    const std::uint16_t *fill_i, *fill_j;
    float L[3];  // cell lengths
    float cutoff;
    float cut[3];   // a plain walk's box half-width per axis (huge where every image passes)
    float edge[3];  // a plain walk's decisions per axis (the cutoff, or half the cell)
    float band;     // pairs this close to a decision go to `exact`
    float C;        // 332.17752
    bool plain;     // nearest image per pair (no run images)
    // For each image: whether the row's positions (lift_i) or the
    // partner's (lift_j) are lifted by a cell before the difference, by axis.
    bool lift_i[27][3], lift_j[27][3];
    // For each image, by axis, for a kept list: the partner's positions (x
    // or lifted), and the row's (0 as they are, 3 lifted).
    const float* image_j[27][3];
    int image_i[27][3];
    float reach;  // a kept list's build: the lanes that come this close are listed
    // The pair of slots (row slot first), decided and evaluated exactly.
    void (*exact)(const void* context, int slot_i, int slot_j, exact_pair& out);
    const void* context;
};

// A unit of a kept list: rows i0 .. i1 - 1, row i's entries
// entries[row_first[i]] .. entries[row_first[i + 1] - 1]; and the thread's
// room: for the one-by-one pairs of a row (its entries), and for the
// partners' sums lane by lane (48 floats a cluster, 64-byte aligned, all 0,
// and left so), with a mark and a place in `touched` for each cluster (marks
// all 0, and left so).
struct periodic_unit {
    int i0, i1;
    const int* row_first;
    const periodic_hit* entries;
    periodic_hit* nears;
    float* lanes;
    unsigned char* seen;
    int* touched;
};

// Per cluster, 12 force sums: x of its four slots, then y, then z.
inline constexpr int PERIODIC_SUMS = 12;

struct periodic_kernels {
    // A row's forces into fixed-point sums (units of 2^-32 kcal/mol/A);
    // returns the bits of the largest magnitude added (fixed_guard).
    std::uint32_t (*forces_fixed)(const periodic_call& c, const periodic_row& row, std::int64_t* sums);
    // A row's forces into float sums.
    void (*forces_float)(const periodic_call& c, const periodic_row& row, float* sums);
    // A row's energy.
    double (*energy)(const periodic_call& c, const periodic_row& row);
    // A kept list's row from its runs: the entries whose lanes come within
    // c.reach, written to out (room for the row's partners); returns their
    // count.
    int (*list_row)(const periodic_call& c, const periodic_row& row, periodic_hit* out);
    // A kept list's unit: its forces into fixed-point sums, returning the
    // guard's bits; into float sums; its rows' energies.
    std::uint32_t (*list_fixed)(const periodic_call& c, const periodic_unit& u, std::int64_t* sums);
    void (*list_float)(const periodic_call& c, const periodic_unit& u, float* sums);
    void (*list_energy)(const periodic_call& c, const periodic_unit& u, double* row_energy);
};

// The kernels of the vector path in use.
const periodic_kernels& periodic_kernels_in_use();
