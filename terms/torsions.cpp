// The torsion list and its term. Every routine evaluates at the trial
// positions p = x + lambda*d and walks the list once, in list order.
//
// Dihedral: x1 = p1 - p2, x2 = p3 - p2, x3 = p4 - p3; the normals c1 = x1 x x2
// and c2 = x3 x x2 give cos(phi) = c1.c2 / (|c1| |c2|), and phi is negative
// when x3 points to the side of c1.
#include "terms/torsions.h"

#include <cmath>
#include <memory>
#include <new>

#include "host/host.h"
#include "terms/term_common.h"

namespace {
torsion_list records;
}  // namespace

torsion_list& torsions() { return records; }
TORSION*& torsion_first = records.first;
TORSION*& torsion_last = records.last;

namespace {
// Radians to degrees for the analysis lines: r * 180 / 3.14159265 in double.
inline double to_degrees(double r) { return r * 180.0 / 3.14159265; }
constexpr float normal_floor = 1e-4f;  // squared normals below it: no dihedral
constexpr float sine_floor = 0.001f;   // squared bond-angle sines below it: no force

inline float clamp_cosine(float c) { return c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c); }

struct bonds3 {
    tvec x1, x2, x3;
};

inline bonds3 vectors(const TORSION& t, float lambda) {
    const tvec p2 = trial_position(t.atom2, lambda);
    const tvec p3 = trial_position(t.atom3, lambda);
    return {trial_position(t.atom1, lambda) - p2, p3 - p2, trial_position(t.atom4, lambda) - p3};
}

// The signed dihedral of the energy and the analysis; false when atoms 1-2-3
// or 2-3-4 are (nearly) on a line: the record is skipped.
bool dihedral(const TORSION& t, float lambda, float& phi) {
    const bonds3 b = vectors(t, lambda);
    const tvec c1 = cross(b.x1, b.x2);
    const float n1 = dot(c1, c1);
    if (n1 < normal_floor) return false;
    const tvec c2 = cross(b.x3, b.x2);
    const float n2 = dot(c2, c2);
    if (n2 < normal_floor) return false;
    const tvec u1 = (1.0f / std::sqrt(n1)) * c1;
    const tvec u2 = (1.0f / std::sqrt(n2)) * c2;
    phi = std::acos(clamp_cosine(dot(u1, u2)));
    if (dot(u1, b.x3) > 0.0f) phi = -phi;
    return true;
}

inline float torsion_energy(const TORSION& t, float phi) {
    return 0.5f * t.k * (1.0f + std::cos(static_cast<float>(t.n) * phi - t.offset));
}

void add_torsion_forces(TORSION& t, float lambda) {
    const bonds3 b = vectors(t, lambda);
    const tvec c1 = cross(b.x1, b.x2);
    const float n1 = dot(c1, c1);
    const tvec c2 = cross(b.x3, b.x2);
    const float n2 = dot(c2, c2);
    // A vanishing normal means a vanishing bond too: tested first, the
    // bond-angle cosines below never divide by a zero length.
    if (n1 < normal_floor || n2 < normal_floor) return;
    const float r1 = std::sqrt(dot(b.x1, b.x1));
    const float r2 = std::sqrt(dot(b.x2, b.x2));
    const float r3 = std::sqrt(dot(b.x3, b.x3));
    const float cA = dot(b.x1, b.x2) / (r1 * r2);   // angle 1-2-3
    const float cB = -dot(b.x2, b.x3) / (r2 * r3);  // angle 2-3-4
    const float sA = 1.0f - cA * cA;
    const float sB = 1.0f - cB * cB;
    if (sA < sine_floor || sB < sine_floor) return;
    const tvec u1 = (1.0f / std::sqrt(n1)) * c1;
    const tvec u2 = (1.0f / std::sqrt(n2)) * c2;
    float phi = std::acos(clamp_cosine(dot(u1, u2)));
    const float tx = dot(b.x3, b.x2) / (r2 * r3);
    if (dot(b.x3 - tx * b.x2, u1) >= 0.0f) phi = -phi;

    const float nf = static_cast<float>(t.n);
    const float g = -0.5f * t.k * nf * std::sin(nf * phi - t.offset);  // dE/dphi
    const float gA = g / std::sqrt(sA);
    const float gB = g / std::sqrt(sB);
    if (t.atom1->active) add_force(t.atom1, (-gA / r1) * u1);
    if (t.atom2->active) add_force(t.atom2, (gA * (r2 - cA * r1) / (r2 * r1)) * u1 - (gB * cB / r2) * u2);
    if (t.atom3->active) add_force(t.atom3, (gA * cA / r2) * u1 - (gB * (r2 - cB * r3) / (r2 * r3)) * u2);
    if (t.atom4->active) add_force(t.atom4, (gB / r3) * u2);
}
}  // namespace

