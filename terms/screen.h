// The screened-charge non-bonded term: the Taylor scheme with the Coulomb
// part of near pairs multiplied by the screening function S(alpha r),
//
//   S(x) = 1 - exp(-x) (1 + 33x/48 + 9x^2/48 + x^3/48),   alpha = 1 / A,
//
// S(alpha r)/r being the Coulomb integral of two Slater 1s charge clouds.
// Far pairs keep the plain Coulomb-6-12 energy of the expansion.
#pragma once
#include <cmath>
#include <cstdio>

constexpr float SCREEN_ALPHA = 1.0f;

// S(x), the screening of the Coulomb energy at x = alpha r.
inline float screen_factor(float x) {
    return 1.0f - std::exp(-x) * (((x + 9.0f) * x + 33.0f) * x / 48.0f + 1.0f);
}
// d/dr of S(alpha r)/r, per unit charge product: alpha exp(-x) P(x)/r - S(x)/r^2,
// with P(x) = x^3/48 + 6x^2/48 + 15x/48 + (1 - 33/48).
inline float screen_radial(float r) {
    const float x = SCREEN_ALPHA * r;
    const float P = ((x + 6.0f) * x + 15.0f) * x / 48.0f + (1.0f - 0.6875f);
    return SCREEN_ALPHA * std::exp(-x) * P / r - screen_factor(x) / (r * r);
}

int v_screen(float* V, double lambda);
int f_screen(double lambda);
int a_screen(float* V, double lambda, int ilow, int ihigh, FILE* op);
