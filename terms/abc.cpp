// The angle-bond correlation list and its term on the bond list. Every
// routine evaluates at the trial positions p = x + lambda*d.
//
// Energy: sum over bonds of keff (r - leff)^2 with keff = k + dk/ndiff and
// leff = length + dlength/ndiff (plain k and length when ndiff is 0). Its
// gradient has a bond part (the harmonic bond force with keff, leff) and an
// angle part: for each record dE/dtheta = G with, per bond b of the record,
//   G += (dkb dD rho^2 - 2 keff dr dD rho) / ndiff,  rho = r - leff,
// dD = thetazero - 2 delta, spread on the three atoms like an angle force.
#include "terms/abc.h"

#include <cmath>
#include <memory>
#include <new>

#include "host/host.h"
#include "terms/term_common.h"

namespace {
abc_list records;
}  // namespace

abc_list& abcs() { return records; }
orvaABC*& abc_first = records.first;
orvaABC*& abc_last = records.last;

namespace {
inline float k_eff(const BOND& b) { return b.ndiff > 0 ? b.k + b.dk / static_cast<float>(b.ndiff) : b.k; }
inline float length_eff(const BOND& b) {
    return b.ndiff > 0 ? b.length + b.dlength / static_cast<float>(b.ndiff) : b.length;
}

inline float bond_distance(const BOND& b, float lambda) {
    const tvec d = trial_position(b.atom1, lambda) - trial_position(b.atom2, lambda);
    return std::sqrt(dot(d, d));
}

inline float clamp_cosine(float c) { return c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c); }

// The arms from the vertex at the trial positions and their lengths; false
// when an arm has (almost) no length and the angle is undefined. Such a
// record gives no correction and no angle force: the test is the one the
// angle terms use, so the corrections and the forces skip the same records.
bool arms(const orvaABC& r, float lambda, tvec& r1, tvec& r2, float& a, float& b) {
    const tvec p2 = trial_position(r.atom2, lambda);
    r1 = trial_position(r.atom1, lambda) - p2;
    r2 = trial_position(r.atom3, lambda) - p2;
    a = std::sqrt(dot(r1, r1));
    b = std::sqrt(dot(r2, r2));
    return !(a < 1e-5f || b < 1e-5f || a * b <= 1e-8f);
}

// Finds the two bonds of a record on first use; false while one is missing.
bool linked(orvaABC& r) {
    if (!r.b1) r.b1 = get_bond_pointer(r.atom1, r.atom2);
    if (!r.b1) return false;
    if (!r.b2) r.b2 = get_bond_pointer(r.atom3, r.atom2);
    return r.b2 != nullptr;
}
}  // namespace

int abc(int p1, int p2, int p3, double theta, double thetazero, double dr, double dk1, double dk2) {
    orvaATOM *a1, *a2, *a3;
    if (!find_atoms("abc", {p1, p2, p3}, {&a1, &a2, &a3})) return 0;
    std::unique_ptr<orvaABC> r(new (std::nothrow) orvaABC{});
    if (!r) return 0;
    r->atom1 = a1;
    r->atom2 = a2;
    r->atom3 = a3;
    r->theta = static_cast<float>(theta);
    r->thetazero = static_cast<float>(thetazero);
    r->dr = static_cast<float>(dr);
    r->dk1 = static_cast<float>(dk1);
    r->dk2 = static_cast<float>(dk2);
    r->b1 = r->b2 = nullptr;
    list_append(records, r.release());
    return 1;
}

void do_abc(double lambda) {
    const float l = static_cast<float>(lambda);
    for_each_record(bond_first, [](BOND& b) {
        b.ndiff = 0;
        b.dlength = 0.0f;
        b.dk = 0.0f;
    });
    for_each_record(records.first, [&](orvaABC& r) {
        if (!linked(r)) return;
        tvec r1, r2;
        float a, b;
        if (!arms(r, l, r1, r2, a, b)) return;
        const float c = clamp_cosine(dot(r1, r2) / std::sqrt(dot(r1, r1) * dot(r2, r2)));
        const float delta = std::acos(c) - r.theta;
        const float D = delta * (r.thetazero - delta);
        r.b1->ndiff++;
        r.b1->dlength += r.dr * D;
        r.b1->dk += r.dk1 * D;
        r.b2->ndiff++;
        r.b2->dlength += r.dr * D;
        r.b2->dk += r.dk2 * D;
    });
}

