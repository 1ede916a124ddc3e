#include "terms/taylor_skeleton.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/variable.h"
#include "host/host.h"
#include "host/threads.h"
#include "terms/force_sum.h"
#include "terms/nonbon_pair.h"
#include "terms/screen.h"

namespace {
// The close lists of the last rebuild, as positions in list order: atoms + 1
// offsets into index.
struct close_store {
    work_array<int> first;
    work_array<int> index;
    int atoms = 0;
};

close_store& closes() {
    static close_store store;
    return store;
}
}  // namespace

close_list close_partners(int i) {
    close_store& cs = closes();
    if (i < 0 || i >= cs.atoms) return {nullptr, 0};
    return {cs.index.data + cs.first[i], cs.first[i + 1] - cs.first[i]};
}

void close_lists_take(work_array<int>& first, work_array<int>& index, int atoms) {
    close_store& cs = closes();
    work_array<int> old_first, old_index;
    old_first.take(cs.first);
    old_index.take(cs.index);
    cs.first.take(first);
    cs.index.take(index);
    cs.atoms = atoms;
    first.take(old_first);
    index.take(old_index);
    first.size = index.size = 0;
}

void taylor_close_reset() {
    work_array<int> first, index;
    close_lists_take(first, index, 0);
}

taylor_settings read_taylor_settings() {
    const float mxdq = get_f_variable("mxdq");
    float mxcut = get_f_variable("mxcut");
    if (mxcut < 0.0f) mxcut = 5.0f;
    return {mxdq > 0.0f ? mxdq * mxdq : mxdq, mxcut};
}

float taylor_near_limit(float mxcut) {
    if (std::isnan(mxcut) || std::isinf(mxcut)) return mxcut;  // every pair near, or every finite one
    // The squares are ordered as their bit patterns: the largest one whose
    // root is not above mxcut, by bisection over the patterns of 0 .. +inf.
    std::uint32_t lo = 0, hi = 0x7f800000u;  // sqrt(lo) <= mxcut (mxcut >= 0); sqrt(hi) = inf > mxcut
    while (hi - lo > 1) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        float x;
        std::memcpy(&x, &mid, sizeof x);
        if (std::sqrt(x) > mxcut)
            hi = mid;
        else
            lo = mid;
    }
    float x;
    std::memcpy(&x, &lo, sizeof x);
    return x;
}

namespace {
// The atom fields of the expansion, per axis.
constexpr float taylor_fields::*TAYLOR_P[4] = {&taylor_fields::px, &taylor_fields::py, &taylor_fields::pz,
                                               &taylor_fields::pw};
constexpr float taylor_fields::*TAYLOR_DP[4] = {&taylor_fields::dpx, &taylor_fields::dpy, &taylor_fields::dpz,
                                                &taylor_fields::dpw};
constexpr float taylor_fields::*TAYLOR_QDIAG[4] = {&taylor_fields::qxx, &taylor_fields::qyy, &taylor_fields::qzz,
                                                   &taylor_fields::qww};
constexpr float taylor_fields::*TAYLOR_QOFF3[3] = {&taylor_fields::qxy, &taylor_fields::qxz, &taylor_fields::qyz};
constexpr float taylor_fields::*TAYLOR_QOFF4[6] = {&taylor_fields::qxy, &taylor_fields::qxz, &taylor_fields::qxw,
                                                   &taylor_fields::qyz, &taylor_fields::qyw, &taylor_fields::qzw};
constexpr float orvaATOM::*FORCE_FIELD[4] = {&orvaATOM::fx, &orvaATOM::fy, &orvaATOM::fz, &orvaATOM::fw};

inline float taylor_fields::*q_off(int dims, int k) { return dims == 4 ? TAYLOR_QOFF4[k] : TAYLOR_QOFF3[k]; }

// The atoms of a call, in list order.
struct atom_table {
    int n = 0;
    work_array<orvaATOM*> atom;
    work_array<int> index;  // each atom's creation number
};

// The forces of the inactive atoms set to 0 (a_inactive_f_zero, over the
// atoms of a call).
void inactive_forces_zero(const atom_table& at) {
    for (int k = 0; k < at.n; k++) {
        orvaATOM* a = at.atom[k];
        if (a->active == 0) a->fx = a->fy = a->fz = a->fw = 0.0f;
    }
}

// The atoms of one call in list order, as the kernels read them. The list
// is the atom records in the order they were made (atoms are only ever added
// at its end), so they are read from the records' table, with loads that do
// not wait on each other, on the threads that later write each atom's
// results (the same static split of the atoms), so that its record stays in
// their caches.
struct taylor_frame {
    atom_table at;
    aligned_floats block;
    work_array<unsigned char> lj;
    taylor_columns c;
    int dims = 3;

