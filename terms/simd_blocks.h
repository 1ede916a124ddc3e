// What the kernels of 4x4 blocks of pairs share, written over the vector
// layer `simd`: terms/simd_paths.h compiles it in each path's namespace,
// after that path's layer and before the body. No include guard, no
// includes.
//
// A block of 16 pairs is R = 16/W vectors: lane 4u + v is slot u of the
// row's cluster with slot v of the partner.

constexpr int R = 16 / simd::W;

// The four sums of each of fx, fy, fz over the lanes of a slot of the row's
// cluster (lanes 4u .. 4u + 3), in a fixed order.
inline void row_sums(const simd::F* fx, const simd::F* fy, const simd::F* fz, float out[12]) {
    alignas(64) float t[3][16];
    for (int r = 0; r < R; r++) {
        simd::store(t[0] + r * simd::W, fx[r]);
        simd::store(t[1] + r * simd::W, fy[r]);
        simd::store(t[2] + r * simd::W, fz[r]);
    }
    for (int a = 0; a < 3; a++)
        for (int u = 0; u < 4; u++)
            out[4 * a + u] = (t[a][4 * u] + t[a][4 * u + 1]) + (t[a][4 * u + 2] + t[a][4 * u + 3]);
}
