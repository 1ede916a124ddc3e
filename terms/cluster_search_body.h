// The search of one row of the cutoff term's cluster list (cluster_list.cpp),
// written once over the vector layer `simd` and compiled once per vector path
// by terms/simd_paths.h: no include guard, no includes. The pair test is the
// layer's `within`, in plain float operations, so every path finds the same
// pairs.

// The row's cluster as lanes: lane 4u + v holds slot u (see
// cluster_kernel_body.h).
struct search_lanes {
    simd::F x[R], y[R], z[R];
};

// The bits 4u + v of the pairs of clusters i (as lanes) and j that pass the
// test.
inline unsigned block_within(const search_lanes& v, const build_work& w, int j, simd::F c, simd::F c2) {
    const simd::F xj = simd::bcast4(w.sx.data + 4 * j), yj = simd::bcast4(w.sy.data + 4 * j);
    const simd::F zj = simd::bcast4(w.sz.data + 4 * j);
    unsigned bits = 0;
    for (int r = 0; r < R; r++)
        bits |= simd::within(simd::sub(xj, v.x[r]), simd::sub(yj, v.y[r]), simd::sub(zj, v.z[r]), c, c2)
                << (r * simd::W);
    return bits;
}

// The row of cluster i, appended to out. false without memory.
bool find_row(const row_search& s, int i, work_array<cluster_entry>& out) {
    const build_work& w = s.w;
    search_lanes v;
    {
        alignas(64) float t[3][16];
        for (int l = 0; l < 16; l++) {
            t[0][l] = w.sx[4 * i + l / 4];
            t[1][l] = w.sy[4 * i + l / 4];
            t[2][l] = w.sz[4 * i + l / 4];
        }
        for (int r = 0; r < R; r++) {
            v.x[r] = simd::load(t[0] + r * simd::W);
            v.y[r] = simd::load(t[1] + r * simd::W);
            v.z[r] = simd::load(t[2] + r * simd::W);
        }
    }
    const simd::F c = simd::set1(s.c), c2 = simd::set1(s.c2);
    int cursor = w.ex_start[i];
    auto take = [&](int j) {
        const std::uint16_t m = s.finish(i, j, block_within(v, w, j, c, c2), cursor);
        return !m || out.push({j, m});
    };
    if (!s.g) {
        for (int j = i; j < s.clusters; j++)
            if (!take(j)) return false;
        return true;
    }
    return true;
}