    // Reads every atom for trial positions at l; with `positions` also the
    // positions and directions themselves. 0 when the memory cannot be had.
    bool fill(int d, float l, bool positions) {
        dims = d;
        const int n = static_cast<int>(atom_records.size());
        const std::size_t m = static_cast<std::size_t>(n);
        const std::size_t np = (m + 15) / 16 * 16 + 16;
        const int columns = d * (positions ? 3 : 1) + 3;  // t (and x, d), q, a, b
        if (!at.atom.resize(m + 1) || !at.index.resize(m + 1) || !block.resize(columns * np) || !lj.resize(np))
            return false;
        at.n = n;
        float* f = block.data;
        c = taylor_columns{};
        c.n = n;
        c.np = static_cast<int>(np);
        float* col[15];
        for (int k = 0; k < columns; k++) col[k] = f + k * np;
        for (int k = 0; k < d; k++) {
            c.t[k] = col[k];
            c.x[k] = positions ? col[d + k] : nullptr;
            c.d[k] = positions ? col[2 * d + k] : nullptr;
        }
        float* q = col[columns - 3];
        float* a = col[columns - 2];
        float* b = col[columns - 1];
        c.q = q;
        c.a = a;
        c.b = b;
        c.lj = lj.data;
        for (int k = 0; k < columns; k++) std::memset(col[k] + m, 0, sizeof(float) * (np - m));
        for (std::size_t i = m; i < np; i++) lj[i] = 0;
        const int threads = threads_for(thread_job::taylor_atoms, n);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
        for (int i = 0; i < n; i++) {
            orvaATOM* p = atom_records[static_cast<std::size_t>(i)];
            at.atom[i] = p;
            at.index[i] = p->index;
            const float x[4] = {p->x, p->y, p->z, p->w};
            const float dx[4] = {p->dx, p->dy, p->dz, p->dw};
            for (int k = 0; k < d; k++) {
                col[k][i] = x[k] + l * dx[k];
                if (positions) {
                    col[d + k][i] = x[k];
                    col[2 * d + k][i] = dx[k];
                }
            }
            q[i] = p->q;
            a[i] = p->a;
            b[i] = p->b;
            lj[i] = p->a != 0.0f || p->b != 0.0f;
        }
        return true;
    }
};

// The constants of a scheme's pair energies: C from dielec, and for the
// Debye kernel the screening length rdebye (below 1 taken as 1).
float screening_length() {
    const float s = get_f_variable("rdebye");
    return s < 1.0f ? 1.0f : s;
}
taylor_params read_params(taylor_kind kind, float dielectric) {
    taylor_params p{coulomb_factor(dielectric), 1.0f, 1.0f, 0.0f};
    if (kind == taylor_kind::debye) {
        p.s = screening_length();
        p.inv_s = 1.0f / p.s;
    }
    p.kexp = static_cast<float>(-1.4426950408889634 / static_cast<double>(p.s));
    return p;
}

// True when some atom's trial position lies further than the threshold
// (squared) from its expansion point.
bool moved(const taylor_frame& fr, float threshold) {
    for (int k = 0; k < fr.c.n; k++) {
        const orvaATOM* a = fr.at.atom[k];
        float e2 = 0.0f;
        for (int c = 0; c < fr.dims; c++) {
            const float e = fr.c.t[c][k] - a->tf().*TAYLOR_P[c];
            e2 = c == 0 ? e * e : e2 + e * e;
        }
        if (e2 > threshold) return true;
    }
    return false;
}

// BE_NICE from the main thread while the threads work: `total` calls in all
// over `work` units of work, made as the units come in and topped up at the
// end.
struct nice_pacer {
    long total, work;
    long made = 0;
    std::atomic<long> done{0};
    nice_pacer(long t, long w) : total(t), work(w > 0 ? w : 1) {}
    // Counts one unit of work; on the main thread serves the calls due.
    void tick() {
        const long d = done.fetch_add(1, std::memory_order_relaxed) + 1;
        if (thread_index() == 0) serve(static_cast<long>(static_cast<double>(total) * d / work));
    }
    void serve(long upto) {
        for (; made < upto && made < total; made++) BE_NICE();
    }
    void finish() { serve(total); }
};

// The rows of a far-pass unit: fewer for small models, so that the threads
// share the work evenly. The sums depend on it, so it depends on the atoms
// alone.
int unit_rows(int n) { return n < 1536 ? 32 : n < 8192 ? 64 : TAYLOR_UNIT_ROWS; }

// What one thread of the far pass keeps.
struct far_scratch {
    aligned_floats work;  // the unit's lanes and column tile
    work_array<int> near;
    work_array<int> near_count;
    work_array<unsigned char> full;
    work_array<int> store;  // the close lists of the rows it took
    bool make(int fields, int rows) {
        store.size = 0;
        return work.resize(static_cast<std::size_t>(rows) * fields * 16 +
                           static_cast<std::size_t>(fields) * TAYLOR_TILE) &&
               near.resize(static_cast<std::size_t>(rows) * TAYLOR_NEAR_ROOM) &&
               near_count.resize(static_cast<std::size_t>(rows)) && full.resize(static_cast<std::size_t>(rows));
    }
};

fixed_buffers& far_sums() {
    static fixed_buffers b;
    return b;
}
fixed_buffers& walk_sums() {
    static fixed_buffers b;
    return b;
}

// Each atom's later excluded partners, ascending and each once. The
// exclusion lists hold the atoms' creation numbers (`index`); `place` is
// scratch for the list position of each, `found` for the partners found.
bool later_exclusions(const atom_table& at, work_array<int>& place, work_array<int>& found,
                      work_array<int>& first, work_array<int>& excl) {
    const int n = at.n;
    const std::size_t m = static_cast<std::size_t>(n);
    int most = -1;
    for (int i = 0; i < n; i++) most = std::max(most, at.index[i]);
    if (!place.resize(static_cast<std::size_t>(most + 1) + 1) || !first.resize(m + 1) ||
        !found.resize(m * NEXCLUDE + 1))
        return false;
    for (int k = 0; k <= most; k++) place[k] = -1;
    for (int i = 0; i < n; i++) place[at.index[i]] = i;
    const int threads = threads_for(thread_job::taylor_atoms, n);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
    for (int i = 0; i < n; i++) {
        const orvaATOM* a = at.atom[i];
        int* later = found.data + static_cast<std::size_t>(i) * NEXCLUDE;
        int k = 0;
        for (int e = 0; e < a->dontuse && e < NEXCLUDE; e++) {
            const int x = a->excluded[e];
            const int j = x >= 0 && x <= most ? place[x] : -1;
            if (j > i) later[k++] = j;
        }
        std::sort(later, later + k);
        first[i + 1] = static_cast<int>(std::unique(later, later + k) - later);
    }
    first[0] = 0;
    for (int i = 0; i < n; i++) first[i + 1] += first[i];
    if (!excl.resize(static_cast<std::size_t>(first[n]) + 1)) return false;
    for (int i = 0; i < n; i++)
        std::memcpy(excl.data + first[i], found.data + static_cast<std::size_t>(i) * NEXCLUDE,
                    sizeof(int) * static_cast<std::size_t>(first[i + 1] - first[i]));
    return true;
}

// The work arrays of the rebuilds and walks, kept from call to call: the
// routines run one at a time, and a model's arrays are the same size from
// one call to the next.
struct taylor_space {
    taylor_frame update, walk;
    work_array<int> place, found, excl_first, excl;
    aligned_floats row_sums, col_float, own;
    work_array<int> who, off, count, walk_first;
    work_array<unsigned char> full;
    work_array<double> part;
    std::unique_ptr<far_scratch[]> scratch;
    int scratch_count = 0;
    work_array<int> first, index;  // the lists of a rebuild, traded with the store's
    // Room for the far pass of `threads` threads. false without memory.
    bool make_scratch(int threads) {
        if (threads <= scratch_count) return true;
        scratch.reset(new (std::nothrow) far_scratch[threads]);
        scratch_count = scratch ? threads : 0;
        return scratch != nullptr;
    }
};
taylor_space& space() {
    static taylor_space s;
    return s;
}

// Rebuilds the close lists and the far field at the trial positions of fr:
// writes every atom's expansion fields, replaces the close lists, zeroes the
// forces of inactive atoms. 1 done; 0 after the report " cannot allocate
// memory in fv_update\n" (the fields and lists then stay as they were).
// `overflow` is reported once for each atom whose close list fills up; its
// further near partners go to the far field.
int rebuild(const taylor_scheme& s, const taylor_frame& fr, float l, float mxcut, const taylor_params& p) {
    const char* const nomem = " cannot allocate memory in fv_update\n";
    const int D = fr.dims;
    const int NR = taylor_row_fields(D), NC = NR - 2, NOFF = D * (D - 1) / 2;
    const int n = fr.c.n, np = fr.c.np;
    const std::size_t m = static_cast<std::size_t>(n);
    const int rows = unit_rows(n);
    const int units = (n + rows - 1) / rows;
    const int threads = threads_for(thread_job::taylor_atoms, n);

    taylor_far_call call;
    call.c = fr.c;
    call.l = l;
    call.split = s.split && l != 0.0f;  // at lambda 0 both forms of the pair vector agree
    call.near2 = taylor_near_limit(mxcut);
    call.p = p;
    taylor_space& ws = space();
    work_array<int>& excl_first = ws.excl_first;
    work_array<int>& excl = ws.excl;
    aligned_floats& row_sums = ws.row_sums;
    work_array<int>& who = ws.who;
    work_array<int>& off = ws.off;
    work_array<int>& count = ws.count;
    work_array<unsigned char>& full = ws.full;
    fixed_buffers& fb = far_sums();
    bool ok = ws.make_scratch(threads) && later_exclusions(fr.at, ws.place, ws.found, excl_first, excl) &&
              row_sums.resize(static_cast<std::size_t>(NR) * np) && who.resize(m + 1) && off.resize(m + 1) &&
              count.resize(m + 1) && full.resize(m + 1) && fb.prepare(static_cast<std::size_t>(NC) * np, threads);
    far_scratch* const scratch = ws.scratch.get();
    for (int t = 0; ok && t < threads; t++) ok = scratch[t].make(NR, rows);
    if (!ok) {
        aaerror(nomem);
        return 0;
    }
    call.excl_first = excl_first.data;
    call.excl = excl.data;
    float* row[TAYLOR_ROW_FIELDS_MAX];
    for (int f = 0; f < NR; f++) row[f] = row_sums.data + static_cast<std::size_t>(f) * np;
    const taylor_kernels& k = taylor_kernels_in_use();
    auto unit_of = [&](far_scratch& sc, int u, std::int64_t* col_fixed, float* col_float) {
        taylor_far_unit fu;
        fu.r0 = u * rows;
        fu.r1 = std::min(n, fu.r0 + rows);
        fu.row = row;
        fu.col_fixed = col_fixed;
        fu.col_float = col_float;
        fu.worst = 0;
        fu.near = sc.near.data;
        fu.near_count = sc.near_count.data;
        fu.full = sc.full.data;
        fu.lanes = sc.work.data;
        fu.colbuf = sc.work.data + static_cast<std::size_t>(rows) * NR * 16;
        k.far_unit[static_cast<int>(s.kind)](call, fu);
        return fu;
    };

    // The units in turn on every thread, each into its thread's fixed-point
    // sums; each row's close list kept on that thread.
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    nice_pacer nice(3L * n, units);
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        const int t = thread_index();
        far_scratch& sc = scratch[t];
        std::int64_t* col = fb.claim(t, 0, static_cast<std::size_t>(NC) * np);
        fixed_guard g;
        for (;;) {
            const int u = next.fetch_add(1, std::memory_order_relaxed);
            if (u >= units) break;
            const taylor_far_unit fu = unit_of(sc, u, col, nullptr);
            g.worst = std::max(g.worst, fu.worst);
            for (int i = fu.r0; i < fu.r1; i++) {
                const int r = i - fu.r0;
                const int c = sc.near_count[r];
                who[i] = t;
                off[i] = static_cast<int>(sc.store.size);
                count[i] = c;
                full[i] = sc.full[r];
                if (!sc.store.reserve(sc.store.size + static_cast<std::size_t>(c) + 1)) {
                    failed.store(true, std::memory_order_relaxed);
                    count[i] = 0;
                    continue;
                }
                std::memcpy(sc.store.data + sc.store.size,
                            sc.near.data + static_cast<std::size_t>(r) * TAYLOR_NEAR_ROOM,
                            sizeof(int) * static_cast<std::size_t>(c));
                sc.store.size += static_cast<std::size_t>(c);
            }
            nice.tick();
        }
        fb.report(t, g);
    }
    nice.finish();
    aligned_floats& col_float = ws.col_float;
    const bool fixed = fb.fits(fixed_limit(units) * static_cast<float>(FIXED_ONE));
    if (!failed.load() && !fixed) {
        // Sums beyond the fixed point (or not numbers): the columns summed
        // again in float, unit after unit on this thread.
        if (!col_float.resize(static_cast<std::size_t>(NC) * np)) failed.store(true);
        if (!failed.load()) {
            std::memset(col_float.data, 0, sizeof(float) * NC * np);
            for (int u = 0; u < units; u++) unit_of(scratch[0], u, nullptr, col_float.data);
        }
    }
    work_array<int>& first = ws.first;
    work_array<int>& index = ws.index;
    if (failed.load() || !first.resize(m + 1)) {
        aaerror(nomem);
        return 0;
    }
    first[0] = 0;
    for (int i = 0; i < n; i++) first[i + 1] = first[i] + count[i];
    if (!index.resize(static_cast<std::size_t>(first[n]) + 1)) {
        aaerror(nomem);
        return 0;
    }
    index.size = static_cast<std::size_t>(first[n]);
    for (int i = 0; i < n; i++)
        if (full[i]) aaerror(s.overflow);

