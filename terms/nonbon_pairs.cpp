// Cutoff pair list and the damped Coulomb-6-12 energy and forces on it.
//
// The list is rebuilt from the current positions when the atom count or the
// cutoff changed, or after it has served `nbstep` calls; atom movement in
// between is not looked at. A build finds the partners through a cell grid
// (O(N)) and writes each block in list order, so the list and every sum over
// it are those of a search over all earlier atoms.
#include "terms/nonbon_pairs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/variable.h"
#include "host/host.h"
#include "terms/nonbon_pair.h"
#include "terms/nonbon_taylor.h"

namespace {
work_array<int> local;             // the stored list, as atom positions in list order
work_array<orvaATOM*> local_atoms; // the same list as atom pointers, made when asked for
bool local_atoms_made = false;
int lsize = 0;
float oldcutoff = -1.0f;
int oldatomnumber = 0;
int since = 0;

[[noreturn]] void list_memory_failure() {
    aaerror("cannot allocate uselist memory");
    ORVA_exit();
}

int depth_setting() {
    const int depth = get_i_variable("nbdeep");
    return depth < 1 ? 20 : depth;
}

// Appends the block of atom i: i, its partners among the earlier atoms in
// list order, i. The partner test: not excluded, each coordinate difference
// within [-cutoff, cutoff] (x, then y, then z), squared distance not above
// cutoff^2.
struct block_writer {
    const nonbon_atoms& at;
    float c, c2;
    work_array<int> found;

