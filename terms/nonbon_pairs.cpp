// The default non-bonded term with a cutoff: its pair list and its upkeep,
// and the energy and force routines on it.
//
// The list (cluster_list.h) is rebuilt from the current positions when the
// atom count or the cutoff changed, or after it has served `nbstep` calls;
// atom movement in between is not looked at. Its size is counted as the
// blocks that `uselist` hands out would count it, atoms x `nbdeep` entries
// at most, the depth doubled (at most atoms + 2) when it does not fit.
//
// A call reads the atoms into slot order, runs the kernels (cluster_kernels.h)
// over the rows on threads, and adds the result to the atoms. The results
// are the same at every thread count: the forces are sums in 64-bit fixed
// point, the energy a sum of one double per row in row order
// (terms/force_sum.h).
#include "terms/nonbon_pairs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "core/variable.h"
#include "host/host.h"
#include "host/threads.h"
#include "terms/cluster_kernels.h"
#include "terms/cluster_list.h"
#include "terms/force_sum.h"
#include "terms/nonbon_pair.h"
#include "terms/nonbon_taylor.h"
#include "terms/vector_path.h"

namespace {
// Everything the term keeps from one call to the next.
struct pair_term_store {
    cluster_list list;
    // The upkeep: the entries of the list as counted in blocks, and the
    // cutoff, atom count and calls served since it was built.
    int lsize = 0;
    float oldcutoff = -1.0f;
    int oldatomnumber = 0;
    int since = 0;
    // The list in blocks, made when asked for.
    work_array<orvaATOM*> blocks;
    bool blocks_made = false;
    // Work arrays of the calls, kept from call to call.
    work_array<float> slot_data;  // x, y, z, q, a, b per slot
    fixed_buffers sums;
    work_array<float> float_sums;
    work_array<double> row_energy;
    chunk_runs force_runs;  // the force pass's chunks of rows, a run a thread
    std::vector<int> run_bounds;
};

pair_term_store& term_store() {
    static pair_term_store store;
    return store;
}

[[noreturn]] void list_memory_failure() {
    aaerror("cannot allocate uselist memory");
    ORVA_exit();
}

int depth_setting() {
    const int depth = get_i_variable("nbdeep");
    return depth < 1 ? 20 : depth;
}

void build_list(pair_term_store& ps, float cutoff) {
    cluster_list& cl = ps.list;
    if (!cluster_list_build(cl, cutoff, threads_for(thread_job::cutoff_list, a_number()))) list_memory_failure();
    // The capacity is atoms x nbdeep entries; a list that does not fit asks
    // for more depth, doubling it (at most atoms + 2) until it fits. (At
    // depth atoms + 2 every list fits: the most it can hold is every pair
    // once and two entries an atom, fewer than atoms x (atoms + 2); so the
    // second message below, kept from the program's design, never shows.)
    const std::int64_t size = cluster_list_block_entries(cl);
    std::int64_t depth = depth_setting();
    std::int64_t capacity = static_cast<std::int64_t>(cl.atoms) * depth;
    while (size > capacity) {
        aaerror("please increase nbdeep (seti nbdeep (>20);)");
        const std::int64_t atoms = a_number();
        depth = depth_setting();
        if (depth == atoms + 2) {
            aaerror("Terrible error in uselist, too many interactions");
            ORVA_exit();
        }
        depth = std::min<std::int64_t>(2 * depth, atoms + 2);
        set_i_variable("nbdeep", static_cast<int>(depth));
        capacity = atoms * depth;
    }
    if (size > INT32_MAX) list_memory_failure();
    ps.lsize = static_cast<int>(size);
}

// The stored list for `cutoff`, rebuilt when the rules ask for it.
void pair_list(pair_term_store& ps, float cutoff) {
    const int n = a_number();
    int nbstep = get_i_variable("nbstep");
    if (nbstep < 1) nbstep = 10;
    if (n == ps.oldatomnumber && ps.since < nbstep && cutoff == ps.oldcutoff) {
        ps.since++;
        return;
    }
    ps.blocks.release();
    ps.blocks_made = false;
    ps.lsize = 0;
    ps.oldcutoff = cutoff;
    ps.since = 0;
    ps.oldatomnumber = n;
    build_list(ps, cutoff);
}

// The atoms of a call in slot order, at x + lambda*d.
struct slot_atoms {
    float *x, *y, *z, *q, *a, *b;
    bool make(pair_term_store& ps) {
        const std::size_t s = 4 * static_cast<std::size_t>(ps.list.clusters);
        if (!ps.slot_data.resize(6 * s + 1)) return false;
        float* f = ps.slot_data.data;
        x = f;
        y = f + s;
        z = f + 2 * s;
        q = f + 3 * s;
        a = f + 4 * s;
        b = f + 5 * s;
        return true;
    }
    // Empty slots: at the origin, with no charge or factors (their pairs
    // are never listed).
    void clear_empty(const cluster_list& cl) {
        for (int c = 0; c < cl.clusters; c++)
            for (int u = 0; u < 4; u++) {
                const int s = 4 * c + u;
                if (cl.slot_atom[s] >= 0) continue;
                x[s] = y[s] = z[s] = q[s] = a[s] = b[s] = 0.0f;
            }
    }
    void read(const cluster_list& cl, int k, float lambda) {
        const orvaATOM* p = cl.atom[k];
        const int s = cl.atom_slot[k];
        if (lambda == 0.0f) {
            x[s] = p->x;
            y[s] = p->y;
            z[s] = p->z;
        } else {
            x[s] = p->x + lambda * p->dx;
            y[s] = p->y + lambda * p->dy;
            z[s] = p->z + lambda * p->dz;
        }
        q[s] = p->q;
        a[s] = p->a;
        b[s] = p->b;
    }
    cluster_call call(const cluster_list& cl, float C, float s) const {
        return {&cl, x, y, z, q, a, b, C, 1.0f / s, static_cast<float>(-1.4426950408889634 / s)};
    }
};

// Adds the force of atom q from the float sums of its cluster.
inline void add_force(const cluster_list& cl, int q, const float* sums) {
    orvaATOM* p = cl.atom[q];
    const std::size_t slot = static_cast<std::size_t>(cl.atom_slot[q]);
    const float* f = sums + CLUSTER_SUMS * (slot / 4) + slot % 4;
    p->fx += f[0];
    p->fy += f[4];
    p->fz += f[8];
}

// Rows of a chunk of the threaded passes: eight chunks a thread or more, so
// that the threads finish together, of 4 to 32 rows, so that a chunk's claim
// of sums stays short. (The results do not depend on it.)
int rows_per_chunk(int rows, int threads) { return std::clamp(rows / (8 * threads), 4, 32); }

// The highest partner cluster of rows [r0, r1), or r1 - 1 when it has none
// beyond: the end of the sums those rows touch.
int last_partner(const cluster_list& cl, int r0, int r1) {
    int last = r1 - 1;
    for (int i = r0; i < r1; i++)
        if (cl.row_first[i + 1] > cl.row_first[i]) last = std::max(last, cl.entries[cl.row_first[i + 1] - 1].j);
    return last;
}
}  // namespace