    const taylor_scales sc = taylor_far_scales(s.kind);
    // The atoms' fields on the threads that read their records (the split of
    // taylor_frame::fill).
    const int field_threads = threads_for(thread_job::taylor_atoms, n);
#pragma omp parallel for num_threads(field_threads) schedule(static) if (field_threads > 1)
    for (int i = 0; i < n; i++) {
        // The records are far apart in memory: fetch the fields of the
        // atoms ahead while this one is written.
        if (i + 8 < n) {
            __builtin_prefetch(&fr.at.atom[i + 8]->tf().px, 1);
            __builtin_prefetch(&fr.at.atom[i + 8]->tf().qzz, 1);
        }
        std::memcpy(index.data + first[i], scratch[who[i]].store.data + off[i],
                    sizeof(int) * static_cast<std::size_t>(count[i]));
        double v[TAYLOR_ROW_FIELDS_MAX];
        for (int f = 2; f < NR; f++) {
            const std::size_t slot = static_cast<std::size_t>(f - 2) * np + static_cast<std::size_t>(i);
            const double col = fixed ? static_cast<double>(fb.total(slot)) * FIXED_UNIT : col_float.data[slot];
            // The force is the only field whose column share changes sign.
            v[f] = static_cast<double>(row[f][i]) + (f >= 3 && f < 3 + D ? -col : col);
        }
        orvaATOM* a = fr.at.atom[i];
        const double e = static_cast<double>(p.C) * fr.c.q[i] * row[0][i] + row[1][i];
        a->tf().VP = static_cast<float>(sc.e * e);
        for (int c = 0; c < D; c++) {
            a->tf().*TAYLOR_DP[c] = static_cast<float>(sc.g * v[3 + c]);
            a->tf().*TAYLOR_QDIAG[c] = static_cast<float>(-(sc.h * v[3 + D + c] + sc.g * v[2]));
            a->tf().*TAYLOR_P[c] = fr.c.t[c][i];
        }
        for (int c = 0; c < NOFF; c++) a->tf().*q_off(D, c) = static_cast<float>(-sc.h * v[3 + 2 * D + c]);
    }
    close_lists_take(first, index, n);
    inactive_forces_zero(fr.at);
    return 1;
}

