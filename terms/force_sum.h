// Order-free sums: how the non-bonded terms give the same bits at every
// thread count.
//
// Float addition depends on its order, and the order in which threads finish
// is not fixed, so no sum may ever be taken in "whatever order the threads
// come". Each term splits its work into stretches that do not depend on the
// thread count (a row of the pair list, a cell and its neighbours, a tile of
// atoms), sums inside a stretch in float in the order the stretch itself
// fixes, and joins the stretches in a way that cannot depend on the order:
//
//   Forces: each stretch's sum for an atom is added, as a 64-bit fixed-point
//   number (2^-32 kcal/mol/A a unit), to that atom's integer sum. Integer
//   addition is exact and associative, so any thread may add any stretch at
//   any time, into its own buffer or another's, and the buffers may be joined
//   in any order.
//
//   Energies: each stretch's energy is kept in its own place (a double per
//   stretch), and the places are added up in stretch order at the end by one
//   thread.
//
// The fixed point holds a stretch's sum exactly only while it is small
// enough: every value added is watched by a fixed_guard (the largest
// magnitude seen, NaN and infinity counting as the largest of all). When the
// guard finds a value that is not finite or larger than the limit, the term
// throws the fixed-point sums away and computes the call again on one thread
// with float sums in a fixed order, so a model blown up to NaN still gives the
// same bits at every thread count (and its NaNs are the float arithmetic's
// own).
//
// How to thread a new term, in outline:
//
//   fixed_buffers& fb = ...;                // kept from call to call
//   fb.prepare(3 * n, threads);             // three components an atom
//   #pragma omp parallel num_threads(threads)
//   {
//       const int t = thread_index();
//       fixed_guard g;
//       #pragma omp for schedule(dynamic)
//       for (each stretch s) {
//           std::int64_t* f = fb.claim(t, lo, hi);  // the places the stretch adds to
//           float sx = 0, ...;              // float sums in the stretch's own order
//           ...
//           g.see(sx);  f[3 * k] += fixed_of(sx);  ...
//       }
//       fb.report(t, g);
//   }
//   if (!fb.fits(fixed_limit(most_stretches_an_atom_takes))) { recompute on one thread in float }
//   else for each atom k: a->fx += fixed_to_float(fb.total(3 * k)), ...
//
// The energy: double part[s] per stretch s, then sum part[0] + part[1] + ...
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "terms/work_array.h"

// Fixed-point units per kcal/mol/A.
inline constexpr double FIXED_ONE = 4294967296.0;  // 2^32
inline constexpr double FIXED_UNIT = 1.0 / FIXED_ONE;
// The largest magnitude one stretch may add: its scaled value stays below
// 2^51, which every vector path converts exactly as a double.
inline constexpr float FIXED_STRETCH_LIMIT = 524288.0f;  // 2^19

// The limit for sums that take at most `stretches` values each: their total
// stays below 2^31 kcal/mol/A (2^63 units), so no integer sum can wrap.
inline float fixed_limit(long stretches) {
    const double room = 2147483648.0 / static_cast<double>(stretches < 1 ? 1 : stretches);
    return room < FIXED_STRETCH_LIMIT ? static_cast<float>(room) : FIXED_STRETCH_LIMIT;
}

// v in fixed point, rounded to the nearest unit. Defined for every v; a
// value the guard refuses converts to 0 (its sums are thrown away anyway).
inline std::int64_t fixed_of(float v) {
    const double d = static_cast<double>(v) * FIXED_ONE;
    return std::fabs(d) < 4611686018427387904.0 ? static_cast<std::int64_t>(std::nearbyint(d)) : 0;
}
// A value already in fixed-point units, rounded to the nearest unit, as the
// vector paths round it. Defined for every v (a refused value gives 0).
inline std::int64_t fixed_round(float v) {
    const double d = static_cast<double>(v);
    return std::fabs(d) < 2251799813685248.0 ? static_cast<std::int64_t>(std::nearbyint(d)) : 0;
}
inline float fixed_to_float(std::int64_t s) { return static_cast<float>(static_cast<double>(s) * FIXED_UNIT); }

