// Periodic-box non-bonded term.
//
// The pairs that count are those whose minimum image lies inside the box of
// half-width `cutoff` on every axis. Each call decides every pair afresh at
// its own trial positions; what it may keep from the calls before is a list
// of candidates that holds every pair that can count:
//
// - The atoms' trial positions x + lambda*d, each atom's first ten bond and
//   ten 1-3 partners (one pass over the bond and angle records), and the
//   positions wrapped into the cell.
// - While the cutoff is below half of every cell length, a grid of columns
//   over x and y, each column's atoms sorted by z and cut into clusters of
//   four; each cluster meets the runs of clusters of the columns within
//   reach, each run at an image of them (a whole number of cells along each
//   axis) at which it can come within reach, the cost linear in atoms. The
//   blocks of those runs with pairs within the cutoff and a buffer (and the
//   bands of rounding) make the kept list. Otherwise (the cutoff reaches half
//   a cell, or there is none) a plain walk at every call: clusters of four in
//   list order, every cluster with every later one, each pair at its nearest
//   image.
// - The kept list serves the calls after its build while they see the same
//   box, the same atoms in the same order, the same bond and angle records
//   (their change counts) and no atom of the clusters more than half the
//   buffer away from its place at the build along any axis: no pair left out
//   can then have come within the cutoff. Each such call reads the positions,
//   charges and factors afresh, moves each atom by the whole cells its build
//   moved it, and tests every listed pair again; any other call builds the
//   list again.
// - The kernels (periodic_kernels.h) compute each pair of a 4x4 block once
//   and leave the pairs within a narrow band of a decision to the pair as
//   the term defines it, so the pairs counted are exactly the definition's.
// - An atom with its bond and 1-3 partners meets them only at the one
//   displaced image of the definition; those pairs, the atom with itself,
//   and the atoms whose positions are not finite or lie more than four cells
//   out (at the build) are taken one by one, as defined, at every call.
//
// The results are the same at every thread count: each unit of the work (a
// column of the grid, a row of the plain walk) and each atom's own pairs are
// a stretch of fixed order, forces are summed as 64-bit fixed point and
// energies as one double per row or atom in a fixed order
// (terms/force_sum.h); a call the fixed point cannot hold is computed again
// on one thread with float sums in that order. Whether a call keeps the list
// depends on the positions alone, never on the threads.
#include "terms/periodic.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/variable.h"
#include "host/host.h"
#include "host/threads.h"
#include "terms/angles.h"
#include "terms/bonds.h"
#include "terms/force_sum.h"
#include "terms/nonbon_pair.h"
#include "terms/periodic_kernels.h"
#include "terms/work_array.h"