// The close lists as the walks read them, for n atoms (atoms made since the
// last rebuild have none). false without memory.
bool walk_lists(int n, work_array<int>& first, const int*& index) {
    const close_store& cs = closes();
    if (!first.resize(static_cast<std::size_t>(n) + 1)) return false;
    first[0] = 0;
    for (int i = 0; i < n; i++) first[i + 1] = i < cs.atoms ? cs.first[i + 1] : first[i];
    index = cs.index.data;
    return true;
}

// The far field of atom a at displacement e: its energy, and its force in g.
float far_field_energy_of(const orvaATOM* a, const float* e, int dims) {
    if (dims == 3) return far_field_energy(a, e[0], e[1], e[2]);
    const float Q[4][4] = {{a->tf().qxx, a->tf().qxy, a->tf().qxz, a->tf().qxw},
                           {a->tf().qxy, a->tf().qyy, a->tf().qyz, a->tf().qyw},
                           {a->tf().qxz, a->tf().qyz, a->tf().qzz, a->tf().qzw},
                           {a->tf().qxw, a->tf().qyw, a->tf().qzw, a->tf().qww}};
    float eqe = 0.0f;
    for (int c = 0; c < 4; c++) {
        eqe += Q[c][c] * e[c] * e[c];
        for (int d = c + 1; d < 4; d++) eqe += 2.0f * Q[c][d] * e[c] * e[d];
    }
    return a->tf().VP - (a->tf().dpx * e[0] + a->tf().dpy * e[1] + a->tf().dpz * e[2] + a->tf().dpw * e[3]) -
           0.5f * eqe;
}
void far_field_force_of(const orvaATOM* a, const float* e, int dims, float* g) {
    if (dims == 3) {
        const far_force f = far_field_force(a, e[0], e[1], e[2]);
        g[0] = f.x;
        g[1] = f.y;
        g[2] = f.z;
        return;
    }
    const float Q[4][4] = {{a->tf().qxx, a->tf().qxy, a->tf().qxz, a->tf().qxw},
                           {a->tf().qxy, a->tf().qyy, a->tf().qyz, a->tf().qyw},
                           {a->tf().qxz, a->tf().qyz, a->tf().qzz, a->tf().qzw},
                           {a->tf().qxw, a->tf().qyw, a->tf().qzw, a->tf().qww}};
    for (int c = 0; c < 4; c++) {
        g[c] = a->tf().*TAYLOR_DP[c];
        for (int d = 0; d < 4; d++) g[c] += Q[c][d] * e[d];
    }
}
void displacement(const taylor_frame& fr, int i, float* e) {
    const orvaATOM* a = fr.at.atom[i];
    for (int c = 0; c < fr.dims; c++) e[c] = fr.c.t[c][i] - a->tf().*TAYLOR_P[c];
}

