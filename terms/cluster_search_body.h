// The search of one row of the cutoff term's cluster list (cluster_list.cpp),
// written once over the vector layer `simd` and compiled once per vector path
// by terms/simd_paths.h: no include guard, no includes. The pair test is the
// layer's `within`, in plain float operations, so every path finds the same
// pairs.

constexpr int R = 16 / simd::W;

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
        return !m || out.push({j, m, 0});
    };
    if (!s.g) {
        for (int j = i; j < s.clusters; j++)
            if (!take(j)) return false;
        return true;
    }
    const column_grid& g = *s.g;
    const float cut = s.c, cut2 = s.c2;
    const std::size_t st = w.box_stride;
    const float* xlo = w.box.data;
    const float *ylo = xlo + st, *zlo = xlo + 2 * st, *xhi = xlo + 3 * st, *yhi = xlo + 4 * st,
                *zhi = xlo + 5 * st;
    const float bi[6] = {xlo[i], ylo[i], zlo[i], xhi[i], yhi[i], zhi[i]};
    const simd::F ixlo = simd::set1(bi[0]), iylo = simd::set1(bi[1]), izlo = simd::set1(bi[2]);
    const simd::F ixhi = simd::set1(bi[3]), iyhi = simd::set1(bi[4]), izhi = simd::set1(bi[5]);
    const simd::F zero = simd::zero();
    // The gap of the row's box and W clusters' boxes along an axis, as `gap`.
    auto gaps = [&](const float* lo, const float* hi, int j, simd::F ilo, simd::F ihi) {
        return simd::max(zero,
                         simd::max(simd::sub(simd::loadu(lo + j), ihi), simd::sub(ilo, simd::loadu(hi + j))));
    };
    const int col = w.cluster_col[i];
    const int cx = col / g.ny, cy = col % g.ny;
    for (int ax = cx; ax <= std::min(cx + s.reach, g.nx - 1); ax++)
        for (int ay = ax == cx ? cy : std::max(cy - s.reach, 0); ay <= std::min(cy + s.reach, g.ny - 1); ay++) {
            const int k = ax * g.ny + ay;
            int j = w.col_cluster[k];
            int end = w.col_cluster[k + 1];
            if (j == end) continue;
            const float* cb = w.col_box.data + 4 * k;
            if (apart(gap(bi[0], bi[3], cb[0], cb[1]), gap(bi[1], bi[4], cb[2], cb[3]), 0.0f, cut, cut2))
                continue;
            // The clusters of a column ascend in z: those wholly below and
            // wholly above the row's reach are skipped, found by halving.
            if (k == col) {
                j = i;
            } else {
                int lo = j, hi = end;
                while (lo < hi) {
                    const int mid = (lo + hi) / 2;
                    if (bi[2] - zhi[mid] > cut)
                        lo = mid + 1;
                    else
                        hi = mid;
                }
                j = lo;
            }
            {
                int lo = j, hi = end;
                while (lo < hi) {
                    const int mid = (lo + hi) / 2;
                    if (zlo[mid] - bi[5] > cut)
                        hi = mid;
                    else
                        lo = mid + 1;
                }
                end = lo;
            }
            // The boxes W at a time; the clusters that may hold a pair in turn.
            const simd::F c1 = simd::set1(cut), c2 = simd::set1(cut2);
            for (; j < end; j += simd::W) {
                const simd::F gx = gaps(xlo, xhi, j, ixlo, ixhi), gy = gaps(ylo, yhi, j, iylo, iyhi);
                const simd::F gz = gaps(zlo, zhi, j, izlo, izhi);
                const simd::F d2 = simd::add(simd::add(simd::mul(gx, gx), simd::mul(gy, gy)), simd::mul(gz, gz));
                unsigned near = ~(simd::greater(gx, c1) | simd::greater(gy, c1) | simd::greater(gz, c1) |
                                  simd::greater(d2, c2));
                const int left = end - j;
                if (left < simd::W) near &= (1u << left) - 1u;
                near &= (1u << simd::W) - 1u;
                for (; near; near &= near - 1)
                    if (!take(j + __builtin_ctz(near))) return false;
            }
        }
    return true;
}