namespace {
constexpr int MPARTNER = 10;  // bond partners and 1-3 partners that meet at the displaced image
constexpr int SLOT_COLUMNS = 9;

struct box {
    float L[3];
    float cutoff;
};

// The box of the settings; false after the four boxes of an undefined cell.
bool read_box(box& b) {
    float cutoff = get_f_variable("cutoff");
    b.L[0] = get_f_variable("acell");
    b.L[1] = get_f_variable("bcell");
    b.L[2] = get_f_variable("ccell");
    if (b.L[0] < 1.0f || b.L[1] < 1.0f || b.L[2] < 1.0f) {
        aaerror("periodic - unit cell must be defined ");
        aaerror("use setf acell <value(>1.)> ");
        aaerror("use setf bcell <value(>1.)> ");
        aaerror("use setf ccell <value(>1.)> ");
        return false;
    }
    b.cutoff = cutoff < 1.0f ? 1e10f : cutoff;
    return true;
}

// The minimum image of d on an axis of length L, in (-L/2, L/2]: whole
// cells added while d is negative, then taken away while it is above L,
// then one more taken away above L/2; `cells` counts the cells added. A
// difference that stepping cannot bring into the cell (not finite, or too
// large for single precision) gives false and the pair is passed over;
// after 64 steps the rest of the way is taken at once.
bool minimum_image(float& d, float L, double& cells) {
    cells = 0.0;
    if (!std::isfinite(d)) return false;
    for (int step = 0; d < 0.0f; step++) {
        if (step == 64) {
            const float k = std::floor(d / L);
            d -= L * k;
            cells -= k;
            if (d < 0.0f) return false;
            break;
        }
        const float before = d;
        d += L;
        cells += 1.0;
        if (d == before) return false;
    }
    for (int step = 0; d > L; step++) {
        if (step == 64) {
            const float k = std::floor(d / L);
            d -= L * k;
            cells -= k;
            if (d > L || d < 0.0f) return false;
            break;
        }
        const float before = d;
        d -= L;
        cells -= 1.0;
        if (d == before) return false;
    }
    if (d > 0.5f * L) {
        d -= L;
        cells -= 1.0;
    }
    return true;
}

// The image of a special pair: one cell along the axis, the side whose
// whole part is not the larger; `cells` is +1 or -1.
float displaced_image(float d, float L, double& cells) {
    const float up = d + L, down = d - L;
    const bool take_down = std::fabs(std::trunc(up)) > std::fabs(std::trunc(down));
    cells = take_down ? -1.0 : 1.0;
    return take_down ? down : up;
}

// The pair of the later atom i and the earlier atom j at trial positions pi
// and pj, as the term defines it: the minimum image (or, for a special pair,
// the displaced one) and the box test in single precision decide whether it
// counts; then the difference is taken again from the positions and the
// cells, rounded once, r^2 floored at 1, and the energy and the force on i
// (j takes its negative) formed.
exact_pair defined_pair(const float* pi, const float* pj, const orvaATOM* ai, const orvaATOM* aj, bool special,
                        const box& b) {
    exact_pair out{false, 0.0f, {0.0f, 0.0f, 0.0f}};
    float d[3];
    for (int axis = 0; axis < 3; axis++) {
        float f = pi[axis] - pj[axis];
        double cells = 0.0;
        if (special)
            f = displaced_image(f, b.L[axis], cells);
        else if (!minimum_image(f, b.L[axis], cells))
            return out;
        if (f > b.cutoff || f < -b.cutoff) return out;
        // (A NaN stays a NaN.)
        d[axis] = f == f ? static_cast<float>(static_cast<double>(pi[axis]) - pj[axis] + cells * b.L[axis]) : f;
    }
    float r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (r2 < 1.0f) r2 = 1.0f;
    const float r = std::sqrt(r2);
    const float r6 = r2 * r2 * r2;
    const float C = static_cast<float>(COULOMB_KCAL);
    const float aa = ai->a * aj->a, bb = ai->b * aj->b;
    out.counts = true;
    out.energy = C * ai->q * aj->q / r - aa / r6 + (bb / r6) / r6;
    const float G = -C * ai->q * aj->q / r2 + (6.0f * aa - 12.0f * bb / r6) / (r6 * r);
    for (int axis = 0; axis < 3; axis++) out.f[axis] = -G * (d[axis] / r);
    return out;
}

// A special pair's bit in the mask of its row: the row's cluster, the
// partner cluster and the lane bits.
struct special_bits {
    int row, j;
    std::uint16_t bits;
};

// Everything a call builds; the arrays keep their memory from call to call.
struct periodic_work {
    box b{};
    float C = 0.0f;
    int n = 0;
    work_array<orvaATOM*> atom;  // list order
    work_array<int> position;    // per record index: the list position, -1 for none
    work_array<float> p;         // trial positions, three per atom
    // Each atom's first ten bond and ten 1-3 partners, and its special
    // partners before it in the list (ascending, each once).
    work_array<int> nbond, nangle, partner;
    work_array<int> sp_first, sp_list;
    work_array<const orvaATOM*> ends;  // the atoms of the bond records, then the ends of the angles
    work_array<int> end_at;            // their list positions
    work_array<int> sp_named;
    int most_named = 0;  // the most special pairs naming one atom as the earlier
    // The atoms the clusters hold and the others.
    work_array<int> irregular;
    work_array<int> slot_of;        // per atom: its slot; slots past the clusters' for the others
    work_array<float> wrapped;      // wrapped positions, three per atom
    work_array<signed char> cells;  // the cells the wrapping moved each by, three per atom
    // Clusters.
    bool plain = false;
    int clusters = 0;           // clusters of the kernels
    int sum_slots = 0;          // slots of the force sums (the clusters', then one per other atom)
    work_array<int> slot_atom;  // per slot: list position, -1 for an empty slot
    // Columns over the slots (16 spare at the end): x, y, z, the same lifted
    // by a cell, q, a, b.
    std::size_t slot_stride = 0;
    work_array<float> slot;
    work_array<std::uint16_t> fill_i, fill_j;  // per cluster: its filled slots as a block's lanes
    work_array<float> cbox;                    // per cluster: x low, x high, y low, y high, z low, z high
    work_array<float> zbottom, ztop;           // per cluster: z low and z high again, side by side
    // Columns of the grid.
    int nx = 0, ny = 0;
    work_array<int> col_of, col_count, col_start, col_atoms;
    work_array<int> col_cluster;  // per column: its first cluster; one more entry
    work_array<float> col_box;    // per column: x low, x high, y low, y high
    // Per column: its neighbour columns and their images along x and y.
    struct neighbour {
        int col;
        signed char sx, sy;
        bool always;     // every row of the column comes within reach along x and y
        float shx, shy;  // the image's shift along x and y
    };
    work_array<int> nb_first;
    work_array<neighbour> nb;
    // The special pairs' bits, grouped by row.
    work_array<special_bits> spb, spb_sorted;
    work_array<int> spb_first, spb_at;
    // Sums.
    fixed_buffers sums;
    work_array<float> float_sums;
    work_array<double> row_energy, atom_energy;
    // Per thread: the runs of the row in hand, room for the kernels' lists,
    // the row's special pairs by partner cluster.
    struct scratch {
        work_array<periodic_run> runs;
        work_array<periodic_hit> hits, nears;  // room for the kernels' lists of a row
        work_array<std::uint16_t> special;
        work_array<int> named;  // runs starting (+1) and ending (-1) at each cluster
        int most_entries = 0;   // the most partners of a row
        int row_partners = 0;   // of the row in hand
        // A kept list's partner sums lane by lane (48 floats a cluster, from
        // the first multiple of 64 bytes on), their marks and their order.
        work_array<float> lanes;
        work_array<unsigned char> seen;
        work_array<int> touched;
        float* lanes_at() {
            return lanes.data + (16 - reinterpret_cast<std::uintptr_t>(lanes.data) / 4 % 16) % 16;
        }
    };
    std::unique_ptr<scratch[]> per_thread;
    int nscratch = 0;
    float cut_search = 0.0f;
    periodic_call call{};
    // The kept list of the grid: every entry whose lanes came within
    // cutoff + buffer (and the bands of rounding) at its build, which holds
    // every pair inside the box for as long as no atom has moved more than
    // half the buffer along any axis since; each call tests every listed
    // lane afresh.
    struct kept_list {
        bool valid = false;
        box b{};                              // the box of the build
        int n = 0;                            // atoms
        std::size_t records = 0;              // records of the atom table
        bool table = false;                   // the atoms stood in table order
        std::uint64_t bonds = 0, angles = 0;  // the records' change counts
        float moved = 0.0f;                   // the most an atom may move along an axis
        work_array<float> p0;                 // the build's trial positions, three per atom
        work_array<int> row_first;            // per cluster: its entries; one more
        work_array<periodic_hit> entries;
        std::unique_ptr<work_array<periodic_hit>[]> unit_entries;  // per unit of the build
        int units = 0;
        long most_sums = 0;
        int most_entries = 0;  // the most entries of a row
    } kept;
};

periodic_work& work() {
    static periodic_work w;
    return w;
}

inline std::size_t sum_index(const periodic_work&, int slot, int axis) {
    return static_cast<std::size_t>(PERIODIC_SUMS) * static_cast<std::size_t>(slot / 4) +
           static_cast<std::size_t>(4 * axis + slot % 4);
}

// The atoms in list order, their trial positions and list positions by
// record index.
bool read_atoms(periodic_work& w, float l, int threads) {
    const int n = a_number();
    const int records = static_cast<int>(atom_records.size());
    orvaATOM* const* r = atom_records.data();
    if (!w.atom.resize(static_cast<std::size_t>(n)) || !w.position.resize(static_cast<std::size_t>(records)))
        return false;
    // The list is in creation order, as the record table is, unless its
    // links say otherwise: the table's loads do not wait on each other, the
    // list's do.
    bool table = records == n && n > 0 && all_atoms().head == r[0];
    for (int k = 0; table && k + 1 < n; k++) table = r[k]->next == r[k + 1];
    w.kept.table = table;
    int k = 0;
    if (table) {
        k = n;
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
        for (int q = 0; q < n; q++) {
            w.atom[q] = r[q];
            w.position[q] = q;
        }
    } else {
        for (int e = 0; e < records; e++) w.position[e] = -1;
        for (orvaATOM* a : all_atoms()) {
            if (k == n) break;
            w.atom[k] = a;
            if (a->index >= 0 && a->index < records) w.position[a->index] = k;
            k++;
        }
    }
    w.n = k;
    const std::size_t m = static_cast<std::size_t>(k);
    if (!w.p.resize(3 * m)) return false;
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
    for (int q = 0; q < k; q++) {
        const orvaATOM* a = w.atom[q];
        w.p[3 * q] = a->x + l * a->dx;
        w.p[3 * q + 1] = a->y + l * a->dy;
        w.p[3 * q + 2] = a->z + l * a->dz;
    }
    return true;
}

inline int list_position(const periodic_work& w, const orvaATOM* a) {
    return a->index >= 0 && static_cast<std::size_t>(a->index) < w.position.size ? w.position[a->index] : -1;
}

// Each atom's first ten bond partners in the order of the bond records and
// first ten 1-3 partners in the order of the angle records, then its
// special partners before it in the list.
bool read_partners(periodic_work& w, int threads) {
    const int n = w.n;
    const std::size_t m = static_cast<std::size_t>(n);
    if (!w.nbond.resize(m) || !w.nangle.resize(m) || !w.partner.resize(2 * MPARTNER * m) ||
        !w.sp_first.resize(m + 1) || !w.sp_named.resize(m))
        return false;
    // The records' atoms in record order (the walks follow the links), then
    // their list positions on threads (each a load from the atom record).
    w.ends.size = 0;
    for (BOND* b = bonds().first; b; b = b->next == b ? nullptr : b->next)
        if (!w.ends.push(b->atom1) || !w.ends.push(b->atom2)) return false;
    const std::size_t nbonds = w.ends.size / 2;
    for (ANGLE* r = angles().first; r; r = r->next == r ? nullptr : r->next)
        if (!w.ends.push(r->atom1) || !w.ends.push(r->atom3)) return false;
    const long ends = static_cast<long>(w.ends.size);
    if (!w.end_at.resize(w.ends.size)) return false;
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
    for (long e = 0; e < ends; e++) w.end_at[e] = list_position(w, w.ends[e]);
    for (int k = 0; k < n; k++) w.nbond[k] = w.nangle[k] = 0;
    auto add = [&](work_array<int>& count, int offset, int at, int other) {
        if (at < 0 || count[at] >= MPARTNER) return;
        w.partner[2 * MPARTNER * static_cast<std::size_t>(at) + offset + count[at]++] = other;
    };
    for (std::size_t e = 0; e < w.ends.size; e += 2) {
        const int p1 = w.end_at[e], p2 = w.end_at[e + 1];
        work_array<int>& count = e < 2 * nbonds ? w.nbond : w.nangle;
        const int offset = e < 2 * nbonds ? 0 : MPARTNER;
        add(count, offset, p1, p2);
        if (w.ends[e + 1] != w.ends[e]) add(count, offset, p2, p1);
    }
    // The earlier partners of each atom, each once: counted, then written,
    // each atom's on any thread.
    auto earlier = [&](int k, int* buffer) {
        int count = 0;
        const int* own = w.partner.data + 2 * MPARTNER * static_cast<std::size_t>(k);
        for (int e = 0; e < w.nbond[k]; e++)
            if (own[e] >= 0 && own[e] < k) buffer[count++] = own[e];
        for (int e = 0; e < w.nangle[k]; e++)
            if (own[MPARTNER + e] >= 0 && own[MPARTNER + e] < k) buffer[count++] = own[MPARTNER + e];
        std::sort(buffer, buffer + count);
        return static_cast<int>(std::unique(buffer, buffer + count) - buffer);
    };
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
    for (int k = 0; k < n; k++) {
        int buffer[2 * MPARTNER];
        w.sp_first[k + 1] = earlier(k, buffer);
    }
    w.sp_first[0] = 0;
    for (int k = 0; k < n; k++) w.sp_first[k + 1] += w.sp_first[k];
    if (!w.sp_list.resize(static_cast<std::size_t>(w.sp_first[n]))) return false;
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
    for (int k = 0; k < n; k++) {
        int buffer[2 * MPARTNER];
        const int count = earlier(k, buffer);
        for (int e = 0; e < count; e++) w.sp_list[static_cast<std::size_t>(w.sp_first[k] + e)] = buffer[e];
    }
    // The most special pairs that add to one atom as the earlier one.
    for (int k = 0; k < n; k++) w.sp_named[k] = 0;
    w.most_named = 0;
    for (int e = 0; e < w.sp_first[n]; e++) w.most_named = std::max(w.most_named, ++w.sp_named[w.sp_list[e]]);
    return true;
}

// Whether the pair of the later atom i and the earlier atom j is special.
inline bool is_special(const periodic_work& w, int i, int j) {
    if (i == j) return true;
    const int* first = w.sp_list.data + w.sp_first[i];
    const int* last = w.sp_list.data + w.sp_first[i + 1];
    return std::binary_search(first, last, j);
}

// The half-width of the band of a decision: at least twice the most that
// rounding can move a difference, however the kernels or the definition's
// stepping form it, for positions up to `most` in magnitude.
float decision_band(const box& b, double most) {
    double L = std::max({static_cast<double>(b.L[0]), static_cast<double>(b.L[1]), static_cast<double>(b.L[2])});
    double Lmin = std::min(
        {static_cast<double>(b.L[0]), static_cast<double>(b.L[1]), static_cast<double>(b.L[2])});
    most = std::max(most, L);
    const double u = 1.0 / 16777216.0;  // 2^-24, the relative rounding of a float
    const double steps = 2.0 * most / Lmin + 3.0;
    const double err = u * (2.0 * most + steps * (2.0 * most + L) + 5.0 * L);
    return static_cast<float>(2.0 * err);
}

// v moved by whole cells into the cell centred on the origin, [-L/2, L/2).
// Each step is exact within a cell and a half of the origin (the two terms
// lie within a factor two of each other), so that moving the position back
// by a cell gives the position itself.
// `cells` counts the cells added (negative: taken away).
float wrap(float v, float L, int& cells) {
    const float half = 0.5f * L;
    cells = 0;
    while (v >= half) {
        v -= L;
        cells--;
    }
    while (v < -half) {
        v += L;
        cells++;
    }
    return v;
}

// v moved by `cells` whole cells, a cell at a time, as wrap moves it.
inline float shift_by(float v, float L, int cells) {
    for (; cells < 0; cells++) v -= L;
    for (; cells > 0; cells--) v += L;
    return v;
}

// Positions wrapped into the cell, and the atoms left out of the clusters:
// those with a coordinate not finite or more than four cells out.
bool classify(periodic_work& w, double& most, int threads) {
    const int n = w.n;
    const std::size_t m = static_cast<std::size_t>(n);
    if (!w.wrapped.resize(3 * m) || !w.cells.resize(3 * m) || !w.slot_of.resize(m) || !w.irregular.reserve(m))
        return false;
    float largest = 0.0f;
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static) reduction(max : largest)
    for (int k = 0; k < n; k++) {
        bool regular = true;
        for (int axis = 0; axis < 3; axis++) {
            const float v = w.p[3 * k + axis], L = w.b.L[axis];
            regular = regular && std::isfinite(v) && std::fabs(v) <= 4.0f * L;
        }
        w.slot_of[k] = regular ? -1 : -2;
        if (!regular) continue;
        for (int axis = 0; axis < 3; axis++) {
            const float v = w.p[3 * k + axis];
            largest = std::max(largest, std::fabs(v));
            int cells = 0;
            w.wrapped[3 * k + axis] = wrap(v, w.b.L[axis], cells);
            w.cells[3 * k + axis] = static_cast<signed char>(cells);
        }
    }
    most = largest;
    w.irregular.size = 0;
    for (int k = 0; k < n; k++)
        if (w.slot_of[k] == -2) w.irregular.push(k);
    return true;
}