// The largest magnitude seen, by the bits of |v|: as integers those order
// like the magnitudes, with infinity above every finite value and NaN above
// infinity, and their largest is the same in any order.
struct fixed_guard {
    std::uint32_t worst = 0;
    static std::uint32_t magnitude(float v) {
        std::uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b & 0x7fffffffu;
    }
    void see(float v) { worst = std::max(worst, magnitude(v)); }
    void join(const fixed_guard& o) { worst = std::max(worst, o.worst); }
    // Every value seen is finite and below limit.
    bool fits(float limit) const { return worst < magnitude(limit); }
};

// Per-thread buffers of fixed-point sums over `slots` places, in blocks of
// BLOCK places (a multiple of 3 and of 12, so that an atom's three sums, or
// a cluster's twelve, stay in one block). A thread claims the places it will add to (a claim zeroes
// the blocks it reaches that the thread has not claimed before in this call,
// and keeps those it has); the total of a place is the sum over the threads
// that claimed its block. A thread may claim many ranges, in any order: work
// can go to whichever thread is free.
struct fixed_buffers {
    static constexpr std::size_t BLOCK = 1536;
    int threads = 0;
    std::size_t slots = 0, blocks = 0;
    std::unique_ptr<work_array<std::int64_t>[]> buffer;
    std::unique_ptr<work_array<unsigned char>[]> held;  // per thread and block: claimed in this call
    work_array<fixed_guard> guard;                      // each thread's guard
    int allocated = 0;

    // Room for `threads` buffers of n places, nothing claimed. false without
    // memory.
    bool prepare(std::size_t n, int nthreads) {
        if (nthreads > allocated) {
            buffer.reset(new (std::nothrow) work_array<std::int64_t>[nthreads]);
            held.reset(new (std::nothrow) work_array<unsigned char>[nthreads]);
            allocated = buffer && held ? nthreads : 0;
            if (!allocated) return false;
        }
        if (!guard.resize(static_cast<std::size_t>(nthreads))) return false;
        blocks = (n + BLOCK - 1) / BLOCK;
        for (int t = 0; t < nthreads; t++) {
            if (!buffer[t].resize(blocks * BLOCK) || !held[t].resize(blocks)) return false;
            std::memset(held[t].data, 0, blocks);
            guard[t] = fixed_guard{};
        }
        threads = nthreads;
        slots = n;
        return true;
    }
    // Thread t's buffer, with the blocks of [lo, hi) claimed.
    std::int64_t* claim(int t, std::size_t lo, std::size_t hi) {
        std::int64_t* b = buffer[t].data;
        unsigned char* h = held[t].data;
        for (std::size_t k = lo / BLOCK; hi > lo && k <= (hi - 1) / BLOCK; k++)
            if (!h[k]) {
                std::memset(b + k * BLOCK, 0, sizeof(std::int64_t) * BLOCK);
                h[k] = 1;
            }
        return b;
    }
    void report(int t, const fixed_guard& g) { guard[t].join(g); }
    // Every value the threads saw fits the limit.
    bool fits(float limit) const {
        fixed_guard all;
        for (int t = 0; t < threads; t++) all.join(guard[t]);
        return all.fits(limit);
    }
    // Thread t claimed place k.
    bool holds(int t, std::size_t k) const { return held[t].data[k / BLOCK] != 0; }
    // The sum of place k over every thread that claimed it.
    std::int64_t total(std::size_t k) const {
        std::uint64_t s = 0;  // unsigned: a wrap is defined, and the guard rules it out
        for (int t = 0; t < threads; t++)
            if (holds(t, k)) s += static_cast<std::uint64_t>(buffer[t].data[k]);
        return static_cast<std::int64_t>(s);
    }
};