// The rows the walks take at a time.
constexpr int WALK_ROWS = 64;

// The close-pair energy of atom i, in double from the trial positions: the
// few close pairs carry much of the energy, and so each is summed as
// exactly as the positions allow. Two atoms at one place are taken 1 A
// apart.
double close_energy(taylor_kind kind, const taylor_columns& c, const taylor_params& p, const int* first,
                    const int* index, int i) {
    const int D = taylor_dims(kind);
    const double C = p.C, s = p.s;
    double coulomb = 0.0, vdw = 0.0;
    for (int k = first[i]; k < first[i + 1]; k++) {
        const int j = index[k];
        double r2 = 0.0;
        for (int a = 0; a < D; a++) {
            const double v = static_cast<double>(c.t[a][j]) - c.t[a][i];
            r2 += v * v;
        }
        if (r2 == 0.0) r2 = 1.0;
        const double r = std::sqrt(r2);
        double q = c.q[j] / r;
        if (kind == taylor_kind::debye) {
            q *= std::exp(-r / s);
        } else if (kind == taylor_kind::screen) {
            const double x = static_cast<double>(SCREEN_ALPHA) * r;
            q *= 1.0 - std::exp(-x) * (((x + 9.0) * x + 33.0) * x / 48.0 + 1.0);
        }
        coulomb += q;
        if (c.lj[i] && c.lj[j]) {
            const double k6 = 1.0 / (r2 * r2 * r2);
            vdw += (static_cast<double>(c.b[i]) * c.b[j] * k6 - static_cast<double>(c.a[i]) * c.a[j]) * k6;
        }
    }
    return C * c.q[i] * coulomb + vdw;
}
}  // namespace