// Room for `clusters` clusters of slots, and the slots of the atoms left
// out after them.
bool make_slots(periodic_work& w, int clusters) {
    w.clusters = clusters;
    const int others = static_cast<int>(w.irregular.size);
    w.sum_slots = 4 * clusters + 4 * ((others + 3) / 4);
    w.slot_stride = 4 * static_cast<std::size_t>(clusters) + 16;
    if (!w.slot_atom.resize(static_cast<std::size_t>(w.sum_slots)) ||
        !w.slot.resize(SLOT_COLUMNS * w.slot_stride) || !w.fill_i.resize(static_cast<std::size_t>(clusters)) ||
        !w.fill_j.resize(static_cast<std::size_t>(clusters)) ||
        !w.cbox.resize(6 * static_cast<std::size_t>(clusters)) ||
        !w.zbottom.resize(static_cast<std::size_t>(clusters)) ||
        !w.ztop.resize(static_cast<std::size_t>(clusters)))
        return false;
    std::memset(w.slot.data, 0, sizeof(float) * SLOT_COLUMNS * w.slot_stride);
    for (int k = 0; k < w.sum_slots; k++) w.slot_atom[k] = -1;
    for (int k = 0; k < others; k++) {
        const int s2 = 4 * clusters + k;
        w.slot_atom[s2] = w.irregular[k];
        w.slot_of[w.irregular[k]] = s2;
    }
    return true;
}

// Slot s's columns from atom k's wrapped position (three values) and record.
inline void fill_slot(periodic_work& w, std::size_t s, const float* wrapped, const orvaATOM* a) {
    const std::size_t S = w.slot_stride;
    float* f = w.slot.data;
    for (int axis = 0; axis < 3; axis++) {
        f[axis * S + s] = wrapped[axis];
        f[(3 + axis) * S + s] = wrapped[axis] + w.b.L[axis];
    }
    f[6 * S + s] = a->q;
    f[7 * S + s] = a->a;
    f[8 * S + s] = a->b;
}

// Puts atom k into slot s.
void place(periodic_work& w, int s, int k) {
    w.slot_atom[s] = k;
    w.slot_of[k] = s;
    fill_slot(w, static_cast<std::size_t>(s), w.wrapped.data + 3 * static_cast<std::size_t>(k), w.atom[k]);
}

