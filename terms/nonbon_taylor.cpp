// Close lists and the Taylor-expanded far field.
//
// A rebuild finds each atom's near partners (the later atoms within mxcut)
// through a cell grid, and sums the far pairs of every atom over all later
// atoms in flat arrays, in list order, so each field receives its terms in
// the order of a plain double loop over the pairs. Between rebuilds a call
// costs O(N) plus the near pairs.
//
// Near and far pairs take their true distance, however close (only two
// atoms at one place are taken 1 A apart, with no force: pair_distance), so
// each force is the gradient of its energy at every separation. The zone
// energy alone raises distances below 1 A to 1 A.
#include "terms/nonbon_taylor.h"

#include <algorithm>
#include <cmath>

#include "core/variable.h"
#include "host/host.h"
#include "terms/nonbon_pair.h"
#include "terms/rectmm.h"

namespace {
float dielecold = -1.0f;

// The close lists of the last rebuild as positions in list order, so the
// term routines can read the partners from flat arrays. An atom's entry is
// used only while its `close` list still holds the same atoms (another Taylor
// scheme may have rewritten the lists since).
work_array<int> close_first;  // atoms + 1 offsets into close_index
work_array<int> close_index;
int close_atoms = 0;

constexpr int FAR_BLOCK = 256;

// The zone energy's distance: r^2 below 1 raised to 1.
inline float zone_r(float r2) { return std::sqrt(r2 < 1.0f ? 1.0f : r2); }

// The near partners of atom i as positions in list order: the cached copy
// when it matches the atom's list, else found through the lookup.
struct close_reader {
    const nonbon_atoms& at;
    atom_lookup lookup;
    bool lookup_made = false;
    work_array<int> found;

