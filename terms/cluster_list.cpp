// The cluster pair list of the cutoff term: the grid, the clusters, the
// search and the list's entries (see cluster_list.h).
//
// The search is linear in atoms: a cluster meets only the clusters of the
// columns within the cutoff of its box, and in each of those columns only
// the run of clusters whose z range comes within the cutoff. The bounding
// boxes prune with the same float arithmetic as the pair test, applied to
// their corner coordinates; float subtraction, squaring and addition are
// monotone, so a pruned cluster pair holds no pair that the test would pass.
// The pair test is written once, in plain float operations (this file is
// compiled without contraction into fused multiply-adds), and decides every
// bit.
//
// Threads (one per 1,500 atoms at most) take the clusters in any order;
// every cluster's row is the same whichever thread finds it, and the rows
// are joined in cluster order, so the list never depends on the thread count.
#include "terms/cluster_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "terms/force_sum.h"

#include "host/threads.h"
#include "terms/vector_path.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {
// An excluded pair seen from one of its clusters: the other atom's slot, and
// this atom's place (0..3) in the cluster.
struct exclusion {
    int other;
    int lane;
};

// The work arrays of a build, kept from one build to the next.
struct build_work {
    work_array<float> xyz;              // x, y, z columns in list order
    work_array<int> position;           // per record index: its list position, -1 for none
    work_array<int> ex_first, ex_list;  // per atom: the earlier atoms it excludes (list positions)
    work_array<int> col_of;             // per atom: its column
    work_array<int> col_first;          // per column: its first atom in col_atoms; one entry more
    work_array<int> col_atoms;          // atoms grouped by column, by z inside each
    work_array<int> col_cluster;        // per column: its first cluster; one entry more
    work_array<float> col_box;          // per column: x low, x high, y low, y high
    work_array<int> cluster_col;        // per cluster: its column
    work_array<float> box;              // x low of every cluster, then y low, z low, x high, y high, z high
    std::size_t box_stride = 0;         // clusters and spare entries for whole vectors
    work_array<unsigned char> filled;   // per cluster: bit u set when slot u holds an atom
    work_array<float> sx, sy, sz;       // per slot: the coordinates (0 for an empty slot)
    work_array<int> ex_start;           // per cluster: its first exclusion in ex_of; one entry more
    work_array<exclusion> ex_of;        // grouped by cluster, each group by the other slot
    work_array<int> row_part, row_at;   // per cluster: the part holding its row, and where
    std::unique_ptr<work_array<cluster_entry>[]> parts;  // per thread: the rows it found
    std::unique_ptr<work_array<int>[]> named;            // per thread: entries naming each cluster
    int nparts = 0;
};

build_work& work() {
    static build_work w;
    return w;
}

// For each pair of slot fillings, the bits of the pairs whose slots both
// hold atoms: bit 4u + v for slot u of the row's cluster, v of the other.
struct filled_pairs {
    std::uint16_t bits[16][16] = {};
    constexpr filled_pairs() {
        for (int fi = 0; fi < 16; fi++)
            for (int fj = 0; fj < 16; fj++)
                for (int u = 0; u < 4; u++)
                    for (int v = 0; v < 4; v++)
                        if ((fi >> u & 1) && (fj >> v & 1))
                            bits[fi][fj] = static_cast<std::uint16_t>(bits[fi][fj] | 1u << (4 * u + v));
    }
};
constexpr filled_pairs FILLED_PAIRS;
// Of a cluster with itself, the pairs u < v.
constexpr std::uint16_t UPPER_PAIRS = 0x08CE;

// The gap between [alo, ahi] and [blo, bhi] along one axis (0 when they
// overlap) in float: never more than the float difference of a point of one
// and a point of the other.
inline float gap(float alo, float ahi, float blo, float bhi) {
    const float g1 = blo - ahi, g2 = alo - bhi;
    const float g = g1 > g2 ? g1 : g2;
    return g > 0.0f ? g : 0.0f;
}
// Two boxes (or a box and a column) that no pair within the cutoff spans.
inline bool apart(float gx, float gy, float gz, float c, float c2) {
    return gx > c || gy > c || gz > c || gx * gx + gy * gy + gz * gz > c2;
}

