// The angle list and its four potential forms. Every routine evaluates at the
// trial positions p = x + lambda*d and walks the list once, in list order.
//
// Geometry: r1 = p1 - p2 and r2 = p3 - p2 from the vertex, cos(theta) =
// r1.r2 / (|r1| |r2|) clamped to [-1, 1]. With G = dE/dtheta the forces are
//   atom 1: g1 = (r2/b - cos(theta) r1/a) G / (a sin(theta)),
//   atom 3: g3 = (r1/a - cos(theta) r2/b) G / (b sin(theta)),
//   vertex: -g1 - g3,
// a = |r1|, b = |r2|, the sine raised to 0.001 so a straight angle stays finite.
#include "terms/angles.h"

#include <cmath>
#include <memory>
#include <new>

#include "host/host.h"
#include "terms/bonded_threads.h"
#include "terms/bonds.h"
#include "terms/term_common.h"

namespace {
angle_list records;
// The records in the list, and a count of the list's changes (definitions and
// resets; it only grows) that tells the threaded passes when to rebuild.
std::size_t record_count = 0;
std::uint64_t list_changes = 1;
record_threads<ANGLE, 3> threaded;
}  // namespace

angle_list& angles() { return records; }
std::uint64_t angle_changes() { return list_changes; }
ANGLE*& angle_first = records.first;
ANGLE*& angle_last = records.last;

namespace {
// Radians to degrees for the analysis lines: r * 180 / 3.14159265 in double.
inline double to_degrees(double r) { return r * 180.0 / 3.14159265; }

// The arms of the angle from the vertex, at the trial positions.
inline void arms(const ANGLE& r, float lambda, tvec& r1, tvec& r2) {
    const tvec p2 = trial_position(r.atom2, lambda);
    r1 = trial_position(r.atom1, lambda) - p2;
    r2 = trial_position(r.atom3, lambda) - p2;
}

inline float clamp_cosine(float c) { return c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c); }

// The angle for the energy and the analysis; false when an arm has (almost)
// no length: the record is skipped.
bool energy_angle(const ANGLE& r, float lambda, float& cos_theta, float& theta) {
    tvec r1, r2;
    arms(r, lambda, r1, r2);
    const float q = dot(r1, r1) * dot(r2, r2);
    if (q <= 1e-8f) return false;
    cos_theta = clamp_cosine(dot(r1, r2) / std::sqrt(q));
    theta = std::acos(cos_theta);
    return true;
}

// The geometry the force routines need; false: the record is skipped.
struct force_geometry {
    tvec r1, r2;
    float a, b;  // arm lengths
    float cos_theta, theta;
    float s;  // sin(theta), raised to 0.001
};

bool force_angle(const ANGLE& r, float lambda, force_geometry& g) {
    arms(r, lambda, g.r1, g.r2);
    g.a = std::sqrt(dot(g.r1, g.r1));
    g.b = std::sqrt(dot(g.r2, g.r2));
    if (g.a < 1e-5f || g.b < 1e-5f || g.a * g.b <= 1e-8f) return false;
    g.cos_theta = clamp_cosine(dot(g.r1, g.r2) / (g.a * g.b));
    g.theta = std::acos(g.cos_theta);
    g.s = std::sin(g.theta);
    if (g.s < 0.001f) g.s = 0.001f;
    return true;
}

// The forces of dE/dtheta = G on the end atoms, g1 and g3.
inline void end_forces(const force_geometry& g, float G, tvec& g1, tvec& g3) {
    const tvec u1 = (1.0f / g.a) * g.r1;
    const tvec u2 = (1.0f / g.b) * g.r2;
    g1 = (G / (g.a * g.s)) * (u2 - g.cos_theta * u1);
    g3 = (G / (g.b * g.s)) * (u1 - g.cos_theta * u2);
}

// Adds the forces of dE/dtheta = G to the record's active atoms.
void apply_forces(ANGLE& r, const force_geometry& g, float G) {
    tvec g1, g3;
    end_forces(g, G, g1, g3);
    if (r.atom1->active) add_force(r.atom1, g1);
    if (r.atom3->active) add_force(r.atom3, g3);
    if (r.atom2->active) add_force(r.atom2, -1.0f * (g1 + g3));
}

// The atoms in the order apply_forces adds to them.
bool use_threads() {
    return use_record_threads(threaded, records.first, record_count, list_changes,
                              [](ANGLE& r, int s) { return s == 0 ? r.atom1 : (s == 1 ? r.atom3 : r.atom2); });
}

// Harmonic: E = k (target - theta)^2.
inline float harmonic_energy(const ANGLE& r, float theta) {
    const float d = r.target - theta;
    return r.k * d * d;
}
inline float harmonic_slope(const ANGLE& r, float theta) { return -2.0f * r.k * (r.target - theta); }