    // 0 when the memory for the lookup cannot be had.
    bool read(int i, const int*& partners, int& count) {
        const orvaATOM* a = at.atom[i];
        int m = 0;
        while (m < NCLOSE && a->close[m]) m++;
        count = m;
        if (close_atoms == at.n) {
            const int* c = close_index.data + close_first[i];
            bool same = close_first[i + 1] - close_first[i] == m;
            for (int k = 0; same && k < m; k++) same = at.atom[c[k]] == a->close[k];
            if (same) {
                partners = c;
                return true;
            }
        }
        if (!lookup_made) {
            if (!lookup.make(at)) return false;
            lookup_made = true;
        }
        if (!found.resize(NCLOSE)) return false;
        int kept = 0;
        for (int k = 0; k < m; k++) {
            const int j = lookup.find(a->close[k]);
            if (j >= 0) found[kept++] = j;
        }
        partners = found.data;
        count = kept;
        return true;
    }
};

// Flat copies of the partners of one atom, for the vectorised pair loops.
struct partner_buffer {
    work_array<float> buf;
    float *x, *y, *z, *dx, *dy, *dz, *q, *a, *b, *o0, *o1, *o2;
    bool make() {
        if (!buf.resize(12 * NCLOSE)) return false;
        float* f = buf.data;
        x = f; y = f + NCLOSE; z = f + 2 * NCLOSE;
        dx = f + 3 * NCLOSE; dy = f + 4 * NCLOSE; dz = f + 5 * NCLOSE;
        q = f + 6 * NCLOSE; a = f + 7 * NCLOSE; b = f + 8 * NCLOSE;
        o0 = f + 9 * NCLOSE; o1 = f + 10 * NCLOSE; o2 = f + 11 * NCLOSE;
        return true;
    }
    void gather(const nonbon_atoms& at, const int* partners, int count) {
        for (int k = 0; k < count; k++) {
            const int j = partners[k];
            x[k] = at.x[j]; y[k] = at.y[j]; z[k] = at.z[j];
            dx[k] = at.dx[j]; dy[k] = at.dy[j]; dz[k] = at.dz[j];
            q[k] = at.q[j]; a[k] = at.a[j]; b[k] = at.b[j];
        }
    }
};

// The far-field fields of every atom while a rebuild sums them.
struct far_fields {
    work_array<float> buf;
    float *vp, *dpx, *dpy, *dpz, *qxx, *qxy, *qxz, *qyy, *qyz, *qzz, *w;
    float *tx, *ty, *tz;  // trial positions x + lambda*d
    bool make(int n) {
        const std::size_t m = static_cast<std::size_t>(n);
        if (!buf.resize(14 * m)) return false;
        float* f = buf.data;
        vp = f; dpx = f + m; dpy = f + 2 * m; dpz = f + 3 * m;
        qxx = f + 4 * m; qxy = f + 5 * m; qxz = f + 6 * m;
        qyy = f + 7 * m; qyz = f + 8 * m; qzz = f + 9 * m;
        w = f + 10 * m;
        tx = f + 11 * m; ty = f + 12 * m; tz = f + 13 * m;
        for (std::size_t k = 0; k < 11 * m; k++) f[k] = 0.0f;
        for (std::size_t k = 0; k < m; k++) w[k] = 1.0f;
        return true;
    }
};

// Sums the far pairs (i, j), j > i, into the fields. w[j] is 1 for a far
// partner and 0 otherwise, so every field takes its terms in list order of j.
void add_far_pairs(int i, const nonbon_atoms& at, far_fields& ff, float C, float l) {
    const int n = at.n;
    alignas(16) float e[FAR_BLOCK], ux[FAR_BLOCK], uy[FAR_BLOCK], uz[FAR_BLOCK];
    // The diagonal terms are formed with the double constants 1/3, 1/8 and
    // 1/14, and the fields take them in double before rounding back.
    alignas(16) double cxx[FAR_BLOCK], cyy[FAR_BLOCK], czz[FAR_BLOCK];
    alignas(16) float cxy[FAR_BLOCK], cxz[FAR_BLOCK], cyz[FAR_BLOCK];
    const float xi = at.x[i], yi = at.y[i], zi = at.z[i];
    const float dxi = at.dx[i], dyi = at.dy[i], dzi = at.dz[i];
    const float qi = at.q[i], ai = at.a[i], bi = at.b[i];
    float vp = ff.vp[i], dpx = ff.dpx[i], dpy = ff.dpy[i], dpz = ff.dpz[i];
    float qxx = ff.qxx[i], qxy = ff.qxy[i], qxz = ff.qxz[i];
    float qyy = ff.qyy[i], qyz = ff.qyz[i], qzz = ff.qzz[i];
    for (int j0 = i + 1; j0 < n; j0 += FAR_BLOCK) {
        const int m = std::min(FAR_BLOCK, n - j0);
        const float* __restrict x = at.x + j0;
        const float* __restrict y = at.y + j0;
        const float* __restrict z = at.z + j0;
        const float* __restrict ddx = at.dx + j0;
        const float* __restrict ddy = at.dy + j0;
        const float* __restrict ddz = at.dz + j0;
        const float* __restrict q = at.q + j0;
        const float* __restrict a = at.a + j0;
        const float* __restrict b = at.b + j0;
        const float* __restrict w = ff.w + j0;
        for (int k = 0; k < m; k++) {
            const float vx = (x[k] - xi) + l * (ddx[k] - dxi);
            const float vy = (y[k] - yi) + l * (ddy[k] - dyi);
            const float vz = (z[k] - zi) + l * (ddz[k] - dzi);
            const float r = pair_distance(vx * vx + vy * vy + vz * vz);
            const float kk = 1.0f / r;
            const float sx = vx * kk, sy = vy * kk, sz = vz * kk;  // unit vector i -> j
            const pair_parts p = pair_energy_parts(C, qi, q[k], ai, a[k], bi, b[k], kk);
            const float P = -(p.eq - 6.0f * p.e6 + 12.0f * p.e12) * kk;  // dE/dr
            const float k2 = kk * kk;
            const float K3 = 3.0f * p.eq * k2, K6 = -48.0f * p.e6 * k2, K12 = 168.0f * p.e12 * k2;
            const float Ks = K3 + K6 + K12;
            const float wk = w[k];
            e[k] = (p.eq - p.e6 + p.e12) * wk;
            ux[k] = P * sx * wk;
            uy[k] = P * sy * wk;
            uz[k] = P * sz * wk;
            const double d3 = K3, d6 = K6, d12 = K12;
            const double xx = sx * sx, yy = sy * sy, zz = sz * sz;
            cxx[k] = (d3 * (xx - 1.0 / 3) + d6 * (xx - 1.0 / 8) + d12 * (xx - 1.0 / 14)) * wk;
            cyy[k] = (d3 * (yy - 1.0 / 3) + d6 * (yy - 1.0 / 8) + d12 * (yy - 1.0 / 14)) * wk;
            czz[k] = (d3 * (zz - 1.0 / 3) + d6 * (zz - 1.0 / 8) + d12 * (zz - 1.0 / 14)) * wk;
            cxy[k] = Ks * sx * sy * wk;
            cxz[k] = Ks * sx * sz * wk;
            cyz[k] = Ks * sy * sz * wk;
        }
        // The partner's side: each j takes one term per i, in order of i.
        float* __restrict jdpx = ff.dpx + j0;
        float* __restrict jdpy = ff.dpy + j0;
        float* __restrict jdpz = ff.dpz + j0;
        float* __restrict jqxx = ff.qxx + j0;
        float* __restrict jqxy = ff.qxy + j0;
        float* __restrict jqxz = ff.qxz + j0;
        float* __restrict jqyy = ff.qyy + j0;
        float* __restrict jqyz = ff.qyz + j0;
        float* __restrict jqzz = ff.qzz + j0;
        for (int k = 0; k < m; k++) {
            jdpx[k] -= ux[k]; jdpy[k] -= uy[k]; jdpz[k] -= uz[k];
            jqxx[k] = static_cast<float>(jqxx[k] - cxx[k]);
            jqyy[k] = static_cast<float>(jqyy[k] - cyy[k]);
            jqzz[k] = static_cast<float>(jqzz[k] - czz[k]);
            jqxy[k] -= cxy[k]; jqxz[k] -= cxz[k]; jqyz[k] -= cyz[k];
        }
        // Atom i's side: its terms one by one, in order of j.
        for (int k = 0; k < m; k++) {
            vp += e[k];
            dpx += ux[k]; dpy += uy[k]; dpz += uz[k];
            qxx = static_cast<float>(qxx - cxx[k]);
            qyy = static_cast<float>(qyy - cyy[k]);
            qzz = static_cast<float>(qzz - czz[k]);
            qxy -= cxy[k]; qxz -= cxz[k]; qyz -= cyz[k];
        }
    }
    ff.vp[i] = vp; ff.dpx[i] = dpx; ff.dpy[i] = dpy; ff.dpz[i] = dpz;
    ff.qxx[i] = qxx; ff.qxy[i] = qxy; ff.qxz[i] = qxz;
    ff.qyy[i] = qyy; ff.qyz[i] = qyz; ff.qzz[i] = qzz;
}

int rebuild(const nonbon_atoms& at, float l, float mxcut, float C) {
    const int n = at.n;
    far_fields ff;
    atom_lookup lookup;
    cell_grid grid;
    work_array<int> near, first, index;
    if (!ff.make(n) || !lookup.make(at) || !first.resize(static_cast<std::size_t>(n) + 1)) {
        aaerror(" cannot allocate memory in fv_update\n");
        return 0;
    }
    float big = 0.0f;
    for (int k = 0; k < n; k++) {
        ff.tx[k] = at.x[k] + l * at.dx[k];
        ff.ty[k] = at.y[k] + l * at.dy[k];
        ff.tz[k] = at.z[k] + l * at.dz[k];
        big = std::max({big, std::fabs(at.x[k]), std::fabs(at.y[k]), std::fabs(at.z[k]),
                        std::fabs(l * at.dx[k]), std::fabs(l * at.dy[k]), std::fabs(l * at.dz[k])});
    }
    // The grid is laid over the trial positions; the margin covers the
    // rounding between their differences and the pair vectors below.
    const float reach = mxcut + 1e-5f * (1.0f + big);
    const cell_grid::result g = grid.build(ff.tx, ff.ty, ff.tz, n, reach);
    if (g == cell_grid::no_memory) {
        aaerror(" cannot allocate memory in fv_update\n");
        return 0;
    }
    auto within = [&](int i, int j) {
        const float vx = (at.x[j] - at.x[i]) + l * (at.dx[j] - at.dx[i]);
        const float vy = (at.y[j] - at.y[i]) + l * (at.dy[j] - at.dy[i]);
        const float vz = (at.z[j] - at.z[i]) + l * (at.dz[j] - at.dz[i]);
        return !(std::sqrt(vx * vx + vy * vy + vz * vz) > mxcut);
    };
    int skipped[NEXCLUDE];
    for (int i = 0; i < n; i++) {
        BE_NICE();
        near.size = 0;
        bool ok = true;
        if (g == cell_grid::built) {
            grid.for_neighbour_cells(i, [&](int b, int end) {
                const int* mem = grid.members.data;
                for (int s = static_cast<int>(std::upper_bound(mem + b, mem + end, i) - mem); s < end; s++)
                    if (within(i, mem[s]) && !near.push(mem[s])) ok = false;
            });
            std::sort(near.data, near.data + near.size);
        } else {
            for (int j = i + 1; j < n; j++)
                if (within(i, j) && !near.push(j)) ok = false;
        }
        if (!ok) {
            aaerror(" cannot allocate memory in fv_update\n");
            return 0;
        }
        BE_NICE();
        // Excluded partners are neither near nor far.
        const orvaATOM* ai = at.atom[i];
        int nskip = 0;
        for (int k = 0; k < ai->dontuse; k++) {
            const int j = lookup.find(ai->excluded[k]);
            if (j > i) {
                ff.w[j] = 0.0f;
                skipped[nskip++] = j;
            }
        }
        first[i] = static_cast<int>(index.size);
        int count = 0;
        for (std::size_t k = 0; k < near.size && count < NCLOSE; k++) {
            const int j = near[k];
            if (ff.w[j] == 0.0f) continue;  // excluded
            if (!index.push(j)) {
                aaerror(" cannot allocate memory in fv_update\n");
                return 0;
            }
            ff.w[j] = 0.0f;
            if (++count == NCLOSE)
                aaerror(" fv_update_nonbon> too many atoms increase NCLOSE or decrease mxcut");
        }
        BE_NICE();
        add_far_pairs(i, at, ff, C, l);
        for (int k = 0; k < nskip; k++) ff.w[skipped[k]] = 1.0f;
        for (std::size_t k = static_cast<std::size_t>(first[i]); k < index.size; k++) ff.w[index[k]] = 1.0f;
    }
    first[n] = static_cast<int>(index.size);

    for (int i = 0; i < n; i++) {
        orvaATOM* a = at.atom[i];
        a->VP = ff.vp[i];
        a->dpx = ff.dpx[i]; a->dpy = ff.dpy[i]; a->dpz = ff.dpz[i];
        a->qxx = ff.qxx[i]; a->qxy = ff.qxy[i]; a->qxz = ff.qxz[i];
        a->qyy = ff.qyy[i]; a->qyz = ff.qyz[i]; a->qzz = ff.qzz[i];
        a->px = ff.tx[i]; a->py = ff.ty[i]; a->pz = ff.tz[i];
        const int c0 = first[i], c1 = first[i + 1];
        for (int k = 0; k < NCLOSE; k++) a->close[k] = k < c1 - c0 ? at.atom[index[c0 + k]] : nullptr;
    }
    close_first.take(first);
    close_index.take(index);
    close_atoms = n;
    a_inactive_f_zero();
    return 1;
}
}  // namespace