// The atoms of the store in list order, their positions and the earlier
// atoms each excludes. The list is in creation order, as the record table
// is; the list is walked instead if its links do not confirm that order.
bool read_atoms(cluster_list& cl, build_work& w, int threads) {
    const int n = a_number();
    const int records = static_cast<int>(atom_records.size());
    orvaATOM* const* r = atom_records.data();
    bool table = records == n && n > 0 && all_atoms().head == r[0];
    for (int k = 0; table && k + 1 < n; k++) table = r[k]->next == r[k + 1];
    int k = 0;
    if (table) {
        cl.atom_walk.release();
        cl.atom = r;
        k = n;
    } else {
        if (!cl.atom_walk.resize(static_cast<std::size_t>(n))) return false;
        for (orvaATOM* p : all_atoms()) {
            if (k == n) break;
            cl.atom_walk[k++] = p;
        }
        cl.atom = cl.atom_walk.data;
    }
    cl.atoms = k;
    const std::size_t m = static_cast<std::size_t>(k);
    if (!w.xyz.resize(3 * m) || !w.ex_first.resize(m + 1) ||
        !w.position.resize(static_cast<std::size_t>(records)))
        return false;
    float* x = w.xyz.data;
    float* y = x + m;
    float* z = y + m;
    int* position = w.position.data;
    orvaATOM* const* atom = cl.atom;
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
#pragma omp for schedule(static)
        for (int e = 0; e < records; e++) position[e] = table ? e : -1;
        if (!table) {
#pragma omp for schedule(static)
            for (int q = 0; q < k; q++)
                if (atom[q]->index >= 0 && atom[q]->index < records) position[atom[q]->index] = q;
        }
        // The count of each atom's earlier excluded atoms, one ahead.
#pragma omp for schedule(static)
        for (int q = 0; q < k; q++) {
            const orvaATOM* a = atom[q];
            x[q] = a->x;
            y[q] = a->y;
            z[q] = a->z;
            int count = 0;
            for (int e = 0; e < a->dontuse && e < NEXCLUDE; e++) {
                const int idx = a->excluded[e];
                const int j = idx >= 0 && idx < records ? position[idx] : -1;
                count += j >= 0 && j < q;
            }
            w.ex_first[q + 1] = count;
        }
    }
    w.ex_first[0] = 0;
    for (int q = 0; q < k; q++) w.ex_first[q + 1] += w.ex_first[q];
    if (!w.ex_list.resize(static_cast<std::size_t>(w.ex_first[k]))) return false;
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
    for (int q = 0; q < k; q++) {
        const orvaATOM* a = atom[q];
        int at = w.ex_first[q];
        for (int e = 0; e < a->dontuse && e < NEXCLUDE; e++) {
            const int idx = a->excluded[e];
            const int j = idx >= 0 && idx < records ? position[idx] : -1;
            if (j >= 0 && j < q) w.ex_list[at++] = j;
        }
    }
    return true;
}