// MM3-type: E = k d^2 (1 - 0.014 d + 5.6e-5 d^2 - 7e-7 d^3 + 9e-10 d^4), d = theta - target in radians.
inline float mm_energy(const ANGLE& r, float theta) {
    const double d = theta - r.target;
    return static_cast<float>(r.k * d * d *
                              (1.0 - 0.014 * d + 5.6e-5 * d * d - 7e-7 * d * d * d + 9e-10 * d * d * d * d));
}
inline float mm_slope(const ANGLE& r, float theta) {
    const double d = theta - r.target;
    return static_cast<float>(r.k * d *
                              (2.0 - 0.042 * d + 2.24e-4 * d * d - 3.5e-6 * d * d * d + 5.4e-9 * d * d * d * d));
}

// Cosine: E = 2k (C0 + C1 cos(theta) + C2 cos(2 theta)) = k (cos(theta) - c0)^2 / (1 - c0^2),
// c0 = cos(target). For a target of 0 or 180 degrees (c0^2 = 1) that form has
// no finite value; there E = 2k (1 - c0 cos(theta)), which is zero at the
// target and has the curvature of k (theta - target)^2 there like every other target.
struct cosine_coefficients {
    float c0, c1, c2;
};
inline cosine_coefficients cosine_form(const ANGLE& r) {
    // cos(target) taken in double and rounded once to single precision.
    const float c0 = static_cast<float>(std::cos(static_cast<double>(r.target)));
    const float denominator = 4.0f - 4.0f * c0 * c0;
    if (denominator == 0.0f) return {1.0f, -c0, 0.0f};
    const float c2 = 1.0f / denominator;
    return {c2 * (2.0f * c0 * c0 + 1.0f), -4.0f * c2 * c0, c2};
}
inline float cosine_energy(const ANGLE& r, float cos_theta, float theta) {
    const cosine_coefficients c = cosine_form(r);
    return 2.0f * r.k * (c.c0 + c.c1 * cos_theta + c.c2 * std::cos(2.0f * theta));
}
// s is the floored sine of the force geometry.
inline float cosine_slope(const ANGLE& r, float s, float theta) {
    const cosine_coefficients c = cosine_form(r);
    return -2.0f * r.k * (c.c1 * s + 2.0f * c.c2 * std::sin(2.0f * theta));
}

// Homotopy: t = hol theta + (1 - hol) target, E = k (t - theta)^2.
inline float homotopy_energy(const ANGLE& r, float theta, float hol) {
    const float t = hol * theta + (1.0f - hol) * r.target;
    return r.k * (t - theta) * (t - theta);
}
inline float homotopy_slope(const ANGLE& r, float theta, float hol) {
    const float t = hol * theta + (1.0f - hol) * r.target;
    return -2.0f * r.k * (t - theta) * (1.0f - hol);
}

// The energy routine of one form: e(record, cos theta, theta).
template <class E>
int sum_energy(float* V, double lambda, E e) {
    const float l = static_cast<float>(lambda);
    if (use_threads()) {
        sum_record_energies(threaded, V, [&](const ANGLE& r, float& energy) {
            if (!any_active({r.atom1, r.atom2, r.atom3})) return false;
            float c, theta;
            if (!energy_angle(r, l, c, theta)) return false;
            energy = e(r, c, theta);
            return true;
        });
        return 1;
    }
    for_each_record(records.first, [&](ANGLE& r) {
        if (!any_active({r.atom1, r.atom2, r.atom3})) return;
        float c, theta;
        if (energy_angle(r, l, c, theta)) *V += e(r, c, theta);
    });
    return 1;
}

// The force routine of one form: slope(record, geometry) = dE/dtheta.
template <class G>
int add_forces(double lambda, G slope) {
    const float l = static_cast<float>(lambda);
    if (use_threads()) {
        add_record_forces(threaded, [&](const ANGLE& r, tvec* p) {
            if (!any_active({r.atom1, r.atom2, r.atom3})) return false;
            force_geometry g;
            if (!force_angle(r, l, g)) return false;
            end_forces(g, slope(r, g), p[0], p[1]);
            p[2] = -1.0f * (p[0] + p[1]);
            return true;
        });
        return 1;
    }
    for_each_record(records.first, [&](ANGLE& r) {
        if (!any_active({r.atom1, r.atom2, r.atom3})) return;
        force_geometry g;
        if (force_angle(r, l, g)) apply_forces(r, g, slope(r, g));
    });
    return 1;
}

// The analysis of one form: every record touching the range, active or not.
template <class E>
int analyse(float* V, double lambda, int ilow, int ihigh, FILE* op, const char* form, E e) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](ANGLE& r) {
        if (!touches_range({r.atom1, r.atom2, r.atom3}, ilow, ihigh)) return;
        float c, theta;
        if (!energy_angle(r, l, c, theta)) return;
        const float energy = e(r, c, theta);
        *V += energy;
        ORVAfprintf(op, form, r.atom1->name, r.atom1->serial, r.atom2->name, r.atom2->serial, r.atom3->name,
                    r.atom3->serial, energy, to_degrees(theta), to_degrees(theta - r.target));
    });
    return 1;
}
}  // namespace