    bool excluded(int i, int j) const {
        const orvaATOM* ai = at.atom[i];
        const orvaATOM* aj = at.atom[j];
        for (int k = 0; k < ai->dontuse; k++)
            if (ai->excluded[k] == aj) return true;
        return false;
    }
    bool passes(float dx, float dy, float dz) const {
        if (dx > c || dx < -c) return false;
        if (dy > c || dy < -c) return false;
        if (dz > c || dz < -c) return false;
        return !(dx * dx + dy * dy + dz * dz > c2);
    }
};

void build_list(float cutoff) {
    nonbon_atoms at;
    if (!at.fill()) list_memory_failure();
    const int n = at.n;
    local.size = 0;
    block_writer w{at, cutoff, cutoff * cutoff, {}};
    if (n >= 2) {
        cell_grid grid;
        const cell_grid::result g = grid.build(at.x, at.y, at.z, n, cutoff);
        if (g == cell_grid::no_memory) list_memory_failure();
        for (int i = 1; i < n; i++) {
            const float xi = at.x[i], yi = at.y[i], zi = at.z[i];
            w.found.size = 0;
            if (g == cell_grid::built) {
                grid.for_neighbour_cells(i, [&](int first, int end) {
                    for (int s = first; s < end; s++) {
                        const int j = grid.members[s];
                        if (j >= i) break;  // members ascend: the rest come later
                        if (w.passes(grid.sx[s] - xi, grid.sy[s] - yi, grid.sz[s] - zi) &&
                            !w.excluded(i, j) && !w.found.push(j))
                            list_memory_failure();
                    }
                });
                std::sort(w.found.data, w.found.data + w.found.size);
            } else {
                for (int j = 0; j < i; j++)
                    if (w.passes(at.x[j] - xi, at.y[j] - yi, at.z[j] - zi) && !w.excluded(i, j) &&
                        !w.found.push(j))
                        list_memory_failure();
            }
            if (!local.reserve(local.size + w.found.size + 2)) list_memory_failure();
            local.push(i);
            for (std::size_t k = 0; k < w.found.size; k++) local.push(w.found[k]);
            local.push(i);
        }
    }
    local.shrink();

    // The capacity is atoms x nbdeep entries; a list that does not fit asks
    // for more depth, doubling it (at most atoms + 2) until it fits.
    std::int64_t depth = depth_setting();
    std::int64_t capacity = static_cast<std::int64_t>(n) * depth;
    while (static_cast<std::int64_t>(local.size) > capacity) {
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
    lsize = static_cast<int>(local.size);
}

// The stored list for `cutoff`, rebuilt when the rules ask for it.
void pair_list(float cutoff) {
    const int n = a_number();
    int nbstep = get_i_variable("nbstep");
    if (nbstep < 1) nbstep = 10;
    if (n == oldatomnumber && since < nbstep && cutoff == oldcutoff) {
        since++;
        return;
    }
    local.release();
    local_atoms.release();
    local_atoms_made = false;
    lsize = 0;
    oldcutoff = cutoff;
    since = 0;
    oldatomnumber = n;
    build_list(cutoff);
}

// Per-call work arrays of the term routines: positions at x + lambda*d and
// the partners of one atom gathered flat.
struct pair_work {
    nonbon_atoms at;
    work_array<float> buf;
    float *px, *py, *pz;          // trial positions of every atom
    float *gx, *gy, *gz, *gq, *ga, *gb;  // partners of the current atom
    float *o0, *o1, *o2;          // per-partner results
    bool make(float lambda) {
        if (!at.fill()) return false;
        const std::size_t m = static_cast<std::size_t>(at.n);
        if (!buf.resize(12 * m + 12)) return false;
        float* f = buf.data;
        px = f; py = f + m; pz = f + 2 * m;
        gx = f + 3 * m; gy = f + 4 * m; gz = f + 5 * m;
        gq = f + 6 * m; ga = f + 7 * m; gb = f + 8 * m;
        o0 = f + 9 * m; o1 = f + 10 * m; o2 = f + 11 * m;
        for (std::size_t k = 0; k < m; k++) {
            if (lambda == 0.0f) {
                px[k] = at.x[k]; py[k] = at.y[k]; pz[k] = at.z[k];
            } else {
                px[k] = at.x[k] + lambda * at.dx[k];
                py[k] = at.y[k] + lambda * at.dy[k];
                pz[k] = at.z[k] + lambda * at.dz[k];
            }
        }
        return true;
    }
    void gather(const int* partners, int count) {
        for (int k = 0; k < count; k++) {
            const int j = partners[k];
            gx[k] = px[j]; gy[k] = py[j]; gz[k] = pz[j];
            gq[k] = at.q[j]; ga[k] = at.a[j]; gb[k] = at.b[j];
        }
    }
};

// Energies of one atom at (xi, yi, zi) with its gathered partners: the
// Coulomb part damped by exp(-r/s), r^2 below 2 taken as 2.
void damped_energies(int count, float xi, float yi, float zi, float qi, float ai, float bi, float C, float s,
                     const pair_work& w, float* __restrict e) {
    const float* __restrict gx = w.gx;
    const float* __restrict gy = w.gy;
    const float* __restrict gz = w.gz;
    const float* __restrict gq = w.gq;
    const float* __restrict ga = w.ga;
    const float* __restrict gb = w.gb;
    for (int k = 0; k < count; k++) {
        const float vx = gx[k] - xi, vy = gy[k] - yi, vz = gz[k] - zi;
        float r2 = vx * vx + vy * vy + vz * vz;
        r2 = r2 < 2.0f ? 2.0f : r2;
        const float r = std::sqrt(r2);
        const pair_parts p = pair_energy_parts(C, qi, gq[k], ai, ga[k], bi, gb[k], 1.0f / r);
        e[k] = exp_vec(-r / s) * p.eq - p.e6 + p.e12;
    }
}

// Pair forces g u of one atom with its gathered partners, v = atom - partner,
// r^2 not above 1 taken as 1, u = v/r, g the radial derivative of the damped
// pair energy: d/dr (exp(-r/s) Eq) = -exp(-r/s) Eq (1/s + 1/r).
void damped_forces(int count, float xi, float yi, float zi, float qi, float ai, float bi, float C, float s,
                   const pair_work& w, float* __restrict ox, float* __restrict oy, float* __restrict oz) {
    const float* __restrict gx = w.gx;
    const float* __restrict gy = w.gy;
    const float* __restrict gz = w.gz;
    const float* __restrict gq = w.gq;
    const float* __restrict ga = w.ga;
    const float* __restrict gb = w.gb;
    const float inv_s = 1.0f / s;
    for (int k = 0; k < count; k++) {
        const float vx = xi - gx[k], vy = yi - gy[k], vz = zi - gz[k];
        float r2 = vx * vx + vy * vy + vz * vz;
        r2 = r2 <= 1.0f ? 1.0f : r2;
        const float r = std::sqrt(r2);
        const float k1 = 1.0f / r;
        const pair_parts p = pair_energy_parts(C, qi, gq[k], ai, ga[k], bi, gb[k], k1);
        const float g = -p.eq * exp_vec(-r / s) * (inv_s + k1) + 6.0f * p.e6 * k1 - 12.0f * p.e12 * k1;
        ox[k] = g * vx * k1;
        oy[k] = g * vy * k1;
        oz[k] = g * vz * k1;
    }
}

// Walks the blocks of the stored list; visit(i, first partner, count) for
// each atom with partners. 0 when a block is out of step with the atom list.
template <class F>
int walk_blocks(int n, F visit) {
    std::size_t p = 0;
    const std::size_t size = static_cast<std::size_t>(lsize);
    for (int i = 1; i < n; i++) {
        if (p >= size || local[p] != i) return 0;
        const std::size_t first = ++p;
        while (p < size && local[p] != i) p++;
        if (p >= size) return 0;
        const int count = static_cast<int>(p - first);
        p++;
        if (count > 0) visit(i, local.data + first, count);
    }
    return 1;
}
}  // namespace

int uselist(orvaATOM*** thelist, int* thesize, double cutoff) {
    pair_list(static_cast<float>(cutoff));
    if (!local_atoms_made) {
        nonbon_atoms at;
        if (!at.fill() || !local_atoms.resize(local.size)) list_memory_failure();
        for (std::size_t k = 0; k < local.size; k++) local_atoms[k] = at.atom[local[k]];
        local_atoms_made = true;
    }
    *thelist = local_atoms.data;
    *thesize = lsize;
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
    pair_list(cutoff);
    pair_work w;
    if (!w.make(l)) {
        aaerror("cannot allocate memory in u_v_nonbon\n");
        return 0;
    }
    float sum = *V;
    const int ok = walk_blocks(w.at.n, [&](int i, const int* partners, int count) {
        w.gather(partners, count);
        const float* e = w.o0;
        damped_energies(count, w.px[i], w.py[i], w.pz[i], w.at.q[i], w.at.a[i], w.at.b[i], C, s, w, w.o0);
        for (int k = 0; k < count; k++) sum += e[k];
    });
    *V = sum;
    if (!ok) {
        aaerror("error in uselist - must abort");
        return 0;
    }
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
    pair_list(cutoff);
    pair_work w;
    work_array<float> force;
    const std::size_t m = static_cast<std::size_t>(a_number());
    if (!w.make(l) || !force.resize(3 * m)) {
        aaerror("cannot allocate memory in u_v_nonbon\n");
        return 0;
    }
    const int n = w.at.n;
    // The forces are summed in a flat copy, in the order the atoms' own
    // fields would receive them, and written back at the end.
    float* fx = force.data;
    float* fy = fx + m;
    float* fz = fy + m;
    for (int k = 0; k < n; k++) {
        fx[k] = w.at.atom[k]->fx;
        fy[k] = w.at.atom[k]->fy;
        fz[k] = w.at.atom[k]->fz;
    }
    const int ok = walk_blocks(n, [&](int i, const int* partners, int count) {
        w.gather(partners, count);
        const float* ox = w.o0;
        const float* oy = w.o1;
        const float* oz = w.o2;
        damped_forces(count, w.px[i], w.py[i], w.pz[i], w.at.q[i], w.at.a[i], w.at.b[i], C, s, w, w.o0, w.o1, w.o2);
        for (int k = 0; k < count; k++) {
            const int j = partners[k];
            fx[i] -= ox[k]; fy[i] -= oy[k]; fz[i] -= oz[k];
            fx[j] += ox[k]; fy[j] += oy[k]; fz[j] += oz[k];
        }
    });
    for (int k = 0; k < n; k++) {
        w.at.atom[k]->fx = fx[k];
        w.at.atom[k]->fy = fy[k];
        w.at.atom[k]->fz = fz[k];
    }
    if (!ok) {
        aaerror("error in uselist - must abort");
        return 0;
    }
    return 1;
}

void nonbon_pairs_reset() {
    local.release();
    local_atoms.release();
    local_atoms_made = false;
    lsize = 0;
    oldcutoff = -1.0f;
    oldatomnumber = 0;
    since = 0;
}
