// The vector kernels of the Taylor family (taylor_skeleton.h), compiled once
// per vector path from taylor_kernel_body.h.
//
// The far pass of a rebuild takes every pair (i, j), i before j, once. Each
// far pair gives four numbers in its kernel's own units: w (its Coulomb
// energy without the factor C q_i), l (its van der Waals energy), g (the
// pair's dE/dr divided by r) and h (its (E'' - E'/r)/r^2), from which the
// atom fields follow (v the pair vector from i to j, s* the kernel's
// scales):
//
//   VP_i  += sE (C q_i w + l)
//   dp_i  += sG g v,        dp_j -= sG g v
//   q_ab  -= sK h v_a v_b + sG g delta_ab      (both atoms)
//
// The pass sums, for each atom, Ew = sum w and El = sum l over its pairs as
// the first atom, and D = sum g, F = sum g v and T = sum h v v^T (diagonal,
// then the off-diagonal in the order of the atom fields) as the first atom
// (its row) and as the second (its column). The row's factor C q_i is
// applied to the Coulomb energy only at the end, in double: the charge
// products of a model take few values, and the rounding of each, the same
// for all their pairs, would not average out in sums whose terms cancel. The rows' sums are float sums in lanes
// along each row, independent of how the rows are split; the columns' sums
// are float sums over a block of rows, taken into 64-bit fixed point
// (terms/force_sum.h), or for the one-thread recomputation into float sums
// in block order.
//
// The pass also tells near pairs from far ones and builds the close lists:
// for each atom the later atoms, in list order, that are not excluded and
// whose squared distance is not above near2 (the largest float whose square
// root is not above mxcut), the first NCLOSE of them.
#pragma once
#include <cstdint>

#include "core/atoms.h"

// The kernels: the plain Coulomb-6-12 pair energy (in three or four
// dimensions), the Debye-damped one, and the screened one (close pairs
// only).
enum class taylor_kind : int { plain, debye, screen, shadow };
inline constexpr int TAYLOR_KINDS = 4;

// The dimensions of a kernel's pair vectors.
inline constexpr int taylor_dims(taylor_kind k) { return k == taylor_kind::shadow ? 4 : 3; }
// Fields summed per atom as the first atom of its pairs: Ew, El, D, F
// (dims), T (dims (dims + 1) / 2); as the second atom the same but Ew, El.
inline constexpr int taylor_row_fields(int dims) { return 3 + dims + dims * (dims + 1) / 2; }
inline constexpr int TAYLOR_ROW_FIELDS_MAX = taylor_row_fields(4);

// The scales of a far kernel's units (see above).
struct taylor_scales {
    double e, g, h;
};
taylor_scales taylor_far_scales(taylor_kind k);

// The constants of the pair energies.
struct taylor_params {
    float C;      // 332.17752 / dielectric
    float s;      // Debye screening length
    float inv_s;  // 1/s
    float kexp;   // -log2(e)/s: exp(-r/s) = 2^(r kexp)
};

// The atoms of one call in list order, each column padded to np entries
// (a multiple of 16, with zeros beyond the n atoms).
struct taylor_columns {
    int n = 0, np = 0;
    const float* t[4] = {};  // trial positions x + lambda d
    const float* x[4] = {};  // positions
    const float* d[4] = {};  // directions
    const float *q = nullptr, *a = nullptr, *b = nullptr;
    const unsigned char* lj = nullptr;  // whether the atom has a or b
    const float* rank = nullptr;        // the cell multipole's order of the pairs' first atoms
};

// What the far pass reads.
struct taylor_far_call {
    taylor_columns c;
    float l;                // lambda
    bool split;             // pair vectors as (x_j - x_i) + lambda (d_j - d_i); else t_j - t_i
    float near2;            // a pair is near when its squared distance is not above this
    const int* excl_first;  // each atom's later excluded partners, ascending:
    const int* excl;        // excl[excl_first[i]] .. excl[excl_first[i + 1] - 1]
    taylor_params p;
};

// The rows a unit of the far pass takes: r0 .. r1 - 1 (at most
// TAYLOR_UNIT_ROWS) against every later atom, column tiles of TAYLOR_TILE
// atoms.
inline constexpr int TAYLOR_TILE = 256;
inline constexpr int TAYLOR_UNIT_ROWS = 128;
struct taylor_far_unit {
    int r0, r1;
    float* const* row;        // row sums per field: row[f][i]
    std::int64_t* col_fixed;  // column sums in fixed point: col_fixed[f * np + j], or null
    float* col_float;         // or in float: col_float[f * np + j] (f counted from D)
    std::uint32_t worst;      // out: the bits of the largest magnitude taken into fixed point
    int* near;                // out: row r's near partners at near + (r - r0) * TAYLOR_NEAR_ROOM
    int* near_count;          // out: their number, per row of the unit
    unsigned char* full;      // out: per row of the unit, whether its close list filled up
    float* lanes;             // scratch: (r1 - r0) x fields x 16 floats, 64-byte aligned
    float* colbuf;            // scratch: fields x TAYLOR_TILE floats, 64-byte aligned
};
inline constexpr int TAYLOR_NEAR_ROOM = NCLOSE + 16;

// What the close-pair walks read: the atoms and their close lists.
struct taylor_walk_call {
    taylor_columns c;
    const int* first;  // atom i's close partners: index[first[i]] .. index[first[i + 1] - 1]
    const int* index;
    taylor_params p;
};

// The stretches of columns the cell multipole's direct pairs take for the
// atoms of one cell: [lo[k], hi[k]) in ascending order, each with its place
// in the column tile, offset[k] (a multiple of 16); length is the tile's
// stride from one field to the next.
struct taylor_runs {
    const int *lo, *hi, *offset;
    int count;
    int length;
};

struct taylor_kernels {
    // The cell multipole's direct pairs of rows r0 .. r1 - 1 (the atoms of
    // one cell, in cell order) against the runs, with the plain kernel in
    // three dimensions: pairs with partners of higher rank only; the
    // excluded partners of each row (excl), ascending, include earlier ones.
    void (*multipole_unit)(const taylor_far_call& c, const taylor_runs& runs, taylor_far_unit& u);
    // The far pass of rows r0 .. r1 - 1, by kernel kind (screen has none).
    void (*far_unit[TAYLOR_KINDS])(const taylor_far_call& c, taylor_far_unit& u);
    // The close-pair forces of rows [i0, i1): each row's own sum into
    // own[a][i], the partners' shares into fixed point partner[a * np + j].
    // Returns the bits of the largest magnitude taken into fixed point.
    std::uint32_t (*close_force_fixed[TAYLOR_KINDS])(const taylor_walk_call& c, int i0, int i1, float* const* own,
                                                     std::int64_t* partner);
    // The same on one thread in float: every pair added to both atoms'
    // force[a][.], row by row.
    void (*close_force_float[TAYLOR_KINDS])(const taylor_walk_call& c, int i0, int i1, float* const* force);
};

// The kernels of the vector path in use.
const taylor_kernels& taylor_kernels_in_use();