// The fillings and boxes of every cluster from its slots; empty slots at the
// origin with no charge or factors.
void finish_clusters(periodic_work& w, int threads) {
    const std::size_t S = w.slot_stride;
    const float* f = w.slot.data;
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
    for (int c = 0; c < w.clusters; c++) {
        unsigned filled = 0;
        float bx[6] = {INFINITY, -INFINITY, INFINITY, -INFINITY, INFINITY, -INFINITY};
        for (int u = 0; u < 4; u++) {
            const int s = 4 * c + u;
            if (w.slot_atom[s] < 0) continue;
            filled |= 1u << u;
            for (int axis = 0; axis < 3; axis++) {
                const float v = f[axis * S + s];
                bx[2 * axis] = std::min(bx[2 * axis], v);
                bx[2 * axis + 1] = std::max(bx[2 * axis + 1], v);
            }
        }
        w.fill_i[c] = static_cast<std::uint16_t>(((filled & 1u) ? 0x000Fu : 0u) | ((filled & 2u) ? 0x00F0u : 0u) |
                                                 ((filled & 4u) ? 0x0F00u : 0u) | ((filled & 8u) ? 0xF000u : 0u));
        w.fill_j[c] = static_cast<std::uint16_t>(filled * 0x1111u);
        for (int e = 0; e < 6; e++) w.cbox[6 * static_cast<std::size_t>(c) + e] = bx[e];
        w.zbottom[c] = bx[4];
        w.ztop[c] = bx[5];
    }
}

// The plain walk's clusters: the atoms in list order, four to a cluster.
bool plain_clusters(periodic_work& w, int threads) {
    const int regular = w.n - static_cast<int>(w.irregular.size);
    if (!make_slots(w, (regular + 3) / 4)) return false;
    int s = 0;
    for (int k = 0; k < w.n; k++)
        if (w.slot_of[k] == -1) place(w, s++, k);
    finish_clusters(w, threads);
    return true;
}

// The gap between [a0, a1] and [b0, b1] + shift along an axis (0 when they
// overlap).
inline float gap(float a0, float a1, float b0, float b1, float shift) {
    const float g = std::max(b0 + shift - a1, a0 - (b1 + shift));
    return g > 0.0f ? g : 0.0f;
}

// The grid's columns and clusters, and each column's neighbour columns (of
// the same or a higher number) within reach.
bool grid_clusters(periodic_work& w, int regular, int threads) {
    const box& b = w.b;
    const double volume = static_cast<double>(b.L[0]) * b.L[1] * b.L[2];
    // Columns a little narrower than four atoms' share of the cell is deep:
    // the cube of the cutoff fits such clusters best (measured on water).
    double side = 0.9 * std::cbrt(4.0 * volume / std::max(regular, 1));
    const double cap = 2.0 * regular + 64.0;
    while (std::max(1.0, std::floor(b.L[0] / side)) * std::max(1.0, std::floor(b.L[1] / side)) > cap)
        side *= 1.26;
    w.nx = static_cast<int>(std::max(1.0, std::floor(b.L[0] / side)));
    w.ny = static_cast<int>(std::max(1.0, std::floor(b.L[1] / side)));
    const int cols = w.nx * w.ny;
    const std::size_t nc = static_cast<std::size_t>(cols);
    const std::size_t m = static_cast<std::size_t>(w.n);
    if (!w.col_of.resize(m) || !w.col_count.resize(nc + 1) || !w.col_start.resize(nc + 1) ||
        !w.col_atoms.resize(m) || !w.col_cluster.resize(nc + 1) || !w.col_box.resize(4 * nc))
        return false;
    const double sx = w.nx / static_cast<double>(b.L[0]), sy = w.ny / static_cast<double>(b.L[1]);
    const double hx = 0.5 * b.L[0], hy = 0.5 * b.L[1];
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
    for (int k = 0; k < w.n; k++) {
        if (w.slot_of[k] != -1) {
            w.col_of[k] = -1;
            continue;
        }
        const int cx = std::clamp(static_cast<int>((w.wrapped[3 * k] + hx) * sx), 0, w.nx - 1);
        const int cy = std::clamp(static_cast<int>((w.wrapped[3 * k + 1] + hy) * sy), 0, w.ny - 1);
        w.col_of[k] = cx * w.ny + cy;
    }
    for (int c = 0; c <= cols; c++) w.col_count[c] = 0;
    for (int k = 0; k < w.n; k++)
        if (w.col_of[k] >= 0) w.col_count[w.col_of[k] + 1]++;
    w.col_start[0] = 0;
    for (int c = 0; c < cols; c++) w.col_start[c + 1] = w.col_start[c] + w.col_count[c + 1];
    for (int c = 0; c < cols; c++) w.col_count[c] = w.col_start[c];
    for (int k = 0; k < w.n; k++)
        if (w.col_of[k] >= 0) w.col_atoms[w.col_count[w.col_of[k]]++] = k;
    w.col_cluster[0] = 0;
    for (int c = 0; c < cols; c++)
        w.col_cluster[c + 1] = w.col_cluster[c] + (w.col_start[c + 1] - w.col_start[c] + 3) / 4;
    if (!make_slots(w, w.col_cluster[cols])) return false;
    const float* wz = w.wrapped.data;
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(dynamic, 8)
    for (int c = 0; c < cols; c++) {
        int* a = w.col_atoms.data + w.col_start[c];
        const int count = w.col_start[c + 1] - w.col_start[c];
        std::sort(a, a + count, [wz](int p, int q) {
            return wz[3 * p + 2] < wz[3 * q + 2] || (wz[3 * p + 2] == wz[3 * q + 2] && p < q);
        });
        float* cb = w.col_box.data + 4 * c;
        cb[0] = cb[2] = INFINITY;
        cb[1] = cb[3] = -INFINITY;
        for (int e = 0; e < count; e++) {
            place(w, 4 * w.col_cluster[c] + e, a[e]);
            cb[0] = std::min(cb[0], w.wrapped[3 * a[e]]);
            cb[1] = std::max(cb[1], w.wrapped[3 * a[e]]);
            cb[2] = std::min(cb[2], w.wrapped[3 * a[e] + 1]);
            cb[3] = std::max(cb[3], w.wrapped[3 * a[e] + 1]);
        }
    }
    finish_clusters(w, threads);
    // The neighbour columns, of the same or a higher number, each with the
    // images (whole cells along x and y) at which it comes within reach. A
    // column o columns away is at least o - 1 column widths away, so only
    // the columns within reach / width + 1 of it along each axis (each
    // once, however few columns the cell has) can be.
    const float reach = w.cut_search;
    const int rx = std::min(w.nx, static_cast<int>(reach * sx) + 2);
    const int ry = std::min(w.ny, static_cast<int>(reach * sy) + 2);
    // Each column's neighbours, handed to take(neighbour); seen marks the
    // columns taken (a stamp per column, c the stamp).
    auto neighbours_of = [&](int c, int* seen, auto take) {
        const float* ca = w.col_box.data + 4 * c;
        if (w.col_start[c] == w.col_start[c + 1]) return true;
        const int cx = c / w.ny, cy = c % w.ny;
        for (int ox = -rx; ox <= rx; ox++)
            for (int oy = -ry; oy <= ry; oy++) {
                const int d = ((cx + ox) % w.nx + w.nx) % w.nx * w.ny + ((cy + oy) % w.ny + w.ny) % w.ny;
                if (d < c || seen[d] == c || w.col_start[d] == w.col_start[d + 1]) continue;
                seen[d] = c;
                const float* cd = w.col_box.data + 4 * d;
                for (int ix = -1; ix <= 1; ix++) {
                    if (gap(ca[0], ca[1], cd[0], cd[1], ix * b.L[0]) > reach) continue;
                    for (int iy = -1; iy <= 1; iy++) {
                        if (gap(ca[2], ca[3], cd[2], cd[3], iy * b.L[1]) > reach) continue;
                        // Within reach of every row when within reach of
                        // the far side of the column's box.
                        const float shx = ix * b.L[0], shy = iy * b.L[1];
                        const bool always = gap(ca[0], ca[0], cd[0], cd[1], shx) <= reach &&
                                            gap(ca[1], ca[1], cd[0], cd[1], shx) <= reach &&
                                            gap(ca[2], ca[2], cd[2], cd[3], shy) <= reach &&
                                            gap(ca[3], ca[3], cd[2], cd[3], shy) <= reach;
                        take(periodic_work::neighbour{d, static_cast<signed char>(ix),
                                                      static_cast<signed char>(iy), always, shx, shy});
                    }
                }
            }
        return true;
    };
    // Counted, then written, each column's on any thread.
    if (!w.nb_first.resize(nc + 1)) return false;
    bool ok = true;
    for (int pass = 0; pass < 2 && ok; pass++) {
#pragma omp parallel num_threads(threads) if (threads > 1)
        {
            work_array<int> seen;
            const bool mine = seen.resize(nc);
            for (std::size_t c = 0; mine && c < nc; c++) seen[c] = -1;
#pragma omp for schedule(dynamic, 16)
            for (int c = 0; c < cols; c++) {
                if (!mine) {
#pragma omp atomic write
                    ok = false;
                    continue;
                }
                int count = 0;
                if (pass == 0) {
                    neighbours_of(c, seen.data, [&](const periodic_work::neighbour&) { count++; });
                    w.nb_first[c + 1] = count;
                } else {
                    periodic_work::neighbour* out = w.nb.data + w.nb_first[c];
                    neighbours_of(c, seen.data, [&](const periodic_work::neighbour& nb) { out[count++] = nb; });
                }
            }
        }
        if (pass == 0) {
            w.nb_first[0] = 0;
            for (int c = 0; c < cols; c++) w.nb_first[c + 1] += w.nb_first[c];
            ok = ok && w.nb.resize(static_cast<std::size_t>(w.nb_first[cols]));
        }
    }
    if (!ok) return false;
    return true;
}