int fv_update_nonbon(double lambda) {
    const float l = static_cast<float>(lambda);
    const float mxdq = get_f_variable("mxdq");
    float threshold = mxdq > 0.0f ? mxdq * mxdq : mxdq;
    float mxcut = get_f_variable("mxcut");
    if (mxcut < 0.0f) mxcut = 5.0f;
    const float dielectric = nonbon_dielectric();
    if (dielectric != dielecold) {
        dielecold = dielectric;
        threshold = -1.0f;
    }
    const float C = coulomb_factor(dielectric);
    nonbon_atoms at;
    if (!at.fill()) {
        aaerror("cannot allocate memory in v_nonbon\n");
        return 0;
    }
    BE_NICE();
    bool moved = false;
    for (int k = 0; k < at.n && !moved; k++) {
        const orvaATOM* a = at.atom[k];
        const float ex = (a->x + l * a->dx) - a->px;
        const float ey = (a->y + l * a->dy) - a->py;
        const float ez = (a->z + l * a->dz) - a->pz;
        moved = ex * ex + ey * ey + ez * ez > threshold;
    }
    if (!moved) return 1;
    // A positive mmbox hands the rebuild to the cell multipole method; its
    // failure leaves the old expansion, to be rebuilt at the next call.
    if (get_f_variable("mmbox") > 0.0f) {
        mm_fv_update_nonbon(lambda);
        return 1;
    }
    return rebuild(at, l, mxcut, C);
}