// The columns over x and y, about as wide as four atoms' share of the
// model's box is deep, so that a cluster of four is about as long as it is
// wide. false when a coordinate is not finite.
struct column_grid {
    int nx = 1, ny = 1;
    double lo[2] = {0, 0}, inv = 1.0;
};
bool make_columns(const float* x, const float* y, const float* z, int n, int threads, column_grid& g) {
    float flo[3] = {INFINITY, INFINITY, INFINITY}, fhi[3] = {-INFINITY, -INFINITY, -INFINITY};
    bool finite = true;
    const float* c[3] = {x, y, z};
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static) reduction(min : flo[:3]) \
    reduction(max : fhi[:3]) reduction(&& : finite)
    for (int k = 0; k < n; k++)
        for (int axis = 0; axis < 3; axis++) {
            const float v = c[axis][k];
            finite = finite && std::isfinite(v);
            flo[axis] = std::min(flo[axis], v);
            fhi[axis] = std::max(fhi[axis], v);
        }
    if (!finite) return false;
    double ext[3];
    for (int axis = 0; axis < 3; axis++) ext[axis] = std::max(static_cast<double>(fhi[axis]) - flo[axis], 1.0);
    double side = 1.1 * std::cbrt(4.0 * ext[0] * ext[1] * ext[2] / std::max(n, 1));
    // Far-flung atoms may not ask for more columns than about two an atom.
    const double cap = 2.0 * n + 64.0;
    while ((std::floor(ext[0] / side) + 1.0) * (std::floor(ext[1] / side) + 1.0) > cap) side *= 1.26;
    g.nx = static_cast<int>(ext[0] / side) + 1;
    g.ny = static_cast<int>(ext[1] / side) + 1;
    g.lo[0] = flo[0];
    g.lo[1] = flo[1];
    g.inv = 1.0 / side;
    return true;
}

inline int column_along(double v, double lo, double inv, int cells) {
    const long k = static_cast<long>((v - lo) * inv);
    return static_cast<int>(k < 0 ? 0 : k >= cells ? cells - 1 : k);
}

// The clusters: columns by their index, each column's atoms by z (equal z by
// list position), four to a cluster; slots, boxes and fillings. Without a
// grid (`g` null: a coordinate is not finite) the clusters are the atoms in
// list order.
bool make_clusters(cluster_list& cl, build_work& w, const column_grid* g, int threads) {
    const int n = cl.atoms;
    const std::size_t m = static_cast<std::size_t>(n);
    const float* x = w.xyz.data;
    const float* y = x + m;
    const float* z = y + m;
    const int cols = g ? g->nx * g->ny : 1;
    const std::size_t nc = static_cast<std::size_t>(cols);
    if (!w.col_of.resize(m) || !w.col_first.resize(nc + 1) || !w.col_atoms.resize(m) ||
        !w.col_cluster.resize(nc + 1) || !w.col_box.resize(4 * nc))
        return false;
    int* col_of = w.col_of.data;
    if (g) {
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
        for (int k = 0; k < n; k++)
            col_of[k] = column_along(x[k], g->lo[0], g->inv, g->nx) * g->ny +
                        column_along(y[k], g->lo[1], g->inv, g->ny);
    } else {
        for (int k = 0; k < n; k++) col_of[k] = 0;
    }
    int* first = w.col_first.data;
    for (int c = 0; c <= cols; c++) first[c] = 0;
    for (int k = 0; k < n; k++) first[col_of[k] + 1]++;
    for (int c = 0; c < cols; c++) first[c + 1] += first[c];
    {
        work_array<int> fill;
        if (!fill.resize(nc)) return false;
        for (int c = 0; c < cols; c++) fill[c] = first[c];
        for (int k = 0; k < n; k++) w.col_atoms[fill[col_of[k]]++] = k;
    }
    int* cluster_first = w.col_cluster.data;
    cluster_first[0] = 0;
    for (int c = 0; c < cols; c++) cluster_first[c + 1] = cluster_first[c] + (first[c + 1] - first[c] + 3) / 4;
    const int clusters = cluster_first[cols];
    cl.clusters = clusters;
    const std::size_t slots = 4 * static_cast<std::size_t>(clusters);
    if (!cl.slot_atom.resize(slots) || !cl.atom_slot.resize(m) || !w.sx.resize(slots) || !w.sy.resize(slots) ||
        !w.sz.resize(slots) || !w.box.resize(6 * (static_cast<std::size_t>(clusters) + 16)) ||
        !w.filled.resize(static_cast<std::size_t>(clusters)) ||
        !w.cluster_col.resize(static_cast<std::size_t>(clusters)))
        return false;
    const std::size_t stride = static_cast<std::size_t>(clusters) + 16;
    w.box_stride = stride;
    for (std::size_t k = 0; k < 6 * stride; k++) w.box[k] = 0.0f;
    int* col_atoms = w.col_atoms.data;
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(dynamic, 16)
    for (int c = 0; c < cols; c++) {
        int* a = col_atoms + first[c];
        const int count = first[c + 1] - first[c];
        if (g) std::sort(a, a + count, [z](int p, int q) { return z[p] < z[q] || (z[p] == z[q] && p < q); });
        float* cb = w.col_box.data + 4 * c;
        cb[0] = cb[2] = INFINITY;
        cb[1] = cb[3] = -INFINITY;
        for (int k = cluster_first[c]; k < cluster_first[c + 1]; k++) {
            float b[6] = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
            unsigned filled = 0;
            w.cluster_col[k] = c;
            for (int u = 0; u < 4; u++) {
                const int at = 4 * (k - cluster_first[c]) + u;
                const std::size_t s = 4 * static_cast<std::size_t>(k) + u;
                if (at >= count) {
                    cl.slot_atom[s] = -1;
                    w.sx[s] = w.sy[s] = w.sz[s] = 0.0f;
                    continue;
                }
                const int p = a[at];
                cl.slot_atom[s] = p;
                cl.atom_slot[p] = static_cast<int>(s);
                w.sx[s] = x[p];
                w.sy[s] = y[p];
                w.sz[s] = z[p];
                filled |= 1u << u;
                b[0] = std::min(b[0], x[p]);
                b[1] = std::min(b[1], y[p]);
                b[2] = std::min(b[2], z[p]);
                b[3] = std::max(b[3], x[p]);
                b[4] = std::max(b[4], y[p]);
                b[5] = std::max(b[5], z[p]);
            }
            w.filled[k] = static_cast<unsigned char>(filled);
            for (int e = 0; e < 6; e++) w.box[e * stride + static_cast<std::size_t>(k)] = b[e];
            cb[0] = std::min(cb[0], b[0]);
            cb[1] = std::max(cb[1], b[3]);
            cb[2] = std::min(cb[2], b[1]);
            cb[3] = std::max(cb[3], b[4]);
        }
    }
    return true;
}

