// A hash of every bit of a run's numbers: 64-bit FNV-1a over 32-bit words,
// least significant byte first. The bit tests compare it with the hash that
// the one-thread scalar code gives, so a reordered sum or a changed rounding
// anywhere shows; the benchmarks print it beside their times.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

struct bit_hash {
    static constexpr std::uint64_t fnv_basis = 14695981039346656037ull;
    std::uint64_t h;
    // A test whose recorded hashes were taken from another starting value
    // names it here.
    explicit bit_hash(std::uint64_t basis = fnv_basis) : h(basis) {}
    void add(std::uint32_t w) {
        for (int k = 0; k < 4; k++) {
            h ^= (w >> (8 * k)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    void add(int i) { add(static_cast<std::uint32_t>(i)); }
    void add(float f) {
        std::uint32_t w;
        std::memcpy(&w, &f, sizeof w);
        add(w);
    }
    // Each character as a word, then the length.
    void add(const std::string& s) {
        for (unsigned char c : s) add(static_cast<std::uint32_t>(c));
        add(static_cast<std::uint32_t>(s.size()));
    }
};