int torsion(int p1, int p2, int p3, int p4, double fk, int n, double off) {
    if (p1 == p2 || p1 == p3 || p1 == p4 || p2 == p3 || p2 == p4 || p3 == p4) {
        char text[80];
        std::snprintf(text, sizeof text, " same atom in torsion %d %d %d %d ", p1, p2, p3, p4);
        aaerror(text);
        return 1;
    }
    const float k = static_cast<float>(fk);
    if (k == 0.0f) return 1;  // before the look-up: a missing atom passes unreported
    orvaATOM *a1, *a2, *a3, *a4;
    if (!find_atoms("torsion", {p1, p2, p3, p4}, {&a1, &a2, &a3, &a4})) return 0;
    std::unique_ptr<TORSION> t(new (std::nothrow) TORSION{});
    if (!t) return 0;
    t->atom1 = a1;
    t->atom2 = a2;
    t->atom3 = a3;
    t->atom4 = a4;
    t->k = k;
    t->offset = static_cast<float>(off);
    t->n = n;
    t->next = t.get();
    list_append(records, t.release());
    return 1;
}

int v_torsion(float* V, double lambda) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](TORSION& t) {
        if (!any_active({t.atom1, t.atom2, t.atom3, t.atom4})) return;
        float phi;
        if (dihedral(t, l, phi)) *V += torsion_energy(t, phi);
    });
    return 1;
}

int f_torsion(double lambda) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](TORSION& t) {
        if (any_active({t.atom1, t.atom2, t.atom3, t.atom4})) add_torsion_forces(t, l);
    });
    return 1;
}

int a_torsion(float* V, double lambda, int ilow, int ihigh, FILE* op) {
    const float l = static_cast<float>(lambda);
    for_each_record(records.first, [&](TORSION& t) {
        if (!touches_range({t.atom1, t.atom2, t.atom3, t.atom4}, ilow, ihigh)) return;
        float phi;
        if (!dihedral(t, l, phi)) return;
        const float e = torsion_energy(t, phi);
        *V += e;
        // The error: how far, 0 to 180 degrees, n phi - offset lies from the nearest minimum.
        const float error = std::acos(-std::cos(static_cast<float>(t.n) * phi - t.offset));
        ORVAfprintf(op, "Torsion %s %d %s %d %s %d %s %d E %f Angle %f error %f\n", t.atom1->name,
                    t.atom1->serial, t.atom2->name, t.atom2->serial, t.atom3->name, t.atom3->serial,
                    t.atom4->name, t.atom4->serial, e, to_degrees(phi), to_degrees(error));
    });
    return 1;
}

void dump_torsions(FILE* where) {
    // The factor is a float; the product with the stored phase is formed in double.
    const double degrees = static_cast<float>(180.0 / std::acos(-1.0));
    for_each_record(records.first, [&](TORSION& t) {
        ORVAfprintf(where, "torsion %d %d %d %d %f %d %f ;\n", t.atom1->serial, t.atom2->serial, t.atom3->serial,
                    t.atom4->serial, t.k, t.n, t.offset * degrees);
    });
}

void torsions_reset() {
    list_free(records);
    records = torsion_list{};
}

int torsion_statement(const char* const*, const int* i, const float* f) {
    return torsion(i[1], i[2], i[3], i[4], f[5], i[6], word_radians(f[7]));
}
