// Hard-shell repulsion.
//
// Pairs (A, B) with A before B in the list; B in list order, and for each B
// its partners A in list order, so the sums take their terms in the order
// of the plain double loop. A cell grid of 4 A cells finds the candidates.
#include "terms/hard.h"

#include <algorithm>
#include <cmath>

#include "host/host.h"
#include "terms/nonbon_pair.h"

namespace {
constexpr float BOX = 4.0f;

struct hard_pair {
    float r2, vx, vy, vz, g, e;
};

// The walk shared by both routines: calls take(A, B, pair) for each pair
// inside the box, B in list order and A before B in list order.
// 0 when the work memory cannot be had (after a report naming `who`).
template <class Take>
int walk_pairs(float l, const char* who, Take take) {
    const float C = coulomb_factor(nonbon_dielectric());
    nonbon_atoms at;
    atom_lookup lookup;
    work_array<float> tx, ty, tz, weight;
    work_array<int> cand;
    cell_grid grid;
    const std::size_t m = static_cast<std::size_t>(a_number());
    if (m < 2) return 1;
    if (!at.fill() || !lookup.make(at) || !tx.resize(m) || !ty.resize(m) || !tz.resize(m) ||
        !weight.resize(m)) {
        aaerror(who);
        return 0;
    }
    const bool moved = l > 0.0f;
    float big = 0.0f;
    for (int k = 0; k < at.n; k++) {
        tx[k] = moved ? at.x[k] + l * at.dx[k] : at.x[k];
        ty[k] = moved ? at.y[k] + l * at.dy[k] : at.y[k];
        tz[k] = moved ? at.z[k] + l * at.dz[k] : at.z[k];
        weight[k] = 1.0f;
        big = std::max({big, std::fabs(tx[k]), std::fabs(ty[k]), std::fabs(tz[k])});
    }
    // The margin covers the rounding between the trial positions and the
    // pair differences formed below.
    const cell_grid::result g = grid.build(tx.data, ty.data, tz.data, at.n, BOX + 1e-5f * (1.0f + big));
    for (int B = 1; B < at.n; B++) {
        BE_NICE();
        const orvaATOM* ab = at.atom[B];
        int skip[NEXCLUDE];
        int nskip = 0;
        for (int k = 0; k < ab->dontuse && k < NEXCLUDE; k++) {
            const int j = lookup.find(ab->excluded[k]);
            if (j >= 0) {
                weight[j] = 0.0f;
                skip[nskip++] = j;
            }
        }
        cand.size = 0;
        bool ok = true;
        if (g == cell_grid::built) {
            grid.for_neighbour_cells(B, [&](int b, int end) {
                for (int s = b; s < end; s++) {
                    const int A = grid.members[s];
                    if (A < B && !cand.push(A)) ok = false;
                }
            });
            std::sort(cand.data, cand.data + cand.size);
        } else {
            for (int A = 0; A < B; A++) ok = ok && cand.push(A);
        }
        if (!ok) {
            aaerror(who);
            return 0;
        }
        for (std::size_t c = 0; c < cand.size; c++) {
            const int A = static_cast<int>(cand[c]);
            if (weight[A] == 0.0f) continue;
            hard_pair p;
            p.vx = moved ? (at.x[B] - at.x[A]) + l * (at.dx[B] - at.dx[A]) : at.x[B] - at.x[A];
            if (p.vx > BOX || p.vx < -BOX) continue;
            p.vy = moved ? (at.y[B] - at.y[A]) + l * (at.dy[B] - at.dy[A]) : at.y[B] - at.y[A];
            if (p.vy > BOX || p.vy < -BOX) continue;
            p.vz = moved ? (at.z[B] - at.z[A]) + l * (at.dz[B] - at.dz[A]) : at.z[B] - at.z[A];
            if (p.vz > BOX || p.vz < -BOX) continue;
            p.r2 = p.vx * p.vx + p.vy * p.vy + p.vz * p.vz;
            const float r2 = p.r2 < 1.0f ? 1.0f : p.r2;
            const float r = std::sqrt(r2);
            const float r6 = r2 * r2 * r2;
            const float r12 = r6 * r6;
            const float qq = C * at.q[A] * at.q[B], aa = at.a[A] * at.a[B], bb = at.b[A] * at.b[B];
            p.g = -qq / r2 + 6.0f * aa / (r6 * r) - 12.0f * bb / (r12 * r);
            if (!(p.g < 0.0f)) continue;
            p.e = qq / r - aa / r6 + bb / r12;
            take(at.atom[A], at.atom[B], p);
        }
        for (int k = 0; k < nskip; k++) weight[skip[k]] = 1.0f;
    }
    return 1;
}
}  // namespace

int v_hard(float* V, double lambda) {
    return walk_pairs(static_cast<float>(lambda), "cannot allocate memory in v_hard",
                      [&](orvaATOM*, orvaATOM*, const hard_pair& p) { *V += p.e; });
}

int f_hard(double lambda) {
    return walk_pairs(static_cast<float>(lambda), "cannot allocate memory in f_hard", [&](orvaATOM* A, orvaATOM* B, const hard_pair& p) {
        if (p.r2 < 1e-5f) return;
        const float s = std::sqrt(p.r2);
        const float ux = p.vx / s, uy = p.vy / s, uz = p.vz / s;
        B->fx -= p.g * ux; B->fy -= p.g * uy; B->fz -= p.g * uz;
        A->fx += p.g * ux; A->fy += p.g * uy; A->fz += p.g * uz;
    });
}
