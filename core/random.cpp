// Uniform random numbers from a lagged additive table of 55 entries (lags 24
// and 31), seeded once per run from the variable seed; Gaussian numbers by the
// polar method and random unit vectors from the same pairs.
#include "core/random.h"

#include <cmath>
#include <cstdint>

#include "core/variable.h"

namespace {
constexpr int NBUFF = 55;

// The generator's state: the table and its three places.
struct random_table {
    float buff[NBUFF] = {};
    int ip = 0, jp = 0, kp = 0;  // unseeded while ip and jp are both 0
};
random_table table;

void seed_table() {
    // The recurrence runs in 64 bits so that no seed overflows; where the
    // 32-bit form cannot overflow the values are the same. The remainder takes
    // the sign of the dividend, so a negative seed gives negative entries,
    // which are moved into [0, 1) below.
    std::int64_t s = get_i_variable("seed");
    for (int k = 0; k < NBUFF; k++) {
        s = (s * 2349 + 14867) % 32767;
        float v = static_cast<float>(static_cast<double>(s) / 32767.0);
        if (v > 1.0f) v -= 1.0f;
        if (v < 0.0f) v += 1.0f;
        table.buff[k] = v;
    }
    table.ip = 24;
    table.jp = 31;
    table.kp = 0;
}

// One pair (x1, x2) uniform in the unit disc, r = x1^2 + x2^2.
void disc_pair(float& x1, float& x2, float& r) {
    do {
        x1 = 2.0f * randf() - 1.0f;
        x2 = 2.0f * randf() - 1.0f;
        r = x1 * x1 + x2 * x2;
    } while (r > 1.0f);
}
}  // namespace

float randf() {
    if (table.ip == 0 && table.jp == 0) seed_table();
    float x = table.buff[table.jp] + table.buff[table.ip];
    if (x > 1.0f) x -= 1.0f;
    table.buff[table.kp] = x;
    table.kp = (table.kp + 1) % NBUFF;
    table.ip = (table.ip + 1) % NBUFF;
    table.jp = (table.jp + 1) % NBUFF;
    return x;
}

float randg() {
    float x1, x2, r;
    disc_pair(x1, x2, r);
    if (r < 1e-9f) r = 1e-9f;
    return static_cast<float>(x1 * std::sqrt(-2.0 * std::log(r) / r));
}

void rand3(float* x, float* y, float* z) {
    float x1, x2, r;
    disc_pair(x1, x2, r);
    const float s = static_cast<float>(2.0 * std::sqrt(1.0 - r));
    *x = x1 * s;
    *y = x2 * s;
    *z = 2.0f * r - 1.0f;
}

void random_reset() { table = random_table{}; }