// Each excluded pair, in the lists of both its clusters, each list by the
// other slot.
bool make_exclusions(const cluster_list& cl, build_work& w, int threads) {
    const int n = cl.atoms, clusters = cl.clusters;
    if (!w.ex_start.resize(static_cast<std::size_t>(clusters) + 1)) return false;
    int* start = w.ex_start.data;
    for (int c = 0; c <= clusters; c++) start[c] = 0;
    const int* slot = cl.atom_slot.data;
    // With threads the counts and places are taken atomically.
    if (threads > 1) {
#pragma omp parallel for num_threads(threads) schedule(static)
        for (int l = 0; l < n; l++)
            for (int e = w.ex_first[l]; e < w.ex_first[l + 1]; e++) {
#pragma omp atomic
                start[slot[l] / 4 + 1]++;
#pragma omp atomic
                start[slot[w.ex_list[e]] / 4 + 1]++;
            }
    } else {
        for (int l = 0; l < n; l++)
            for (int e = w.ex_first[l]; e < w.ex_first[l + 1]; e++) {
                start[slot[l] / 4 + 1]++;
                start[slot[w.ex_list[e]] / 4 + 1]++;
            }
    }
    for (int c = 0; c < clusters; c++) start[c + 1] += start[c];
    if (!w.ex_of.resize(static_cast<std::size_t>(start[clusters]))) return false;
    work_array<int> fill;
    if (!fill.resize(static_cast<std::size_t>(clusters))) return false;
    for (int c = 0; c < clusters; c++) fill[c] = start[c];
    int* next = fill.data;
    exclusion* out = w.ex_of.data;
    // Each cluster's list in any order, then sorted by the other slot and
    // the lane, which makes it the same whichever thread placed what.
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        if (threads > 1) {
#pragma omp for schedule(static)
            for (int l = 0; l < n; l++)
                for (int e = w.ex_first[l]; e < w.ex_first[l + 1]; e++) {
                    const int sl = slot[l], se = slot[w.ex_list[e]];
                    int at;
#pragma omp atomic capture
                    at = next[sl / 4]++;
                    out[at] = {se, sl % 4};
#pragma omp atomic capture
                    at = next[se / 4]++;
                    out[at] = {sl, se % 4};
                }
        } else {
            for (int l = 0; l < n; l++)
                for (int e = w.ex_first[l]; e < w.ex_first[l + 1]; e++) {
                    const int sl = slot[l], se = slot[w.ex_list[e]];
                    out[next[sl / 4]++] = {se, sl % 4};
                    out[next[se / 4]++] = {sl, se % 4};
                }
        }
#pragma omp for schedule(static)
        for (int c = 0; c < clusters; c++)
            std::sort(out + start[c], out + start[c + 1], [](const exclusion& a, const exclusion& b) {
                return a.other < b.other || (a.other == b.other && a.lane < b.lane);
            });
    }
    return true;
}