// The special pairs' bits, grouped by the row that holds them.
bool special_masks(periodic_work& w, int threads) {
    // Each special pair's bits in the place of its entry in sp_list (a row
    // of -1 for a pair outside the clusters), then grouped by row.
    const std::size_t total = static_cast<std::size_t>(w.sp_first[w.n]);
    const std::size_t nc = static_cast<std::size_t>(w.clusters);
    if (!w.spb.resize(total) || !w.spb_first.resize(nc + 1) || !w.spb_at.resize(nc)) return false;
    const int slots = 4 * w.clusters;
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
    for (int t = 0; t < w.n; t++) {
        const int st = w.slot_of[t];
        for (int e = w.sp_first[t]; e < w.sp_first[t + 1]; e++) {
            const int se = w.slot_of[w.sp_list[e]];
            special_bits sb{-1, 0, 0};
            if (st >= 0 && st < slots && se >= 0 && se < slots) {
                const int ct = st / 4, ce = se / 4, ut = st % 4, ue = se % 4;
                if (ct < ce) {
                    sb = {ct, ce, static_cast<std::uint16_t>(1u << (4 * ut + ue))};
                } else if (ct > ce) {
                    sb = {ce, ct, static_cast<std::uint16_t>(1u << (4 * ue + ut))};
                } else {
                    // Within one cluster both lanes of the pair (a cluster
                    // may meet itself at another image, every lane but the
                    // diagonal).
                    sb = {ct, ct, static_cast<std::uint16_t>(1u << (4 * ut + ue) | 1u << (4 * ue + ut))};
                }
            }
            w.spb[static_cast<std::size_t>(e)] = sb;
        }
    }
    for (std::size_t c = 0; c <= nc; c++) w.spb_first[c] = 0;
    for (std::size_t e = 0; e < total; e++)
        if (w.spb[e].row >= 0) w.spb_first[w.spb[e].row + 1]++;
    for (std::size_t c = 0; c < nc; c++) w.spb_first[c + 1] += w.spb_first[c];
    if (!w.spb_sorted.resize(static_cast<std::size_t>(w.spb_first[nc]))) return false;
    for (std::size_t c = 0; c < nc; c++) w.spb_at[c] = w.spb_first[c];
    for (std::size_t e = 0; e < total; e++)
        if (w.spb[e].row >= 0) w.spb_sorted[w.spb_at[w.spb[e].row]++] = w.spb[e];
    return true;
}

// The image index of shifts (sx, sy, sz) cells of the partner.
inline int image_index(int sx, int sy, int sz) { return (sx + 1) * 9 + (sy + 1) * 3 + (sz + 1); }

// Of a cluster with itself: the pairs u < v at its own image; at another
// image every pair but u = v, for one of each two opposite images only.
constexpr std::uint16_t UPPER_PAIRS = 0x08CE;
constexpr std::uint16_t OFF_DIAGONAL = 0x7BDE;

// The lanes of an entry of row i with partner j at image (sx, sy, sz): all
// pairs, but of a cluster with itself the pairs u < v at its own image, and
// at another image every pair but u = v for one of each two opposite images
// (0 for the other).
inline std::uint16_t own_lanes(int i, int j, int sx, int sy, int sz) {
    if (j != i) return 0xFFFF;
    if (sx == 0 && sy == 0 && sz == 0) return UPPER_PAIRS;
    return sx > 0 || (sx == 0 && (sy > 0 || (sy == 0 && sz > 0))) ? OFF_DIAGONAL : 0;
}

// How many of v[0 .. n-1] lie below t, and not above t.
inline int count_below(const float* v, int n, float t) {
    int c = 0;
    for (int k = 0; k < n; k++) c += v[k] < t;
    return c;
}
inline int count_not_above(const float* v, int n, float t) {
    int c = 0;
    for (int k = 0; k < n; k++) c += v[k] <= t;
    return c;
}

// Appends the run lo .. hi - 1 of row i at an image to s.runs. false
// without memory.
inline bool take_run(periodic_work::scratch& s, int i, int lo, int hi, int sx, int sy, int sz) {
    if (lo >= hi) return true;
    s.named[lo]++;
    s.named[hi]--;
    s.row_partners += hi - lo;
    return s.runs.push(
        {lo, hi, static_cast<std::uint16_t>(image_index(sx, sy, sz)), own_lanes(i, i, sx, sy, sz)});
}