// The rows of the clusters of column `col`, appended to out one after the
// other: row_at and row_count of each cluster of the column get where its
// row starts in out and its entries. The column meets each column within
// reach; in each, the run of clusters within reach along z of a row slides
// upwards as the row does (both ascend in z). false without memory.
bool find_column(const row_search& s, int col, column_rows& rows, work_array<cluster_entry>& out, int* row_at,
                 int* row_count) {
    const build_work& w = s.w;
    const column_grid& g = *s.g;
    const int c0 = w.col_cluster[col], c1 = w.col_cluster[col + 1];
    if (c0 == c1) return true;
    if (!rows.prepare(c1 - c0, w, c0)) return false;
    const float cut = s.c, cut2 = s.c2;
    const simd::F c = simd::set1(cut), c2 = simd::set1(cut2), zero = simd::zero();
    const std::size_t st = w.box_stride;
    const float* xlo = w.box.data;
    const float *ylo = xlo + st, *zlo = xlo + 2 * st, *xhi = xlo + 3 * st, *yhi = xlo + 4 * st,
                *zhi = xlo + 5 * st;
    // The row's cluster as lanes, for the pair test.
    auto lanes = [&](int i) {
        search_lanes v;
        alignas(64) float t[3][16];
        for (int l = 0; l < 16; l++) {
            t[0][l] = w.sx[4 * i + l / 4];
            t[1][l] = w.sy[4 * i + l / 4];
            t[2][l] = w.sz[4 * i + l / 4];
        }
        for (int r = 0; r < R; r++) {
            v.x[r] = simd::load(t[0] + r * simd::W);
            v.y[r] = simd::load(t[1] + r * simd::W);
            v.z[r] = simd::load(t[2] + r * simd::W);
        }
        return v;
    };
    const float* ci = w.col_box.data + 4 * col;
    const int cx = col / g.ny, cy = col % g.ny;
    for (int ax = cx; ax <= std::min(cx + s.reach, g.nx - 1); ax++)
        for (int ay = ax == cx ? cy : std::max(cy - s.reach, 0); ay <= std::min(cy + s.reach, g.ny - 1); ay++) {
            const int k = ax * g.ny + ay;
            const int begin = w.col_cluster[k], end = w.col_cluster[k + 1];
            if (begin == end) continue;
            const float* ck = w.col_box.data + 4 * k;
            if (apart(gap(ci[0], ci[1], ck[0], ck[1]), gap(ci[2], ci[3], ck[2], ck[3]), 0.0f, cut, cut2))
                continue;
            int lo = begin, hi = begin;
            for (int i = c0; i < c1; i++) {
                const float bi[6] = {xlo[i], ylo[i], zlo[i], xhi[i], yhi[i], zhi[i]};
                if (apart(gap(bi[0], bi[3], ck[0], ck[1]), gap(bi[1], bi[4], ck[2], ck[3]), 0.0f, cut, cut2))
                    continue;
                // Clusters wholly below the row's reach, then up to the first
                // wholly above it.
                while (lo < end && bi[2] - zhi[lo] > cut) lo++;
                if (hi < lo) hi = lo;
                while (hi < end && !(zlo[hi] - bi[5] > cut)) hi++;
                int j = k == col ? std::max(lo, i) : lo;
                if (j >= hi) continue;
                const search_lanes v = lanes(i);
                const simd::F ixlo = simd::set1(bi[0]), iylo = simd::set1(bi[1]), izlo = simd::set1(bi[2]);
                const simd::F ixhi = simd::set1(bi[3]), iyhi = simd::set1(bi[4]), izhi = simd::set1(bi[5]);
                auto gaps = [&](const float* l, const float* h, int at, simd::F il, simd::F ih) {
                    return simd::max(
                        zero, simd::max(simd::sub(simd::loadu(l + at), ih), simd::sub(il, simd::loadu(h + at))));
                };
                row_state& row = rows.row[i - c0];
                for (; j < hi; j += simd::W) {
                    const simd::F gx = gaps(xlo, xhi, j, ixlo, ixhi), gy = gaps(ylo, yhi, j, iylo, iyhi);
                    const simd::F gz = gaps(zlo, zhi, j, izlo, izhi);
                    const simd::F d2 = simd::add(simd::add(simd::mul(gx, gx), simd::mul(gy, gy)),
                                                 simd::mul(gz, gz));
                    unsigned near = ~(simd::greater(gx, c) | simd::greater(gy, c) | simd::greater(gz, c) |
                                      simd::greater(d2, c2));
                    const int left = hi - j;
                    if (left < simd::W) near &= (1u << left) - 1u;
                    near &= (1u << simd::W) - 1u;
                    for (; near; near &= near - 1) {
                        const int jj = j + __builtin_ctz(near);
                        const std::uint16_t m = s.finish(i, jj, block_within(v, w, jj, c, c2), row.cursor);
                        if (m && !row.entries.push({jj, m})) return false;
                    }
                }
            }
        }
    for (int i = c0; i < c1; i++) {
        const work_array<cluster_entry>& e = rows.row[i - c0].entries;
        row_at[i] = static_cast<int>(out.size);
        row_count[i] = static_cast<int>(e.size);
        if (!out.reserve(out.size + e.size)) return false;
        for (std::size_t q = 0; q < e.size; q++) out.data[out.size + q] = e.data[q];
        out.size += e.size;
    }
    return true;
}