int v_nonbon(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    fv_update_nonbon(lambda);
    const float C = coulomb_factor(nonbon_dielectric());
    nonbon_atoms at;
    partner_buffer pb;
    if (!at.fill() || !pb.make()) {
        aaerror("cannot allocate memory in v_nonbon");
        return 0;
    }
    close_reader reader{at, {}, false, {}};
    float sum = *V;
    for (int i = 0; i < at.n; i++) {
        const orvaATOM* a = at.atom[i];
        const float ex = (at.x[i] + l * at.dx[i]) - a->px;
        const float ey = (at.y[i] + l * at.dy[i]) - a->py;
        const float ez = (at.z[i] + l * at.dz[i]) - a->pz;
        float vt = far_field_energy(a, ex, ey, ez);
        BE_NICE();
        const int* partners = nullptr;
        int count = 0;
        if (!reader.read(i, partners, count)) {
            *V = sum;
            aaerror("cannot allocate memory in v_nonbon");
            return 0;
        }
        if (count > 0) {
            pb.gather(at, partners, count);
            const float xi = at.x[i], yi = at.y[i], zi = at.z[i];
            const float dxi = at.dx[i], dyi = at.dy[i], dzi = at.dz[i];
            const float qi = at.q[i], ai = at.a[i], bi = at.b[i];
            float* __restrict e = pb.o0;
            for (int k = 0; k < count; k++) {
                const float vx = (pb.x[k] - xi) + l * (pb.dx[k] - dxi);
                const float vy = (pb.y[k] - yi) + l * (pb.dy[k] - dyi);
                const float vz = (pb.z[k] - zi) + l * (pb.dz[k] - dzi);
                const float r = pair_distance(vx * vx + vy * vy + vz * vz);
                e[k] = pair_energy(pair_energy_parts(C, qi, pb.q[k], ai, pb.a[k], bi, pb.b[k], 1.0f / r));
            }
            for (int k = 0; k < count; k++) vt += e[k];
        }
        sum += vt;
    }
    *V = sum;
    a_inactive_f_zero();
    return 1;
}