// The rows of one unit of work, each handed to row(r) with its runs: in a
// plain walk the unit is one row, every later cluster its partner; in the
// grid a column, its rows in order, each with a run of each neighbour column
// at each image within reach. The row's special pairs are marked in
// s.special meanwhile. false without memory.
template <class Row>
bool walk_unit(const periodic_work& w, int unit, periodic_work::scratch& s, Row row) {
    auto begin_row = [&](int i) {
        s.runs.size = 0;
        s.row_partners = 0;
        for (int e = w.spb_first[i]; e < w.spb_first[i + 1]; e++)
            s.special[w.spb_sorted[e].j] = static_cast<std::uint16_t>(s.special[w.spb_sorted[e].j] |
                                                                      w.spb_sorted[e].bits);
    };
    bool room = true;
    auto end_row = [&](int i) {
        s.most_entries = std::max(s.most_entries, s.row_partners);
        const std::size_t need = static_cast<std::size_t>(s.row_partners) + 1;
        if (s.hits.capacity < need && !(s.hits.reserve(need) && s.nears.reserve(need))) {
            room = false;
            return;
        }
        row(periodic_row{i, s.runs.data, static_cast<int>(s.runs.size), s.special.data, s.hits.data,
                         s.nears.data});
        for (int e = w.spb_first[i]; e < w.spb_first[i + 1]; e++) s.special[w.spb_sorted[e].j] = 0;
    };
    if (w.plain) {
        const int i = unit;
        begin_row(i);
        if (!take_run(s, i, i, w.clusters, 0, 0, 0)) return false;
        end_row(i);
        return room;
    }
    const int col = unit;
    const int first = w.col_cluster[col], end = w.col_cluster[col + 1];
    if (first == end) return true;
    const int nb0 = w.nb_first[col], nnb = w.nb_first[col + 1] - nb0;
    const float reach = w.cut_search;
    const box& b = w.b;
    for (int i = first; i < end; i++) {
        begin_row(i);
        const float* bi = w.cbox.data + 6 * static_cast<std::size_t>(i);
        const float low = bi[4] - reach, high = bi[5] + reach;
        // Images below or above the cell only where the reach crosses its
        // face (every position lies in [-L/2, L/2)).
        const int sz_first = low < -0.5f * b.L[2] ? -1 : 0, sz_last = high >= 0.5f * b.L[2] ? 1 : 0;
        for (int t = 0; t < nnb; t++) {
            const periodic_work::neighbour& nb = w.nb[nb0 + t];
            if (!nb.always) {
                const float* cb = w.col_box.data + 4 * nb.col;
                if (gap(bi[0], bi[1], cb[0], cb[1], nb.shx) > reach ||
                    gap(bi[2], bi[3], cb[2], cb[3], nb.shy) > reach)
                    continue;
            }
            const int jend = w.col_cluster[nb.col + 1];
            for (int sz = sz_first; sz <= sz_last; sz++) {
                const float shift = sz * b.L[2];
                // The clusters of a column ascend in z, both ends: the run is
                // those whose top reaches the row's reach from below and whose
                // bottom is not above it, counted without branches.
                const int jfirst = w.col_cluster[nb.col];
                const int lo = jfirst + count_below(w.ztop.data + jfirst, jend - jfirst, low - shift);
                const int hi = jfirst + count_not_above(w.zbottom.data + jfirst, jend - jfirst, high - shift);
                if (!take_run(s, i, nb.col == col ? std::max(lo, i) : lo, hi, nb.sx, nb.sy, sz)) return false;
            }
        }
        end_row(i);
        if (!room) return false;
    }
    return true;
}

// The atoms whose own pairs one thread takes at a time.
constexpr int ATOM_CHUNK = 256;

// The units of work of a call: the grid's columns, or the plain walk's rows.
inline int work_units(const periodic_work& w) { return w.plain ? w.clusters : w.nx * w.ny; }

// The pair of two slots of the kernels, decided and evaluated as defined.
void exact_slots(const void* context, int si, int sj, exact_pair& out) {
    const periodic_work& w = *static_cast<const periodic_work*>(context);
    const int pi = w.slot_atom[si], pj = w.slot_atom[sj];
    const int later = std::max(pi, pj), earlier = std::min(pi, pj);
    out = defined_pair(w.p.data + 3 * later, w.p.data + 3 * earlier, w.atom[later], w.atom[earlier], false, w.b);
    if (later != pi)
        for (float& f : out.f) f = -f;
}

// The kept list's buffer beyond the cutoff, in A: each build costs about
// as much as two calls that keep the list, and every listed pair costs at
// every call. On liquid water at room temperature (the fastest atoms move
// the half buffer in a few steps of 1 fs) 0.7 A gave the fastest steps of
// the widths tried from 0.4 to 2 A.
constexpr float LIST_BUFFER = 0.7f;

// Everything a call needs before the pairs; false without memory.
bool prepare(periodic_work& w, float l, int threads) {
    w.C = static_cast<float>(COULOMB_KCAL);
    double most = 0.0;
    if (!read_atoms(w, l, threads)) return false;
    if (!read_partners(w, threads)) return false;
    if (!classify(w, most, threads)) return false;
    const box& b = w.b;
    // The grid's kept list reaches a buffer beyond the cutoff (at most a
    // quarter of a cell, so that the images of a pair within reach stay
    // those of one cell either way); its positions may move by up to half
    // the buffer, which the band of rounding must allow for too.
    const float buffer = std::min(LIST_BUFFER, 0.25f * std::min({b.L[0], b.L[1], b.L[2]}));
    const float band = decision_band(b, most + buffer);
    bool grid = true;
    for (int axis = 0; axis < 3; axis++) grid = grid && b.cutoff + 3.0f * band < 0.5f * b.L[axis];
    w.plain = !grid;
    const float reach = b.cutoff + buffer + 4.0f * band;
    w.cut_search = grid ? reach + band : b.cutoff + 2.0f * band;
    // Half the buffer, less a part in a million for the rounding of the
    // test's differences.
    w.kept.moved = 0.5f * buffer * (1.0f - 1.0f / 1048576.0f);
    const int regular = w.n - static_cast<int>(w.irregular.size);
    if (!(grid ? grid_clusters(w, regular, threads) : plain_clusters(w, threads))) return false;
    if (!special_masks(w, threads)) return false;
    periodic_call& c = w.call;
    const std::size_t S = w.slot_stride;
    const float* f = w.slot.data;
    for (int axis = 0; axis < 3; axis++) {
        c.x[axis] = f + axis * S;
        c.lifted[axis] = f + (3 + axis) * S;
    }
    c.q = f + 6 * S;
    c.a = f + 7 * S;
    c.b = f + 8 * S;
    c.fill_i = w.fill_i.data;
    c.fill_j = w.fill_j.data;
    c.cutoff = b.cutoff;
    for (int axis = 0; axis < 3; axis++) {
        const float L = b.L[axis];
        c.L[axis] = L;
        const bool every = b.cutoff >= 0.5f * L;
        c.cut[axis] = every && w.plain ? 3e38f : b.cutoff;
        c.edge[axis] = every && w.plain ? 0.5f * L : b.cutoff;
    }
    c.band = band;
    c.reach = reach;
    c.C = w.C;
    c.plain = w.plain;
    for (int sx = -1; sx <= 1; sx++)
        for (int sy = -1; sy <= 1; sy++)
            for (int sz = -1; sz <= 1; sz++) {
                // The partner's image lies at x_j + s L: s = 1 lifts the
                // partner, s = -1 the row.
                const int image = image_index(sx, sy, sz);
                const int s[3] = {sx, sy, sz};
                for (int axis = 0; axis < 3; axis++) {
                    c.lift_i[image][axis] = s[axis] < 0;
                    c.lift_j[image][axis] = s[axis] > 0;
                    c.image_j[image][axis] = s[axis] > 0 ? c.lifted[axis] : c.x[axis];
                    c.image_i[image][axis] = s[axis] < 0 ? 3 : 0;
                }
            }
    c.exact = exact_slots;
    c.context = &w;
    return true;
}

bool make_scratch(periodic_work& w, int threads) {
    if (w.nscratch < threads) {
        w.per_thread.reset(new (std::nothrow) periodic_work::scratch[threads]);
        w.nscratch = w.per_thread ? threads : 0;
        if (!w.per_thread) return false;
    }
    for (int t = 0; t < threads; t++) {
        periodic_work::scratch& s = w.per_thread[t];
        if (!s.special.resize(static_cast<std::size_t>(w.clusters)) ||
            !s.named.resize(static_cast<std::size_t>(w.clusters) + 1))
            return false;
        for (int c = 0; c < w.clusters; c++) s.special[c] = 0;
        for (int c = 0; c <= w.clusters; c++) s.named[c] = 0;
        s.most_entries = 0;
    }
    return true;
}

// The most values any one force sum takes in a call: an entry of a row
// naming its cluster, its own row's sums (one every few entries, see the
// kernels), its atom's own pairs and the special pairs of later atoms naming
// it, one from each atom left out of the clusters.
long most_sums(const periodic_work& w, int threads) {
    long most_named = 0, most_entries = 0, named = 0;
    for (int c = 0; c < w.clusters; c++) {
        for (int t = 0; t < threads; t++) named += w.per_thread[t].named[c];
        most_named = std::max(most_named, named);
    }
    for (int t = 0; t < threads; t++) most_entries = std::max<long>(most_entries, w.per_thread[t].most_entries);
    // (A block also hands a slot up to four pairs taken one by one.)
    return 5 * most_named + 4 * (most_entries / 16 + 2) + w.most_named + 1 + static_cast<long>(w.irregular.size);
}