int angle(int p1, int p2, int p3, double fk, double bl) {
    orvaATOM *a1, *a2, *a3;
    if (!find_atoms("angle", {p1, p2, p3}, {&a1, &a2, &a3})) return 0;
    ANGLE* r = records.make();
    if (!r) return 0;
    r->atom1 = a1;
    r->atom2 = a2;
    r->atom3 = a3;
    r->target = static_cast<float>(bl);
    r->k = static_cast<float>(fk);
    r->next = r;
    add_exclusion_pair(a1, a3);
    list_append(records, r);
    record_count++;
    list_changes++;
    return 1;
}

int v_angle(float* V, double lambda) {
    return sum_energy(V, lambda, [](const ANGLE& r, float, float theta) { return harmonic_energy(r, theta); });
}
int f_angle(double lambda) {
    return add_forces(lambda, [](const ANGLE& r, const force_geometry& g) { return harmonic_slope(r, g.theta); });
}

int v_mmangle(float* V, double lambda) {
    return sum_energy(V, lambda, [](const ANGLE& r, float, float theta) { return mm_energy(r, theta); });
}
int f_mmangle(double lambda) {
    return add_forces(lambda, [](const ANGLE& r, const force_geometry& g) { return mm_slope(r, g.theta); });
}

int v_c_angle(float* V, double lambda) {
    return sum_energy(V, lambda, [](const ANGLE& r, float c, float theta) { return cosine_energy(r, c, theta); });
}
int f_c_angle(double lambda) {
    return add_forces(lambda,
                      [](const ANGLE& r, const force_geometry& g) { return cosine_slope(r, g.s, g.theta); });
}

int v_ho_angle(float* V, double lambda) {
    const float hol = homotopy_weight();
    return sum_energy(V, lambda,
                      [hol](const ANGLE& r, float, float theta) { return homotopy_energy(r, theta, hol); });
}
int f_ho_angle(double lambda) {
    const float hol = homotopy_weight();
    return add_forces(lambda,
                      [hol](const ANGLE& r, const force_geometry& g) { return homotopy_slope(r, g.theta, hol); });
}

int a_angle(float* V, double lambda, int ilow, int ihigh, FILE* op) {
    return analyse(V, lambda, ilow, ihigh, op, "Angle %s %d %s %d %s %d E %f value %f error %f\n",
                   [](const ANGLE& r, float, float theta) { return harmonic_energy(r, theta); });
}

int a_mmangle(float* V, double lambda, int ilow, int ihigh, FILE* op) {
    return analyse(V, lambda, ilow, ihigh, op, "mmAngle %s %d %s %d %s %d E %f value %f error %f\n",
                   [](const ANGLE& r, float, float theta) { return mm_energy(r, theta); });
}

void dump_angles(FILE* where) {
    // The factor is a float; the product with the stored angle is formed in double.
    const double degrees = static_cast<float>(180.0 / std::acos(-1.0));
    for_each_record(records.first, [&](ANGLE& r) {
        ORVAfprintf(where, "angle %d %d %d %f %f ;\n", r.atom1->serial, r.atom2->serial, r.atom3->serial, r.k,
                    r.target * degrees);
    });
}

void get_angle(orvaATOM* a1, orvaATOM** bonded, int mbond, int* inbond) {
    *inbond = 0;
    for (ANGLE* r = records.first; r && *inbond < mbond; r = r->next == r ? nullptr : r->next) {
        if (r->atom1 == a1)
            bonded[(*inbond)++] = r->atom3;
        else if (r->atom3 == a1)
            bonded[(*inbond)++] = r->atom1;
    }
}

namespace {
// The squared distance of the ends by the law of cosines, from the lengths
// of the bonds that form the two arms; false when an arm is not a bond.
bool end_distance2(orvaATOM* end, orvaATOM* vertex, orvaATOM* other, float target, float& d2) {
    const float a = bond_length(end, vertex);
    const float b = bond_length(vertex, other);
    if (a < 0.0f || b < 0.0f) return false;
    d2 = a * a + b * b - 2.0f * a * b * std::cos(target);
    return true;
}
}  // namespace

void gsdg_angle(orvaATOM* who) {
    for_each_record(records.first, [&](ANGLE& r) {
        float d2;
        // An angle whose arm is no bond has no known end distance: it sets no target.
        if (r.atom1 == who && end_distance2(who, r.atom2, r.atom3, r.target, d2)) {
            r.atom3->vx = d2;
            r.atom3->vy = r.k;
        }
        if (r.atom3 == who && end_distance2(who, r.atom2, r.atom1, r.target, d2)) {
            r.atom1->vx = d2;
            r.atom1->vy = r.k;
        }
    });
}

void angles_reset() {
    list_free(records);
    records = angle_list{};
    record_count = 0;
    list_changes++;
}

int angle_statement(const char* const*, const int* i, const float* f) {
    return angle(i[1], i[2], i[3], f[4], word_radians(f[5]));
}