int taylor_update(const taylor_scheme& s, double lambda) {
    const float l = static_cast<float>(lambda);
    auto [threshold, mxcut] = read_taylor_settings();
    const float dielectric = nonbon_dielectric();
    taylor_state& st = *s.state;
    if (dielectric != st.dielecold) {
        st.dielecold = dielectric;
        threshold = -1.0f;
    }
    const taylor_params p = read_params(s.kind, dielectric);
    if (s.kind == taylor_kind::debye && p.s != st.rdebyeold) {
        st.rdebyeold = p.s;
        threshold = -1.0f;
    }
    taylor_frame& fr = space().update;
    // The expansion fields of every atom, before any thread touches them.
    if (!taylor_fields_ready() || !fr.fill(taylor_dims(s.kind), l, s.split)) {
        aaerror(s.update_nomem);
        return 0;
    }
    BE_NICE();
    if (!moved(fr, threshold)) return 1;
    // A positive mmbox hands the rebuild to the cell multipole method; its
    // failure leaves the old expansion, to be rebuilt at the next call.
    if (s.handover && get_f_variable("mmbox") > 0.0f) {
        s.handover(lambda);
        return 1;
    }
    return rebuild(s, fr, l, mxcut, p);
}

int taylor_energy(const taylor_scheme& s, float* V, double lambda) {
    taylor_update(*s.expansion, lambda);
    const float l = static_cast<float>(lambda);
    const int D = taylor_dims(s.kind);
    taylor_space& ws = space();
    taylor_frame& fr = ws.walk;
    work_array<int>& first = ws.walk_first;
    work_array<double>& part = ws.part;
    taylor_walk_call call;
    if (!fr.fill(D, l, false) || !walk_lists(fr.c.n, first, call.index) ||
        !part.resize(static_cast<std::size_t>(fr.c.n) + 1)) {
        aaerror(s.energy_nomem);
        return 0;
    }
    const int n = fr.c.n;
    call.c = fr.c;
    call.first = first.data;
    call.p = read_params(s.kind, nonbon_dielectric());
    const int chunks = (n + WALK_ROWS - 1) / WALK_ROWS;
    const int threads = threads_for(thread_job::taylor_atoms, n);
    std::atomic<int> next{0};
    nice_pacer nice(n, chunks);
#pragma omp parallel num_threads(threads) if (threads > 1)
    for (;;) {
        const int u = next.fetch_add(1, std::memory_order_relaxed);
        if (u >= chunks) break;
        const int i0 = u * WALK_ROWS, i1 = std::min(n, i0 + WALK_ROWS);
        for (int i = i0; i < i1; i++) {
            float e[4];
            displacement(fr, i, e);
            part[i] = static_cast<double>(far_field_energy_of(fr.at.atom[i], e, D)) +
                      close_energy(s.kind, fr.c, call.p, call.first, call.index, i);
        }
        nice.tick();
    }
    nice.finish();
    double sum = *V;
    for (int i = 0; i < n; i++) sum += part[i];
    *V = static_cast<float>(sum);
    inactive_forces_zero(fr.at);
    return 1;
}