// The threads of a call: the grid's walk costs about a microsecond an atom,
// the plain walk meets every pair.
int term_threads(const periodic_work& w) {
    return w.plain ? threads_for(thread_job::pair_walk, w.n) : threads_for(thread_job::periodic_cells, w.n);
}

// The pairs of atom t taken one by one: its special pairs, and, when it is
// left out of the clusters, its ordinary pairs with every atom in the
// clusters and with the atoms left out before it. Returns the energy; the
// forces go to add(sum index, value).
template <class Add>
double atom_pairs(const periodic_work& w, int t, Add add) {
    const orvaATOM* at = w.atom[t];
    const float* pt = w.p.data + 3 * t;
    const int st = w.slot_of[t];
    float energy = 0.0f;
    float own[3] = {0.0f, 0.0f, 0.0f};
    // The atom with itself: its two shares cancel (but for a NaN).
    exact_pair self = defined_pair(pt, pt, at, at, true, w.b);
    if (self.counts) {
        energy += self.energy;
        for (int a = 0; a < 3; a++) own[a] += self.f[a] - self.f[a];
    }
    auto with = [&](int j, bool special, bool later) {
        const exact_pair q = later ? defined_pair(pt, w.p.data + 3 * j, at, w.atom[j], special, w.b)
                                   : defined_pair(w.p.data + 3 * j, pt, w.atom[j], at, special, w.b);
        if (!q.counts) return;
        energy += q.energy;
        const float sign = later ? 1.0f : -1.0f;
        for (int a = 0; a < 3; a++) {
            own[a] += sign * q.f[a];
            add(sum_index(w, w.slot_of[j], a), -sign * q.f[a]);
        }
    };
    for (int e = w.sp_first[t]; e < w.sp_first[t + 1]; e++) with(w.sp_list[e], true, true);
    if (st >= 4 * w.clusters) {
        for (int j = 0; j < w.n; j++) {
            if (j == t) continue;
            const int sj = w.slot_of[j];
            if (sj >= 4 * w.clusters && j > t) continue;
            const int later = std::max(j, t), earlier = std::min(j, t);
            if (is_special(w, later, earlier)) continue;
            with(j, false, t > j);
        }
    }
    for (int a = 0; a < 3; a++) add(sum_index(w, st, a), own[a]);
    return static_cast<double>(energy);
}

// The kept list for a call at trial positions l: true when it still holds
// (the box of its build, the same atoms in the same order, the same bond and
// angle records, and no atom of the clusters moved more than half the buffer
// along any axis since the build), the positions, the slots' columns and
// the charges and factors then read afresh. false: build everything again.
bool refresh(periodic_work& w, float l, int threads) {
    periodic_work::kept_list& k = w.kept;
    if (!k.valid) return false;
    for (int axis = 0; axis < 3; axis++)
        if (w.b.L[axis] != k.b.L[axis]) return false;
    if (w.b.cutoff != k.b.cutoff) return false;
    const int n = a_number();
    if (n != k.n || atom_records.size() != k.records || bond_changes() != k.bonds || angle_changes() != k.angles)
        return false;
    orvaATOM* const* r = atom_records.data();
    if (k.table) {
        if (n == 0 || all_atoms().head != r[0]) return false;
    } else {
        int q = 0;
        for (orvaATOM* a : all_atoms()) {
            if (q == w.n) break;
            if (w.atom[q++] != a) return false;
        }
        if (q != w.n) return false;
    }
    const int slots = 4 * w.clusters;
    const float moved = k.moved;
    const float* L = w.b.L;
    bool held = true;
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static) reduction(&& : held)
    for (int q = 0; q < w.n; q++) {
        const orvaATOM* a = w.atom[q];
        if (k.table && (a != r[q] || (q + 1 < n && a->next != r[q + 1]))) held = false;
        float* p = w.p.data + 3 * static_cast<std::size_t>(q);
        p[0] = a->x + l * a->dx;
        p[1] = a->y + l * a->dy;
        p[2] = a->z + l * a->dz;
        const int slot = w.slot_of[q];
        // (An atom left out of the clusters has its pairs taken one by one.)
        if (slot >= slots) continue;
        float wrapped[3];
        for (int axis = 0; axis < 3; axis++) {
            const std::size_t e = 3 * static_cast<std::size_t>(q) + static_cast<std::size_t>(axis);
            // (A NaN fails the test.)
            if (!(std::fabs(p[axis] - k.p0[e]) <= moved)) held = false;
            wrapped[axis] = shift_by(p[axis], L[axis], w.cells[e]);
        }
        fill_slot(w, static_cast<std::size_t>(slot), wrapped, a);
    }
    return held;
}

// The kept list of the grid from the runs of every row, at the positions of
// the build. false without memory.
bool build_list(periodic_work& w, int threads) {
    periodic_work::kept_list& k = w.kept;
    const periodic_kernels& kern = periodic_kernels_in_use();
    const int units = work_units(w);
    if (units > k.units) {
        k.unit_entries.reset(new (std::nothrow) work_array<periodic_hit>[static_cast<std::size_t>(units)]);
        k.units = k.unit_entries ? units : 0;
        if (!k.unit_entries) return false;
    }
    if (!k.row_first.resize(static_cast<std::size_t>(w.clusters) + 1)) return false;
    bool failed = false;
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(dynamic, 1)
    for (int u = 0; u < units; u++) {
        periodic_work::scratch& s = w.per_thread[thread_index()];
        work_array<periodic_hit>& out = k.unit_entries[u];
        out.size = 0;
        bool room = true;
        const bool ok = walk_unit(w, u, s, [&](const periodic_row& row) {
            const std::size_t need = out.size + static_cast<std::size_t>(s.row_partners) + 1;
            if (!room || (need > out.capacity && !out.reserve(std::max(need, 2 * out.capacity)))) {
                room = false;
                return;
            }
            const int m = kern.list_row(w.call, row, out.data + out.size);
            out.size += static_cast<std::size_t>(m);
            k.row_first[row.i + 1] = m;
        });
        if (!ok || !room) {
#pragma omp atomic write
            failed = true;
        }
    }
    if (failed) return false;
    k.row_first[0] = 0;
    int most = 0;
    for (int i = 0; i < w.clusters; i++) {
        most = std::max(most, k.row_first[i + 1]);
        k.row_first[i + 1] += k.row_first[i];
    }
    if (!k.entries.resize(static_cast<std::size_t>(k.row_first[w.clusters]))) return false;
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
    for (int u = 0; u < units; u++) {
        const work_array<periodic_hit>& from = k.unit_entries[u];
        if (from.size)
            std::memcpy(k.entries.data + k.row_first[w.col_cluster[u]], from.data,
                        sizeof(periodic_hit) * from.size);
    }
    k.most_entries = most;
    k.most_sums = most_sums(w, threads);
    if (!k.p0.resize(w.p.size)) return false;
    std::memcpy(k.p0.data, w.p.data, sizeof(float) * w.p.size);
    k.b = w.b;
    k.n = a_number();
    k.records = atom_records.size();
    k.bonds = bond_changes();
    k.angles = angle_changes();
    k.valid = true;
    return true;
}

// Room in each thread's scratch for the one-by-one pairs of a kept list's
// rows.
bool list_scratch(periodic_work& w, int threads) {
    if (w.nscratch < threads) {
        w.per_thread.reset(new (std::nothrow) periodic_work::scratch[threads]);
        w.nscratch = w.per_thread ? threads : 0;
        if (!w.per_thread) return false;
    }
    const std::size_t clusters = static_cast<std::size_t>(w.clusters);
    for (int t = 0; t < threads; t++) {
        periodic_work::scratch& s = w.per_thread[t];
        if (!s.nears.reserve(static_cast<std::size_t>(w.kept.most_entries) + 1) ||
            !s.touched.resize(clusters + 1))
            return false;
        // (Lanes and marks are left cleared by every unit.)
        const std::size_t lanes = 48 * clusters + 16;
        if (s.lanes.size < lanes) {
            if (!s.lanes.resize(lanes)) return false;
            std::memset(s.lanes.data, 0, sizeof(float) * lanes);
        }
        if (s.seen.size < clusters) {
            if (!s.seen.resize(clusters)) return false;
            std::memset(s.seen.data, 0, clusters);
        }
    }
    return true;
}