int f_nonbon(double lambda) {
    const float l = static_cast<float>(lambda);
    fv_update_nonbon(lambda);
    const float C = coulomb_factor(nonbon_dielectric());
    nonbon_atoms at;
    partner_buffer pb;
    work_array<float> force;
    if (!at.fill() || !pb.make() || !force.resize(3 * static_cast<std::size_t>(at.n))) {
        aaerror("cannot allocate memory in f_nonbon");
        return 0;
    }
    const std::size_t m = static_cast<std::size_t>(at.n);
    float* fx = force.data;
    float* fy = fx + m;
    float* fz = fy + m;
    for (int k = 0; k < at.n; k++) {
        fx[k] = at.atom[k]->fx;
        fy[k] = at.atom[k]->fy;
        fz[k] = at.atom[k]->fz;
    }
    auto write_back = [&]() {
        for (int k = 0; k < at.n; k++) {
            at.atom[k]->fx = fx[k];
            at.atom[k]->fy = fy[k];
            at.atom[k]->fz = fz[k];
        }
    };
    close_reader reader{at, {}, false, {}};
    for (int i = 0; i < at.n; i++) {
        const orvaATOM* a = at.atom[i];
        const float ex = (at.x[i] + l * at.dx[i]) - a->px;
        const float ey = (at.y[i] + l * at.dy[i]) - a->py;
        const float ez = (at.z[i] + l * at.dz[i]) - a->pz;
        const far_force g = far_field_force(a, ex, ey, ez);
        fx[i] += g.x;
        fy[i] += g.y;
        fz[i] += g.z;
        BE_NICE();
        const int* partners = nullptr;
        int count = 0;
        if (!reader.read(i, partners, count)) {
            write_back();
            aaerror("cannot allocate memory in f_nonbon");
            return 0;
        }
        if (count == 0) continue;
        pb.gather(at, partners, count);
        const float xi = at.x[i], yi = at.y[i], zi = at.z[i];
        const float dxi = at.dx[i], dyi = at.dy[i], dzi = at.dz[i];
        const float qi = at.q[i], ai = at.a[i], bi = at.b[i];
        float* __restrict ox = pb.o0;
        float* __restrict oy = pb.o1;
        float* __restrict oz = pb.o2;
        for (int k = 0; k < count; k++) {
            const float vx = (pb.x[k] - xi) + l * (pb.dx[k] - dxi);
            const float vy = (pb.y[k] - yi) + l * (pb.dy[k] - dyi);
            const float vz = (pb.z[k] - zi) + l * (pb.dz[k] - dzi);
            const float r = pair_distance(vx * vx + vy * vy + vz * vz);
            const float kk = 1.0f / r;
            const float g = pair_radial_derivative(pair_energy_parts(C, qi, pb.q[k], ai, pb.a[k], bi, pb.b[k], kk), kk);
            ox[k] = g * vx * kk;
            oy[k] = g * vy * kk;
            oz[k] = g * vz * kk;
        }
        for (int k = 0; k < count; k++) {
            const int j = partners[k];
            fx[i] += ox[k]; fy[i] += oy[k]; fz[i] += oz[k];
            fx[j] -= ox[k]; fy[j] -= oy[k]; fz[j] -= oz[k];
        }
    }
    write_back();
    a_inactive_f_zero();
    return 1;
}