int uselist(orvaATOM*** thelist, int* thesize, double cutoff) {
    pair_term_store& ps = term_store();
    pair_list(ps, static_cast<float>(cutoff));
    if (!ps.blocks_made) {
        work_array<int> at;
        if (!cluster_list_blocks(ps.list, at) || !ps.blocks.resize(at.size)) list_memory_failure();
        for (std::size_t k = 0; k < at.size; k++) ps.blocks[k] = ps.list.atom[at[k]];
        ps.blocks_made = true;
    }
    *thelist = ps.blocks.data;
    *thesize = ps.lsize;
    return 1;
}

int u_v_nonbon(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    const float cutoff = get_f_variable("cutoff");
    if (cutoff < 1.0f) {
        v_nonbon(V, lambda);
        return 1;
    }
    const float s = cutoff / 2.0f;
    const float C = coulomb_factor(nonbon_dielectric());
    pair_term_store& ps = term_store();
    pair_list(ps, cutoff);
    const cluster_list& cl = ps.list;
    const int threads = threads_for(thread_job::cutoff_pairs, cl.pairs);
    slot_atoms at;
    if (!at.make(ps) || !ps.row_energy.resize(static_cast<std::size_t>(cl.clusters))) {
        aaerror("cannot allocate memory in u_v_nonbon\n");
        return 0;
    }
    at.clear_empty(cl);
    const cluster_call call = at.call(cl, C, s);
    const cluster_kernels& k = cluster_kernels_in_use();
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
#pragma omp for schedule(static)
        for (int q = 0; q < cl.atoms; q++) at.read(cl, q, l);
        const int rows = rows_per_chunk(cl.clusters, threads);
#pragma omp for schedule(dynamic, 1)
        for (int chunk = 0; chunk < (cl.clusters + rows - 1) / rows; chunk++) {
            const int r0 = chunk * rows;
            k.energies(call, r0, std::min(cl.clusters, r0 + rows), ps.row_energy.data);
        }
    }
    double sum = 0.0;
    for (int i = 0; i < cl.clusters; i++) sum += ps.row_energy[i];
    *V = static_cast<float>(static_cast<double>(*V) + sum);
    return 1;
}