// What the search of a row reads.
struct row_search {
    const build_work& w;
    const column_grid* g;  // null: every cluster meets every later one
    float c, c2;
    int clusters;
    int reach;  // columns searched each way

    // The bits of the entry of clusters i and j whose pairs pass the test
    // (`within`), less empty slots, the pairs u >= v of a cluster with
    // itself and the excluded pairs; the exclusion cursor of row i walks its
    // exclusions, sorted by the other slot, as j ascends.
    std::uint16_t finish(int i, int j, unsigned within, int& cursor) const {
        unsigned bits = within & FILLED_PAIRS.bits[w.filled[i]][w.filled[j]];
        if (i == j) bits &= UPPER_PAIRS;
        if (!bits) return 0;
        const int end = w.ex_start[i + 1];
        const exclusion* ex = w.ex_of.data;
        while (cursor < end && ex[cursor].other < 4 * j) cursor++;
        for (int k = cursor; k < end && ex[k].other < 4 * j + 4; k++)
            bits &= ~(1u << (4 * ex[k].lane + (ex[k].other - 4 * j)));
        return static_cast<std::uint16_t>(bits);
    }
};
// A thread's rows of one column while it searches them: each row's entries
// and its exclusion cursor.
struct row_state {
    work_array<cluster_entry> entries;
    int cursor = 0;
};
struct column_rows {
    std::unique_ptr<row_state[]> row;
    int room = 0;
    // n empty rows for the clusters from c0. false without memory.
    bool prepare(int n, const build_work& w, int c0) {
        if (n > room) {
            row.reset(new (std::nothrow) row_state[n]);
            room = row ? n : 0;
            if (!row) return false;
        }
        for (int k = 0; k < n; k++) {
            row[k].entries.size = 0;
            row[k].cursor = w.ex_start[c0 + k];
        }
        return true;
    }
};

using row_finder = bool (*)(const row_search& s, int i, work_array<cluster_entry>& out);
using column_finder = bool (*)(const row_search& s, int col, column_rows& rows, work_array<cluster_entry>& out,
                               int* row_at, int* row_count);

// The search of a row, compiled once per vector path: the pair test in
// plain float operations gives the same bits on each.
#define ORVA_PATH_BODY "terms/cluster_search_body.h"
#include "terms/simd_paths.h"