int zone_nonbon(float* V, double lambda, orvaATOM** alist, int inalist) {
    if (inalist <= 0) return 1;
    const float l = static_cast<float>(lambda);
    const float C = coulomb_factor(nonbon_dielectric());
    float cutoff = get_f_variable("cutoff");
    if (cutoff < 1.0f) cutoff = 1e10f;
    nonbon_atoms at;
    atom_lookup lookup;
    work_array<float> weight;
    if (!at.fill() || !lookup.make(at) || !weight.resize(static_cast<std::size_t>(at.n))) {
        aaerror("cannot allocate memory in zone_nonbon");
        return 0;
    }
    for (int k = 0; k < at.n; k++) weight[k] = 1.0f;
    alignas(16) float cq[FAR_BLOCK], c6[FAR_BLOCK], c12[FAR_BLOCK];
    for (int e = 0; e < inalist; e++) {
        orvaATOM* a = alist[e];
        if (!a) continue;
        // a itself and its excluded partners are passed over.
        int skip[NEXCLUDE + 1];
        int nskip = 0;
        const int self = lookup.find(a);
        if (self >= 0) skip[nskip++] = self;
        for (int k = 0; k < a->dontuse; k++) {
            const int j = lookup.find(a->excluded[k]);
            if (j >= 0) skip[nskip++] = j;
        }
        for (int k = 0; k < nskip; k++) weight[skip[k]] = 0.0f;
        const float xa = a->x, ya = a->y, za = a->z, dxa = a->dx, dya = a->dy, dza = a->dz;
        const float qa = a->q, aa = a->a, ba = a->b;
        float sq = 0.0f, s6 = 0.0f, s12 = 0.0f;
        for (int j0 = 0; j0 < at.n; j0 += FAR_BLOCK) {
            const int m = std::min(FAR_BLOCK, at.n - j0);
            for (int k = 0; k < m; k++) {
                const int j = j0 + k;
                const float vx = (xa - at.x[j]) + l * (dxa - at.dx[j]);
                const float vy = (ya - at.y[j]) + l * (dya - at.dy[j]);
                const float vz = (za - at.z[j]) + l * (dza - at.dz[j]);
                const bool out = vx > cutoff || vx < -cutoff || vy > cutoff || vy < -cutoff ||
                                 vz > cutoff || vz < -cutoff;
                const float wk = out ? 0.0f : weight[j];
                const float r = zone_r(vx * vx + vy * vy + vz * vz);
                const pair_parts p = pair_energy_parts(C, qa, at.q[j], aa, at.a[j], ba, at.b[j], 1.0f / r);
                cq[k] = p.eq * wk;
                c6[k] = p.e6 * wk;
                c12[k] = p.e12 * wk;
            }
            for (int k = 0; k < m; k++) {
                sq += cq[k];
                s6 -= c6[k];
                s12 += c12[k];
            }
        }
        for (int k = 0; k < nskip; k++) weight[skip[k]] = 1.0f;
        *V += sq;
        *V += s6;
        *V += s12;
    }
    return 1;
}

void nonbon_taylor_reset() {
    dielecold = -1.0f;
    close_first.release();
    close_index.release();
    close_atoms = 0;
}
