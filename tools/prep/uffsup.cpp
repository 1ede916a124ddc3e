// UFF rules for the parameters of generated bonds and angles, from the kinds'
// radius r, effective charge Z, electronegativity X and natural angle theta.
#include <cmath>

#include "prep_terms.h"

float uff_bondlength(const PREP& p, int t1, int t2, double order) {
    const ATOMDATA& k1 = p.kinds[t1];
    const ATOMDATA& k2 = p.kinds[t2];
    float n = static_cast<float>(order);
    // Sum of the radii, the bond-order correction -0.1332 (r1 + r2) ln n and
    // the electronegativity correction r1 r2 (sqrt X1 - sqrt X2)^2 / (X1 r1 + X2 r2),
    // which is added.
    float rad = k1.r + k2.r;
    // The logarithm and the square roots are taken in double precision.
    float rbo = static_cast<float>(-0.1332 * rad * std::log(static_cast<double>(n)));
    float dchi = static_cast<float>(std::sqrt(static_cast<double>(k1.X)) - std::sqrt(static_cast<double>(k2.X)));
    float ren = k1.r * k2.r * dchi * dchi / (k1.X * k1.r + k2.X * k2.r);
    return rad + rbo + ren;
}

float uff_bondforce(const PREP& p, int t1, int t2, double rij) {
    // k = 664.12 Z1 Z2 / r^3 / 2 (kcal/mol/A^2).
    float r = static_cast<float>(rij);
    return static_cast<float>(664.12 * p.kinds[t1].Z * p.kinds[t2].Z / (r * r * r) / 2.0);
}

float uff_angleforce(const PREP& p, int t1, int t2, int t3, double rij, double rjk) {
    // With c = cos theta of the centre and rik the distance of the two ends:
    // k = 0.5 * 664.12 Z1 Z3 (3 (1 - c^2) / rik^2 - c) / rik^3.
    float c = static_cast<float>(std::cos(p.kinds[t2].theta * 3.14159265 / 180.0));
    float fij = static_cast<float>(rij);
    float fjk = static_cast<float>(rjk);
    float rik = static_cast<float>(std::sqrt(fij * fij + fjk * fjk - 2.0 * fij * fjk * c));
    float k = static_cast<float>(664.12 * p.kinds[t1].Z * p.kinds[t3].Z * (3.0 * (1 - c * c) / (rik * rik) - c) /
                                 (rik * rik * rik));
    return static_cast<float>(0.5 * k);
}