int taylor_forces(const taylor_scheme& s, double lambda) {
    taylor_update(*s.expansion, lambda);
    const float l = static_cast<float>(lambda);
    const int D = taylor_dims(s.kind);
    taylor_space& ws = space();
    taylor_frame& fr = ws.walk;
    work_array<int>& first = ws.walk_first;
    aligned_floats& own = ws.own;
    taylor_walk_call call;
    const int threads = threads_for(thread_job::taylor_atoms, static_cast<long>(atom_records.size()));
    fixed_buffers& fb = walk_sums();
    if (!fr.fill(D, l, false) || !walk_lists(fr.c.n, first, call.index) ||
        !own.resize(static_cast<std::size_t>(D) * fr.c.np) ||
        !fb.prepare(static_cast<std::size_t>(D) * fr.c.np, threads)) {
        aaerror(s.force_nomem);
        return 0;
    }
    const int n = fr.c.n;
    const std::size_t np = static_cast<std::size_t>(fr.c.np);
    call.c = fr.c;
    call.first = first.data;
    call.p = read_params(s.kind, nonbon_dielectric());
    const taylor_kernels& k = taylor_kernels_in_use();
    float* rows[4];
    for (int c = 0; c < D; c++) rows[c] = own.data + c * np;
    const int chunks = (n + WALK_ROWS - 1) / WALK_ROWS;
    std::atomic<int> next{0};
    nice_pacer nice(n, chunks);
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        const int t = thread_index();
        std::int64_t* partner = fb.claim(t, 0, static_cast<std::size_t>(D) * np);
        fixed_guard g;
        for (;;) {
            const int u = next.fetch_add(1, std::memory_order_relaxed);
            if (u >= chunks) break;
            const int i0 = u * WALK_ROWS, i1 = std::min(n, i0 + WALK_ROWS);
            g.worst = std::max(g.worst,
                               k.close_force_fixed[static_cast<int>(s.kind)](call, i0, i1, rows, partner));
            nice.tick();
        }
        fb.report(t, g);
    }
    nice.finish();
    const bool fixed = fb.fits(fixed_limit(n) * static_cast<float>(FIXED_ONE));
    if (!fixed) {
        // Forces beyond the fixed point (or not numbers): every pair again on
        // this thread, in float, row after row.
        std::memset(own.data, 0, sizeof(float) * D * np);
        k.close_force_float[static_cast<int>(s.kind)](call, 0, n, rows);
    }
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
    for (int i = 0; i < n; i++) {
        orvaATOM* a = fr.at.atom[i];
        float e[4], far[4];
        displacement(fr, i, e);
        far_field_force_of(a, e, D, far);
        for (int c = 0; c < D; c++) {
            double f = static_cast<double>(far[c]) + rows[c][i];
            if (fixed) f += static_cast<double>(fb.total(c * np + static_cast<std::size_t>(i))) * FIXED_UNIT;
            a->*FORCE_FIELD[c] += static_cast<float>(f);
        }
    }
    inactive_forces_zero(fr.at);
    return 1;
}