row_finder row_finder_in_use() {
    static const row_finder finders[] = {
#define ORVA_PATH_FINDER(name, target) path_##name::find_row,
        ORVA_FOR_EACH_VECTOR_PATH(ORVA_PATH_FINDER)
#undef ORVA_PATH_FINDER
    };
    return finders[static_cast<int>(vector_path_in_use())];
}
column_finder column_finder_in_use() {
    static const column_finder finders[] = {
#define ORVA_PATH_FINDER(name, target) path_##name::find_column,
        ORVA_FOR_EACH_VECTOR_PATH(ORVA_PATH_FINDER)
#undef ORVA_PATH_FINDER
    };
    return finders[static_cast<int>(vector_path_in_use())];
}
}  // namespace

void cluster_list_release_work() {
    build_work& w = work();
    std::destroy_at(&w);
    std::construct_at(&w);
}

namespace {
// The set bits of a 16-bit mask.
inline int bits16(unsigned m) {
    m = m - ((m >> 1) & 0x5555u);
    m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
    m = (m + (m >> 4)) & 0x0F0Fu;
    return static_cast<int>((m + (m >> 8)) & 0x1Fu);
}

bool build(cluster_list& cl, float cutoff, int threads) {
    build_work& w = work();
    // On one thread the old list goes first (its size foretells the new
    // one's), and the new list is built in place; with threads, which build
    // into parts and copy, the old list's memory is kept for the copy.
    const std::size_t last_size = cl.entries.size;
    if (threads == 1) cl.entries.release();
    cl.pairs = 0;
    cl.most_sums = 1;
    cl.clusters = 0;
    if (!read_atoms(cl, w, threads)) return false;
    const int n = cl.atoms;
    const std::size_t m = static_cast<std::size_t>(n);
    column_grid grid;
    const bool gridded = n > 0 && make_columns(w.xyz.data, w.xyz.data + m, w.xyz.data + 2 * m, n, threads, grid);
    if (!make_clusters(cl, w, gridded ? &grid : nullptr, threads) || !make_exclusions(cl, w, threads))
        return false;
    const int clusters = cl.clusters;
    const std::size_t mc = static_cast<std::size_t>(clusters);
    if (!cl.row_first.resize(mc + 1) || !w.row_part.resize(mc) || !w.row_at.resize(mc)) return false;
    if (w.nparts < threads) {
        w.parts.reset(new (std::nothrow) work_array<cluster_entry>[threads]);
        w.named.reset(new (std::nothrow) work_array<int>[threads]);
        w.nparts = w.parts && w.named ? threads : 0;
        if (!w.nparts) return false;
    }
    for (int t = 0; t < threads; t++)
        if (!w.parts[t].reserve(last_size / static_cast<std::size_t>(threads) + last_size / 16 + 4096))
            return false;
    const row_search search{
        w,        gridded ? &grid : nullptr,
        cutoff,   cutoff * cutoff,
        clusters, gridded ? static_cast<int>(std::ceil(static_cast<double>(cutoff) * grid.inv)) + 1 : 0};
    const row_finder find_row = row_finder_in_use();
    const column_finder find_column = column_finder_in_use();
    const int columns = gridded ? grid.nx * grid.ny : 0;
    bool failed = false;
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        const int t = thread_index();
        work_array<cluster_entry>& mine = w.parts[t];
        mine.size = 0;
        if (gridded) {
            column_rows rows;
#pragma omp for schedule(dynamic, 4)
            for (int col = 0; col < columns; col++) {
                if (failed) continue;
                const int c0 = w.col_cluster[col];
                if (!find_column(search, col, rows, mine, w.row_at.data, cl.row_first.data + 1)) {
                    failed = true;
                    continue;
                }
                for (int i = c0; i < w.col_cluster[col + 1]; i++) w.row_part[i] = t;
            }
        } else {
#pragma omp for schedule(dynamic, 16)
            for (int i = 0; i < clusters; i++) {
                if (failed) continue;
                const std::size_t before = mine.size;
                if (!find_row(search, i, mine)) {
                    failed = true;
                    continue;
                }
                w.row_part[i] = t;
                w.row_at[i] = static_cast<int>(before);
                cl.row_first[i + 1] = static_cast<int>(mine.size - before);
            }
        }
    }
    if (failed) return false;
    cl.row_first[0] = 0;
    for (int i = 0; i < clusters; i++) {
        const long next = static_cast<long>(cl.row_first[i]) + cl.row_first[i + 1];
        if (next > INT32_MAX) return false;
        cl.row_first[i + 1] = static_cast<int>(next);
    }
    // One thread found the rows in cluster order: its part is the list.
    const std::size_t total = static_cast<std::size_t>(cl.row_first[clusters]);
    const bool in_place = threads == 1 && w.parts[0].size == total;
    if (in_place)
        cl.entries.take(w.parts[0]);
    else if (!cl.entries.resize(total))
        return false;
    long pairs = 0;
#pragma omp parallel num_threads(threads) if (threads > 1) reduction(+ : pairs)
    {
        const int t = thread_index();
        work_array<int>& named = w.named[t];
        if (!named.resize(mc))
            failed = true;
        else
            for (int c = 0; c < clusters; c++) named[c] = 0;
#pragma omp for schedule(static)
        for (int i = 0; i < clusters; i++) {
            const int count = cl.row_first[i + 1] - cl.row_first[i];
            cluster_entry* dst = cl.entries.data + cl.row_first[i];
            if (!in_place)
                std::memcpy(dst, w.parts[w.row_part[i]].data + w.row_at[i],
                            sizeof(cluster_entry) * static_cast<std::size_t>(count));
            for (int k = 0; k < count; k++) {
                pairs += bits16(dst[k].mask);
                if (!failed) named[dst[k].j]++;
            }
        }
    }
    if (failed) return false;
    cl.pairs = pairs;
    long most = 0;
    for (int c = 0; c < clusters; c++) {
        long sums = 1;
        for (int t = 0; t < threads; t++) sums += w.named[t][c];
        most = std::max(most, sums);
    }
    cl.most_sums = most;
    return true;
}
}  // namespace