int v_abc(float* V, double lambda) {
    if (!records.first) return v_bond(V, lambda);
    if (!bond_first) return 1;
    do_abc(lambda);
    const float l = static_cast<float>(lambda);
    for_each_record(bond_first, [&](BOND& b) {
        if (!any_active({b.atom1, b.atom2})) return;
        const float e = bond_distance(b, l) - length_eff(b);
        *V += k_eff(b) * e * e;
    });
    return 1;
}

int f_abc(double lambda) {
    if (!records.first) return f_bond(lambda);
    if (!bond_first) return 1;
    do_abc(lambda);
    const float l = static_cast<float>(lambda);
    // Bond part: u points from atom 2 to atom 1.
    for_each_record(bond_first, [&](BOND& b) {
        if (!any_active({b.atom1, b.atom2})) return;
        const tvec d = trial_position(b.atom1, l) - trial_position(b.atom2, l);
        const float d2 = dot(d, d);
        float r = 0.0f;
        tvec u{1.0f, 0.0f, 0.0f};
        if (!(d2 < 1e-15f)) {
            r = std::sqrt(d2);
            u = (1.0f / r) * d;
        }
        const tvec g = (2.0f * k_eff(b) * (r - length_eff(b))) * u;
        if (b.atom1->active) add_force(b.atom1, -1.0f * g);
        if (b.atom2->active) add_force(b.atom2, g);
    });
    // Angle part: the corrections' dependence on each record's angle.
    for_each_record(records.first, [&](orvaABC& r) {
        if (!any_active({r.atom1, r.atom2, r.atom3}) || !r.b1 || !r.b2) return;
        tvec r1, r2;
        float a, b;
        if (!arms(r, l, r1, r2, a, b)) return;
        const float c = clamp_cosine(dot(r1, r2) / (a * b));
        const float theta = std::acos(c);
        float s = std::sin(theta);
        if (s < 0.001f) s = 0.001f;
        const float dD = r.thetazero - 2.0f * (theta - r.theta);
        float G = 0.0f;
        if (r.b1->ndiff > 0) {
            const float rho = a - length_eff(*r.b1);
            G += (r.dk1 * dD * rho * rho - 2.0f * k_eff(*r.b1) * r.dr * dD * rho) /
                 static_cast<float>(r.b1->ndiff);
        }
        if (r.b2->ndiff > 0) {
            const float rho = b - length_eff(*r.b2);
            G += (r.dk2 * dD * rho * rho - 2.0f * k_eff(*r.b2) * r.dr * dD * rho) /
                 static_cast<float>(r.b2->ndiff);
        }
        const tvec u1 = (1.0f / a) * r1;
        const tvec u2 = (1.0f / b) * r2;
        const tvec g1 = (G / (a * s)) * (u2 - c * u1);
        const tvec g3 = (G / (b * s)) * (u1 - c * u2);
        if (r.atom1->active) add_force(r.atom1, g1);
        if (r.atom3->active) add_force(r.atom3, g3);
        if (r.atom2->active) add_force(r.atom2, -1.0f * (g1 + g3));
    });
    return 1;
}

int a_abc(float* V, double lambda, int ilow, int ihigh, FILE* op) {
    if (!bond_first || !records.first) return 1;
    do_abc(lambda);
    const float l = static_cast<float>(lambda);
    for_each_record(bond_first, [&](BOND& b) {
        if (!touches_range({b.atom1, b.atom2}, ilow, ihigh)) return;
        const float r = bond_distance(b, l);
        const float k = k_eff(b);
        const float err = r - length_eff(b);
        const float e = k * err * err;
        *V += e;
        ORVAfprintf(op, "abc bond %d %d  E %f r %f k %f error %f\n", b.atom1->serial, b.atom2->serial, e, r, k,
                    err);
    });
    return 1;
}

void dump_abcs(FILE* where) {
    // The factor is a float; the products with the stored angles are formed in double.
    const double degrees = static_cast<float>(180.0 / std::acos(-1.0));
    for_each_record(records.first, [&](orvaABC& r) {
        // The last record ends without the blank before the semicolon.
        ORVAfprintf(where, r.next == &r ? "abc %d %d %d %f %f %f %f %f;\n" : "abc %d %d %d %f %f %f %f %f ;\n",
                    r.atom1->serial, r.atom2->serial, r.atom3->serial, r.theta * degrees, r.thetazero * degrees,
                    r.dr, r.dk1, r.dk2);
    });
}

void abcs_reset() {
    list_free(records);
    records = abc_list{};
}

int abc_statement(const char* const*, const int* i, const float* f) {
    return abc(i[1], i[2], i[3], word_radians(f[4]), word_radians(f[5]), f[6], f[7], f[8]);
}
