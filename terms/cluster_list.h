// The cutoff term's pair list, held as pairs of clusters of four atoms.
//
// The atoms are sorted into columns of a grid over x and y, by z inside each
// column, and cut into clusters of four neighbours (the last cluster of a
// column padded with empty slots). Each row of the list is one cluster i and
// the clusters j >= i whose bounding boxes come within the cutoff; an entry
// holds j and a 16-bit mask, bit 4u + v for the pair of slot u of i and slot
// v of j, set exactly when that pair is a pair of the list: both slots hold
// atoms, the atoms are distinct and not excluded (the later atom's exclusion
// list does not name the earlier one), every difference of their coordinates
// lies within [-cutoff, cutoff], and the squared distance, formed in single
// precision as (dx*dx + dy*dy) + dz*dz without fused operations, is not above
// cutoff^2. Every pair of the list so stands in exactly one entry (for i == j,
// only the bits with u < v), and the pair set is that of a search over every
// pair of atoms, on every vector path.
//
// The kernels compute each entry's 16 pairs side by side and add each pair's
// force to both of its atoms (terms/cluster_kernels.h).
#pragma once
#include <cstdint>

#include "core/atoms.h"
#include "terms/work_array.h"

inline constexpr int CLUSTER_SIZE = 4;

// Six bytes, packed: the list is most of the term's memory.
struct __attribute__((packed)) cluster_entry {
    int j;               // the partner cluster, >= the row's own
    std::uint16_t mask;  // bit 4u + v: slot u of the row's cluster with slot v of j
};

struct cluster_list {
    int atoms = 0;     // atoms in the store at the build
    int clusters = 0;  // clusters; slots = 4 * clusters
    long pairs = 0;    // pairs of the list (set bits)
    // The most fixed-point sums any slot receives in one call: its own row
    // and every other row that lists its cluster (see terms/force_sum.h).
    long most_sums = 0;
    // The atoms in list order: the record table itself when it is in list
    // order (as it is, but for a list whose links have been changed), else
    // the list walked into atom_walk.
    orvaATOM* const* atom = nullptr;
    work_array<orvaATOM*> atom_walk;
    work_array<int> slot_atom;  // the atom (list position) in each slot, -1 for an empty one
    work_array<int> atom_slot;  // the slot of each atom
    work_array<int> row_first;  // entries of row i: row_first[i] .. row_first[i + 1] - 1
    work_array<cluster_entry> entries;
};

// Builds the list of the pairs within `cutoff` at the atoms' current
// positions x, y, z, on up to `threads` threads. false when the memory
// cannot be had.
bool cluster_list_build(cluster_list& cl, float cutoff, int threads);

// The list as the term hands it to callers: one block per atom from the
// second on, in list order, [atom, its earlier partners in list order,
// atom], as list positions; `out` gets the entries. false without memory.
bool cluster_list_blocks(const cluster_list& cl, work_array<int>& out);

// The entries the blocks above hold: every pair once and two per atom from
// the second on.
inline long cluster_list_block_entries(const cluster_list& cl) {
    return cl.atoms < 2 ? 0 : cl.pairs + 2L * (cl.atoms - 1);
}

// Forgets every memory of the build (its work arrays are kept from one build
// to the next otherwise).
void cluster_list_release_work();