bool cluster_list_build(cluster_list& cl, float cutoff, int threads) {
    const bool built = build(cl, cutoff, threads);
    // On one thread the build's work arrays go (with the list they would
    // double the term's memory); with threads they are kept for the next
    // build, which would otherwise wait for fresh memory to be mapped.
    if (threads == 1) cluster_list_release_work();
    return built;
}

bool cluster_list_blocks(const cluster_list& cl, work_array<int>& out) {
    const int n = cl.atoms;
    out.size = 0;
    if (n < 2) return true;
    work_array<int> count, at;
    if (!count.resize(static_cast<std::size_t>(n)) || !at.resize(static_cast<std::size_t>(n))) return false;
    for (int k = 0; k < n; k++) count[k] = 0;
    auto each_pair = [&](auto visit) {
        for (int i = 0; i < cl.clusters; i++)
            for (int e = cl.row_first[i]; e < cl.row_first[i + 1]; e++) {
                const cluster_entry& en = cl.entries[e];
                for (unsigned m = en.mask; m; m &= m - 1) {
                    const int bit = __builtin_ctz(m);
                    const int a = cl.slot_atom[4 * i + bit / 4], b = cl.slot_atom[4 * en.j + bit % 4];
                    visit(std::max(a, b), std::min(a, b));
                }
            }
    };
    each_pair([&](int later, int) { count[later]++; });
    std::size_t total = 0;
    for (int k = 1; k < n; k++) {
        at[k] = static_cast<int>(total + 1);
        total += static_cast<std::size_t>(count[k]) + 2;
    }
    if (!out.resize(total)) return false;
    for (int k = 1; k < n; k++) {
        out[static_cast<std::size_t>(at[k]) - 1] = k;
        out[static_cast<std::size_t>(at[k]) + count[k]] = k;
    }
    each_pair([&](int later, int earlier) { out[static_cast<std::size_t>(at[later]++)] = earlier; });
    for (int k = 1; k < n; k++) std::sort(out.data + at[k] - count[k], out.data + at[k]);
    return true;
}
