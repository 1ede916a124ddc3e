// The random number generator: seeding from the variable seed, the lagged
// table's first values, the Gaussian and the unit vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/random.h"
#include "core/variable.h"
#include "tests/support/test_host.h"

namespace {

// The seeded table as the seeding recurrence gives it, entry by entry.
void seeded_table(int seed, float table[55]) {
    long long s = seed;
    for (int k = 0; k < 55; k++) {
        s = (s * 2349 + 14867) % 32767;
        float v = static_cast<float>(static_cast<double>(s) / 32767.0);
        if (v > 1.0f) v -= 1.0f;
        if (v < 0.0f) v += 1.0f;
        table[k] = v;
    }
}

class Random : public ::testing::Test {
protected:
    void SetUp() override { test_host::reset(); }
};

TEST_F(Random, UnsetSeedStartsFrom14867) {
    float t[55];
    seeded_table(0, t);
    EXPECT_FLOAT_EQ(t[0], static_cast<float>(14867.0 / 32767.0));
    float first = t[31] + t[24];
    if (first > 1.0f) first -= 1.0f;
    EXPECT_EQ(randf(), first);
    // The second draw uses entries 32 and 25.
    float second = t[32] + t[25];
    if (second > 1.0f) second -= 1.0f;
    EXPECT_EQ(randf(), second);
}

TEST_F(Random, SameSeedSameNumbersAndLaterSeedsChangeNothing) {
    set_i_variable("seed", 1234);
    float a[200];
    for (float& x : a) x = randf();
    set_i_variable("seed", 99);  // no effect once seeded
    const float after = randf();
    test_host::reset();
    set_i_variable("seed", 1234);
    for (float x : a) ASSERT_EQ(randf(), x);
    EXPECT_EQ(randf(), after);
}

TEST_F(Random, NegativeAndHugeSeedsGiveValuesInTheUnitInterval) {
    for (int seed : {-1, -30000, 2147483647, -2147483647 - 1}) {
        test_host::reset();
        set_i_variable("seed", seed);
        float t[55];
        seeded_table(seed, t);
        float first = t[31] + t[24];
        if (first > 1.0f) first -= 1.0f;
        EXPECT_EQ(randf(), first) << seed;
        for (int k = 0; k < 1000; k++) {
            const float x = randf();
            ASSERT_GE(x, 0.0f);
            ASSERT_LE(x, 1.0f);
        }
    }
}

TEST_F(Random, UniformMeanAndGaussianMoments) {
    set_i_variable("seed", 7);
    double sum = 0;
    const int n = 20000;
    for (int k = 0; k < n; k++) sum += randf();
    EXPECT_NEAR(sum / n, 0.5, 0.02);
    double m1 = 0, m2 = 0;
    for (int k = 0; k < n; k++) {
        const double g = randg();
        m1 += g;
        m2 += g * g;
    }
    EXPECT_NEAR(m1 / n, 0.0, 0.05);
    EXPECT_NEAR(m2 / n, 1.0, 0.05);
}

// randg and rand3 take their pairs from the uniform stream in order: x1
// from the first draw, x2 from the second, a pair outside the unit disc
// drawn again; randg returns the x1 deviate, rand3 builds its vector from x1, x2.
TEST_F(Random, GaussianAndUnitVectorFollowTheUniformStream) {
    set_i_variable("seed", 4321);
    std::vector<float> u(4000);
    for (float& x : u) x = randf();
    size_t k = 0;
    auto pair = [&](float& x1, float& x2, float& r) {
        do {
            x1 = 2.0f * u[k++] - 1.0f;
            x2 = 2.0f * u[k++] - 1.0f;
            r = x1 * x1 + x2 * x2;
        } while (r > 1.0f);
    };
    test_host::reset();
    set_i_variable("seed", 4321);
    int rejected = 0;
    for (int n = 0; n < 200; n++) {
        const size_t before = k;
        float x1, x2, r;
        pair(x1, x2, r);
        rejected += static_cast<int>((k - before) / 2 - 1);
        if (n % 2 == 0) {
            ASSERT_EQ(randg(), static_cast<float>(x1 * std::sqrt(-2.0 * std::log(r) / r))) << n;
        } else {
            float x, y, z;
            rand3(&x, &y, &z);
            const float s = static_cast<float>(2.0 * std::sqrt(1.0 - r));
            ASSERT_EQ(x, x1 * s) << n;
            ASSERT_EQ(y, x2 * s) << n;
            ASSERT_EQ(z, 2.0f * r - 1.0f) << n;
        }
    }
    EXPECT_GT(rejected, 0);  // the rejection of pairs outside the disc was exercised
    EXPECT_EQ(randf(), u[k]);
}

TEST_F(Random, UnitVectorsHaveLengthOne) {
    double mz = 0;
    for (int k = 0; k < 5000; k++) {
        float x, y, z;
        rand3(&x, &y, &z);
        ASSERT_NEAR(std::sqrt(x * x + y * y + z * z), 1.0, 1e-5);
        mz += z;
    }
    EXPECT_NEAR(mz / 5000, 0.0, 0.05);
}

}  // namespace