// Unit u of the kept list with thread scratch s.
periodic_unit list_unit(const periodic_work& w, int u, periodic_work::scratch& s) {
    return periodic_unit{w.col_cluster[u], w.col_cluster[u + 1], w.kept.row_first.data, w.kept.entries.data,
                         s.nears.data,     s.lanes_at(),         s.seen.data,           s.touched.data};
}

// Ready for the pairs of a call at trial positions l: the kept list
// refreshed, or everything built again. false without memory.
bool ready(periodic_work& w, float l) {
    const int setup = threads_for(thread_job::periodic_setup, a_number());
    if (refresh(w, l, setup)) return true;
    w.kept.valid = false;
    if (!prepare(w, l, setup)) return false;
    const int threads = term_threads(w);
    if (!make_scratch(w, threads)) return false;
    return w.plain || build_list(w, threads);
}

}  // namespace

int v_periodic(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    periodic_work& w = work();
    const char* who = "cannot allocate memory in v_periodic";
    if (!read_box(w.b)) return 0;
    if (!ready(w, l)) {
        aaerror(who);
        return 0;
    }
    const int threads = term_threads(w);
    if (!(w.plain ? make_scratch(w, threads) : list_scratch(w, threads)) ||
        !w.row_energy.resize(static_cast<std::size_t>(w.clusters)) ||
        !w.atom_energy.resize(static_cast<std::size_t>(w.n))) {
        aaerror(who);
        return 0;
    }
    const periodic_kernels& k = periodic_kernels_in_use();
    const int units = work_units(w);
    bool failed = false;
    // The units of work, then the atoms' own pairs a chunk at a time, in one
    // loop: a thread that waits for the others waits once.
    const int work = units + (w.n + ATOM_CHUNK - 1) / ATOM_CHUNK;
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(dynamic, 1)
    for (int u = 0; u < work; u++) {
        periodic_work::scratch& s = w.per_thread[thread_index()];
        if (u < units && !w.plain) {
            k.list_energy(w.call, list_unit(w, u, s), w.row_energy.data);
            continue;
        }
        if (u < units) {
            const bool ok = walk_unit(
                w, u, s, [&](const periodic_row& row) { w.row_energy[row.i] = k.energy(w.call, row); });
            if (!ok) {
#pragma omp atomic write
                failed = true;
            }
            continue;
        }
        const int t0 = (u - units) * ATOM_CHUNK, t1 = std::min(w.n, t0 + ATOM_CHUNK);
        for (int t = t0; t < t1; t++) w.atom_energy[t] = atom_pairs(w, t, [](std::size_t, float) {});
    }
    if (failed) {
        aaerror(who);
        return 0;
    }
    double sum = 0.0;
    for (int i = 0; i < w.clusters; i++) sum += w.row_energy[i];
    for (int t = 0; t < w.n; t++) sum += w.atom_energy[t];
    *V = static_cast<float>(static_cast<double>(*V) + sum);
    return 1;
}

int f_periodic(double lambda) {
    const float l = static_cast<float>(lambda);
    periodic_work& w = work();
    if (!read_box(w.b)) return 0;
    const char* who = "cannot allocate memory in f_periodic";
    if (!ready(w, l)) {
        aaerror(who);
        return 0;
    }
    const int threads = term_threads(w);
    if (!(w.plain ? make_scratch(w, threads) : list_scratch(w, threads))) {
        aaerror(who);
        return 0;
    }
    const std::size_t nsums = static_cast<std::size_t>(PERIODIC_SUMS) * static_cast<std::size_t>(w.sum_slots / 4);
    if (!w.sums.prepare(nsums, threads)) {
        aaerror(who);
        return 0;
    }
    const periodic_kernels& k = periodic_kernels_in_use();
    const int units = work_units(w);
    const float scale = static_cast<float>(FIXED_ONE);
    bool failed = false;
    // The units of work, then the atoms' own pairs a chunk at a time, in one
    // loop: a thread that waits for the others waits once.
    const int work = units + (w.n + ATOM_CHUNK - 1) / ATOM_CHUNK;
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        const int t = thread_index();
        periodic_work::scratch& s = w.per_thread[t];
        std::int64_t* mine = w.sums.claim(t, 0, nsums);
        fixed_guard g;
#pragma omp for schedule(dynamic, 1)
        for (int u = 0; u < work; u++) {
            if (u < units && !w.plain) {
                fixed_guard r;
                r.worst = k.list_fixed(w.call, list_unit(w, u, s), mine);
                g.join(r);
                continue;
            }
            if (u < units) {
                const bool ok = walk_unit(w, u, s, [&](const periodic_row& row) {
                    fixed_guard r;
                    r.worst = k.forces_fixed(w.call, row, mine);
                    g.join(r);
                });
                if (!ok) {
#pragma omp atomic write
                    failed = true;
                }
                continue;
            }
            const int a0 = (u - units) * ATOM_CHUNK, a1 = std::min(w.n, a0 + ATOM_CHUNK);
            for (int a = a0; a < a1; a++)
                atom_pairs(w, a, [&](std::size_t at, float v) {
                    const float scaled = v * scale;
                    g.see(scaled);
                    mine[at] += fixed_round(scaled);
                });
        }
        w.sums.report(t, g);
    }
    if (failed) {
        aaerror(who);
        return 0;
    }
    const long stretches = w.plain ? most_sums(w, threads) : w.kept.most_sums;
    const bool fits = w.sums.fits(fixed_limit(stretches) * scale);
    if (fits) {
        // Each atom's sums over the threads' buffers, on threads for a large
        // model only.
        const int join = threads_for(thread_job::periodic_setup, w.n);
#pragma omp parallel for num_threads(join) if (join > 1) schedule(static)
        for (int q = 0; q < w.n; q++) {
            orvaATOM* p = w.atom[q];
            const int slot = w.slot_of[q];
            p->fx += fixed_to_float(w.sums.total(sum_index(w, slot, 0)));
            p->fy += fixed_to_float(w.sums.total(sum_index(w, slot, 1)));
            p->fz += fixed_to_float(w.sums.total(sum_index(w, slot, 2)));
        }
    }
    if (!fits) {
        // A force too large for the fixed point, or not finite: the call
        // again on one thread, in float sums in row order, then atom order.
        if (!w.float_sums.resize(nsums)) {
            aaerror(who);
            return 0;
        }
        float* sums = w.float_sums.data;
        for (std::size_t q = 0; q < nsums; q++) sums[q] = 0.0f;
        periodic_work::scratch& s = w.per_thread[0];
        for (int u = 0; u < units; u++) {
            if (!w.plain) {
                k.list_float(w.call, list_unit(w, u, s), sums);
                continue;
            }
            const bool ok = walk_unit(w, u, s,
                                      [&](const periodic_row& row) { k.forces_float(w.call, row, sums); });
            if (!ok) {
                aaerror(who);
                return 0;
            }
        }
        for (int a = 0; a < w.n; a++) atom_pairs(w, a, [&](std::size_t at, float v) { sums[at] += v; });
        for (int q = 0; q < w.n; q++) {
            orvaATOM* p = w.atom[q];
            const int slot = w.slot_of[q];
            p->fx += sums[sum_index(w, slot, 0)];
            p->fy += sums[sum_index(w, slot, 1)];
            p->fz += sums[sum_index(w, slot, 2)];
        }
    }
    return 1;
}