int u_f_nonbon(double lambda) {
    const float l = static_cast<float>(lambda);
    const float cutoff = get_f_variable("cutoff");
    if (cutoff < 1.0f) {
        f_nonbon(lambda);
        return 1;
    }
    const float s = cutoff / 2.0f;
    const float C = coulomb_factor(nonbon_dielectric());
    pair_term_store& ps = term_store();
    pair_list(ps, cutoff);
    const cluster_list& cl = ps.list;
    const int threads = threads_for(thread_job::cutoff_pairs, cl.pairs);
    const std::size_t nsums = CLUSTER_SUMS * static_cast<std::size_t>(cl.clusters);
    slot_atoms at;
    // The text of this report names the energy routine in both routines: it
    // is the program's own.
    // On one thread the forces go from the fixed-point sums to the atoms
    // directly; with threads, each cluster's are first summed into floats.
    if (!at.make(ps) || !ps.sums.prepare(nsums, threads) || (threads > 1 && !ps.float_sums.resize(nsums))) {
        aaerror("cannot allocate memory in u_v_nonbon\n");
        return 0;
    }
    at.clear_empty(cl);
    const cluster_call call = at.call(cl, C, s);
    const cluster_kernels& k = cluster_kernels_in_use();
    const float limit = fixed_limit(cl.most_sums) * static_cast<float>(FIXED_ONE);
    const int rows = rows_per_chunk(cl.clusters, threads);
    const int chunks = (cl.clusters + rows - 1) / rows;
    // A run of chunks a thread, of about the same number of entries each.
    ps.run_bounds.assign(static_cast<std::size_t>(threads) + 1, chunks);
    ps.run_bounds[0] = 0;
    {
        const std::int64_t total = cl.row_first[cl.clusters];
        int run = 1;
        for (int c = 0; c < chunks && run < threads; c++)
            while (run < threads && static_cast<std::int64_t>(cl.row_first[c * rows]) * threads >= total * run)
                ps.run_bounds[static_cast<std::size_t>(run++)] = c;
    }
    ps.force_runs.start(ps.run_bounds);
    bool fits = true;
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
#pragma omp for schedule(static)
        for (int q = 0; q < cl.atoms; q++) at.read(cl, q, l);
        // The rows in chunks, a run of them a thread, the others' when its
        // own are done; each chunk claims its rows' sums and their partners'.
        const int t = thread_index();
        fixed_guard g;
        ps.force_runs.take(t, [&](int chunk) {
            const int r0 = chunk * rows, r1 = std::min(cl.clusters, r0 + rows);
            std::int64_t* mine = ps.sums.claim(
                t, CLUSTER_SUMS * static_cast<std::size_t>(r0),
                CLUSTER_SUMS * (static_cast<std::size_t>(last_partner(cl, r0, r1)) + 1));
            fixed_guard c;
            c.worst = k.forces_fixed(call, r0, r1, mine);
            g.join(c);
        });
        ps.sums.report(t, g);
#pragma omp barrier
#pragma omp single
        fits = ps.sums.fits(limit);
        if (fits && threads == 1) {
            const std::int64_t* sums = ps.sums.buffer[0].data;
            for (int q = 0; q < cl.atoms; q++) {
                orvaATOM* p = cl.atom[q];
                const std::size_t slot = static_cast<std::size_t>(cl.atom_slot[q]);
                const std::int64_t* f = sums + CLUSTER_SUMS * (slot / 4) + slot % 4;
                p->fx += fixed_to_float(f[0]);
                p->fy += fixed_to_float(f[4]);
                p->fz += fixed_to_float(f[8]);
            }
        } else if (fits) {
            const int c0 = static_cast<int>(static_cast<std::int64_t>(cl.clusters) * t / thread_team());
            const int c1 = static_cast<int>(static_cast<std::int64_t>(cl.clusters) * (t + 1) / thread_team());
            k.fixed_to_forces(ps.sums, c0, c1, ps.float_sums.data);
#pragma omp barrier
#pragma omp for schedule(static)
            for (int q = 0; q < cl.atoms; q++) add_force(cl, q, ps.float_sums.data);
        }
    }
    if (!fits) {
        // A force too large for the fixed point, or not finite: the call
        // again on one thread, in float sums in row order.
        if (!ps.float_sums.resize(nsums)) {
            aaerror("cannot allocate memory in u_v_nonbon\n");
            return 0;
        }
        for (std::size_t q = 0; q < nsums; q++) ps.float_sums[q] = 0.0f;
        k.forces_float(call, 0, cl.clusters, ps.float_sums.data);
        for (int q = 0; q < cl.atoms; q++) add_force(cl, q, ps.float_sums.data);
    }
    return 1;
}

nonbon_pairs_size nonbon_pairs_sizes() {
    const pair_term_store& ps = term_store();
    const cluster_list& cl = ps.list;
    auto bytes = [](const auto& a) { return static_cast<double>(a.capacity * sizeof(a.data[0])); };
    const double list = bytes(cl.entries) + bytes(cl.row_first) + bytes(cl.slot_atom) + bytes(cl.atom_slot) +
                        bytes(cl.atom_walk);
    double kept = list + bytes(ps.slot_data) + bytes(ps.float_sums) + bytes(ps.row_energy) + bytes(ps.blocks);
    for (int t = 0; t < ps.sums.allocated; t++) kept += bytes(ps.sums.buffer[t]);
    return {cl.pairs, list, kept};
}

void nonbon_pairs_reset() {
    pair_term_store& ps = term_store();
    std::destroy_at(&ps);
    std::construct_at(&ps);
    cluster_list_release_work();
}

const char* nonbon_simd_path() { return vector_path_name(vector_path_in_use()); }
