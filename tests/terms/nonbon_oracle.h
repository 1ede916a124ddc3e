// Plain all-pairs versions of the non-bonded sums, in double precision, that
// the fast routines are checked against, and small model builders.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "core/atoms.h"
#include "core/tailor.h"
#include "core/variable.h"
#include "terms/angles.h"
#include "terms/bonds.h"
#include "terms/taylor_skeleton.h"
#include "bench/bit_hash.h"
#include "tests/support/paths_threads.h"
#include "tests/support/test_host.h"

namespace nonbon_oracle {

inline std::vector<orvaATOM*> atoms() {
    std::vector<orvaATOM*> v;
    for (orvaATOM* a : all_atoms()) v.push_back(a);
    return v;
}

// The close list of atom all[i] (all: every atom in list order), as atoms.
inline std::vector<orvaATOM*> close_at(const std::vector<orvaATOM*>& all, std::size_t i) {
    std::vector<orvaATOM*> v;
    const close_list c = close_partners(static_cast<int>(i));
    for (int k = 0; k < c.count; k++) v.push_back(all[static_cast<std::size_t>(c.partners[k])]);
    return v;
}
// The close list of atom a, as atoms.
inline std::vector<orvaATOM*> close_of(const orvaATOM* a) {
    const std::vector<orvaATOM*> all = atoms();
    for (std::size_t i = 0; i < all.size(); i++)
        if (all[i] == a) return close_at(all, i);
    return {};
}

// Replaces the close list of the atom at position i by count partners (the
// other lists as they stand). false when the memory cannot be had.
inline bool close_list_set(int i, const int* partners, int count) {
    const int n = std::max(i + 1, static_cast<int>(atoms().size()));
    work_array<int> first, index;
    if (!first.resize(static_cast<std::size_t>(n) + 1)) return false;
    for (int k = 0; k < n; k++) {
        first[k] = static_cast<int>(index.size);
        const close_list c = k == i ? close_list{partners, count} : close_partners(k);
        for (int p = 0; p < c.count; p++)
            if (!index.push(c.partners[p])) return false;
    }
    first[n] = static_cast<int>(index.size);
    close_lists_take(first, index, n);
    return true;
}

// Replaces the close list of atom a by these atoms.
inline void set_close_of(const orvaATOM* a, const std::vector<orvaATOM*>& partners) {
    const std::vector<orvaATOM*> all = atoms();
    std::vector<int> at;
    for (const orvaATOM* b : partners)
        for (std::size_t k = 0; k < all.size(); k++)
            if (all[k] == b) at.push_back(static_cast<int>(k));
    for (std::size_t i = 0; i < all.size(); i++)
        if (all[i] == a) {
            ASSERT_TRUE(close_list_set(static_cast<int>(i), at.data(), static_cast<int>(at.size())));
        }
}

// The atom statements of one water molecule with its oxygen at (x, y, z):
// serials serial (O), serial + 1 and serial + 2 (H), charges and
// coefficients of a three-site model.
inline void append_water_atoms(std::string& s, float x, float y, float z, int serial) {
    char line[120];
    std::snprintf(line, sizeof line, "atom %.4f %.4f %.4f %d w.o -0.834 600 580000 1;", x, y, z, serial);
    s += line;
    std::snprintf(line, sizeof line, "atom %.4f %.4f %.4f %d w.h1 0.417 0 0 1;", x + 0.9572f, y, z, serial + 1);
    s += line;
    std::snprintf(line, sizeof line, "atom %.4f %.4f %.4f %d w.h2 0.417 0 0 1;", x - 0.24f, y + 0.9266f, z,
                  serial + 2);
    s += line;
}

// nx x ny x nz waters on a jittered 3.1 A lattice, each with its three pairs
// excluded, and deterministic directions d (and w, dw for four dimensions).
inline void lattice_waters(int nx, int ny, int nz) {
    std::uint32_t seed = 12345u;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;  // [-0.5, 0.5)
    };
    std::string s;
    char line[160];
    int serial = 1;
    for (int i = 0; i < nx; i++)
        for (int j = 0; j < ny; j++)
            for (int k = 0; k < nz; k++) {
                const float x = 3.1f * i + 0.4f * next(), y = 3.1f * j + 0.4f * next(),
                            z = 3.1f * k + 0.4f * next();
                append_water_atoms(s, x, y, z, serial);
                std::snprintf(line, sizeof line,
                              "tailor exclude %d %d; tailor exclude %d %d; tailor exclude %d %d;", serial,
                              serial + 1, serial, serial + 2, serial + 1, serial + 2);
                s += line;
                serial += 3;
            }
    test_host::run(s);
    for (orvaATOM* a : atoms()) {
        a->dx = 0.3f * next();
        a->dy = 0.3f * next();
        a->dz = 0.3f * next();
        a->w = 0.5f * next();
        a->dw = 0.3f * next();
    }
}

// Every bit of an atom's far field: its energy, force and second derivatives
// at the reference point, and the point.
inline void add_far_field(bit_hash& h, const orvaATOM* a) {
    for (float f : {a->tf().VP, a->tf().dpx, a->tf().dpy, a->tf().dpz, a->tf().qxx, a->tf().qxy, a->tf().qxz,
                    a->tf().qyy, a->tf().qyz, a->tf().qzz, a->tf().px, a->tf().py, a->tf().pz})
        h.add(f);
}

inline bool excluded(const orvaATOM* a, const orvaATOM* b) {
    for (int k = 0; k < a->dontuse; k++)
        if (a->excluded[k] == b->index) return true;
    return false;
}

inline double coulomb() {
    double d = get_f_variable("dielec");
    return 332.17752 / (d < 1.0 ? 1.0 : d);
}

struct vec3 {
    double x, y, z;
};
inline vec3 trial(const orvaATOM* a, double l) { return {a->x + l * a->dx, a->y + l * a->dy, a->z + l * a->dz}; }
// The trial position as the term routines form it, in single precision
// (lambda narrowed to a float, x + lambda*d rounded once per product and
// sum): the start of the double sums that check a routine's arithmetic.
inline vec3 float_trial(const orvaATOM* a, double l) {
    const float f = static_cast<float>(l);
    if (f == 0.0f) return {a->x, a->y, a->z};
    const float px = a->x + static_cast<float>(f * a->dx), py = a->y + static_cast<float>(f * a->dy),
                pz = a->z + static_cast<float>(f * a->dz);
    return {px, py, pz};
}

// What a term gives at lambda: its energy, the forces it adds, and a hash
// of every bit of both.
struct term_result {
    float energy;
    std::vector<vec3> force;
    std::uint64_t hash;
};
// The energy routine v (its energy added to 1.5) and the force routine f
// (its forces added to forces already there) at lambda.
inline term_result run_term(int (*v)(float*, double), int (*f)(double), double lambda) {
    term_result r{1.5f, {}, 0};
    EXPECT_EQ(v(&r.energy, lambda), 1);
    int k = 0;
    for (orvaATOM* a : all_atoms()) {
        a->fx = static_cast<float>(k % 7) - 3.0f;
        a->fy = static_cast<float>(k % 5) - 2.0f;
        a->fz = 0.25f * static_cast<float>(k++ % 3);
    }
    EXPECT_EQ(f(lambda), 1);
    bit_hash h;
    h.add(r.energy);
    k = 0;
    for (orvaATOM* a : all_atoms()) {
        h.add(a->fx);
        h.add(a->fy);
        h.add(a->fz);
        r.force.push_back({a->fx - (static_cast<double>(k % 7) - 3.0), a->fy - (static_cast<double>(k % 5) - 2.0),
                           a->fz - 0.25 * (k % 3)});
        k++;
    }
    r.hash = h.h;
    r.energy -= 1.5f;
    return r;
}

// The energy of one term routine at lambda (the routine must return 1).
inline float routine_energy(int (*v)(float*, double), double lambda) {
    float V = 0.0f;
    EXPECT_EQ(v(&V, lambda), 1);
    return V;
}
// The forces of one force routine at lambda, cleared first, in list order.
inline std::vector<vec3> routine_forces(int (*f)(double), double lambda) {
    a_f_zero();
    EXPECT_EQ(f(lambda), 1);
    std::vector<vec3> out;
    for (orvaATOM* a : atoms()) out.push_back({a->fx, a->fy, a->fz});
    return out;
}

// Pair parts at distance r.
inline void parts(const orvaATOM* a, const orvaATOM* b, double r, double& eq, double& e6, double& e12) {
    eq = coulomb() * a->q * b->q / r;
    e6 = static_cast<double>(a->a) * b->a / std::pow(r, 6);
    e12 = static_cast<double>(a->b) * b->b / std::pow(r, 12);
}

// The cutoff-list term summed over all pairs: pairs chosen at x (box test and
// r^2 <= cutoff^2), evaluated at x + lambda d, damped by exp(-r/(cutoff/2)).
// The energy floors r^2 at 2, the forces at 1.
inline bool listed(const orvaATOM* a, const orvaATOM* b, double c) {
    const double dx = b->x - a->x, dy = b->y - a->y, dz = b->z - a->z;
    if (std::fabs(dx) > c || std::fabs(dy) > c || std::fabs(dz) > c) return false;
    return dx * dx + dy * dy + dz * dz <= c * c && !excluded(a, b);
}

inline double cutoff_energy(double c, double l) {
    const auto v = atoms();
    const double s = c / 2;
    double sum = 0;
    for (size_t i = 1; i < v.size(); i++)
        for (size_t j = 0; j < i; j++) {
            if (!listed(v[i], v[j], c)) continue;
            const vec3 p = trial(v[i], l), q = trial(v[j], l);
            double r2 = (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z);
            if (r2 < 2.0) r2 = 2.0;
            const double r = std::sqrt(r2);
            double eq, e6, e12;
            parts(v[i], v[j], r, eq, e6, e12);
            sum += std::exp(-r / s) * eq - e6 + e12;
        }
    return sum;
}

inline std::vector<vec3> cutoff_forces(double c, double l) {
    const auto v = atoms();
    const double s = c / 2;
    std::vector<vec3> f(v.size(), {0, 0, 0});
    for (size_t i = 1; i < v.size(); i++)
        for (size_t j = 0; j < i; j++) {
            if (!listed(v[i], v[j], c)) continue;
            const vec3 p = trial(v[i], l), q = trial(v[j], l);
            const vec3 d{p.x - q.x, p.y - q.y, p.z - q.z};
            double r2 = d.x * d.x + d.y * d.y + d.z * d.z;
            if (r2 <= 1.0) r2 = 1.0;
            const double r = std::sqrt(r2);
            double eq, e6, e12;
            parts(v[i], v[j], r, eq, e6, e12);
            const double g = -eq * std::exp(-r / s) * (1 / s + 1 / r) + 6 * e6 / r - 12 * e12 / r;
            f[i].x -= g * d.x / r;
            f[i].y -= g * d.y / r;
            f[i].z -= g * d.z / r;
            f[j].x += g * d.x / r;
            f[j].y += g * d.y / r;
            f[j].z += g * d.z / r;
        }
    return f;
}

// The pairs of a list in the layout `uselist` hands out, as (later,
// earlier) atom indices.
inline std::vector<std::pair<int, int>> list_pairs(orvaATOM* const* list, int size) {
    std::vector<std::pair<int, int>> out;
    for (int k = 0; k < size;) {
        const orvaATOM* a = list[k++];
        for (; k < size && list[k] != a; k++) out.push_back({a->index, list[k]->index});
        k++;
    }
    return out;
}

// The cutoff term's energy and forces over the given pairs, in double.
struct sums {
    double energy = 0;
    std::vector<vec3> force;
};
inline sums cutoff_on_pairs(const std::vector<std::pair<int, int>>& pairs, double c, double l) {
    const auto v = atoms();
    const double s = c / 2;
    sums out;
    out.force.assign(v.size(), {0, 0, 0});
    for (const auto& [i, j] : pairs) {
        const vec3 p = float_trial(v[i], l), q = float_trial(v[j], l);
        const vec3 d{p.x - q.x, p.y - q.y, p.z - q.z};
        const double r2 = d.x * d.x + d.y * d.y + d.z * d.z;
        double eq, e6, e12;
        const double re = std::sqrt(r2 < 2.0 ? 2.0 : r2);
        parts(v[i], v[j], re, eq, e6, e12);
        out.energy += std::exp(-re / s) * eq - e6 + e12;
        const double r = std::sqrt(r2 <= 1.0 ? 1.0 : r2);
        parts(v[i], v[j], r, eq, e6, e12);
        const double g = -eq * std::exp(-r / s) * (1 / s + 1 / r) + 6 * e6 / r - 12 * e12 / r;
        const vec3 u{g * d.x / r, g * d.y / r, g * d.z / r};
        out.force[i] = {out.force[i].x - u.x, out.force[i].y - u.y, out.force[i].z - u.z};
        out.force[j] = {out.force[j].x + u.x, out.force[j].y + u.y, out.force[j].z + u.z};
    }
    return out;
}

// How far a term's results lie from the double sums: the energy's relative
// error, and the largest per-atom force difference over the RMS force.
struct deviation {
    double energy, force;
};
inline deviation deviation_from(const sums& o, double energy, const std::vector<vec3>& force) {
    deviation d{std::fabs(energy - o.energy) / std::fabs(o.energy), 0.0};
    double rms = 0, worst = 0;
    for (std::size_t k = 0; k < force.size(); k++) {
        const vec3& a = force[k];
        const vec3& b = o.force[k];
        rms += b.x * b.x + b.y * b.y + b.z * b.z;
        worst = std::max(
            worst, std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)));
    }
    rms = std::sqrt(rms / static_cast<double>(force.size()));
    d.force = worst / rms;
    return d;
}

// The bounds every non-bonded term keeps against its double sums: the
// energy within 1e-6 of theirs, relative, and every atom's force within
// 1e-5 of the RMS force. where... names the case in a failure.
constexpr double ENERGY_BOUND = 1e-6, FORCE_BOUND = 1e-5;
template <class Deviation, class... Where>
void expect_within_bounds(const Deviation& d, const Where&... where) {
    std::ostringstream os;
    (os << ... << where);
    EXPECT_LE(d.energy, ENERGY_BOUND) << os.str();
    EXPECT_LE(d.force, FORCE_BOUND) << os.str();
}

// run() (a term_result) at 1, 2 and 7 threads: its energy is NaN, and its
// bits and its energy as printed (" %f" then label) are those of one thread.
template <class Run>
void expect_nan_alike(Run run, const char* label) {
    std::uint64_t first = 0;
    std::string text;
    for (int threads : {1, 2, 7}) {
        set_threads(threads);
        const term_result got = run();
        char line[64];
        std::snprintf(line, sizeof line, " %f %s", static_cast<double>(got.energy), label);
        if (threads == 1) {
            first = got.hash;
            text = line;
            EXPECT_TRUE(std::isnan(got.energy));
        }
        EXPECT_EQ(got.hash, first) << threads << " threads";
        EXPECT_EQ(text, line) << threads << " threads";
    }
}

// run() at 1, 2, 3 and every thread: its bits are those of one thread, and
// its energy and forces within bound of the double sums o.
template <class Run>
void expect_alike_within(Run run, const sums& o, double bound) {
    std::uint64_t first = 0;
    for (int threads : {1, 2, 3, all_threads()}) {
        set_threads(threads);
        const term_result got = run();
        if (threads == 1) first = got.hash;
        EXPECT_EQ(got.hash, first) << threads << " threads";
        const deviation d = deviation_from(o, got.energy, got.force);
        EXPECT_LE(d.energy, bound) << threads << " threads";
        EXPECT_LE(d.force, bound) << threads << " threads";
    }
}

// The plain Coulomb-6-12 sum over every non-excluded pair at x + lambda d.
inline double direct_energy(double l) {
    const auto v = atoms();
    double sum = 0;
    for (size_t i = 0; i < v.size(); i++)
        for (size_t j = i + 1; j < v.size(); j++) {
            if (excluded(v[i], v[j])) continue;
            const vec3 p = trial(v[i], l), q = trial(v[j], l);
            const double r = std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) +
                                       (p.z - q.z) * (p.z - q.z));
            double eq, e6, e12;
            parts(v[i], v[j], r, eq, e6, e12);
            sum += eq - e6 + e12;
        }
    return sum;
}

inline std::vector<vec3> direct_forces(double l) {
    const auto v = atoms();
    std::vector<vec3> f(v.size(), {0, 0, 0});
    for (size_t i = 0; i < v.size(); i++)
        for (size_t j = i + 1; j < v.size(); j++) {
            if (excluded(v[i], v[j])) continue;
            const vec3 p = trial(v[i], l), q = trial(v[j], l);
            const vec3 d{q.x - p.x, q.y - p.y, q.z - p.z};
            const double r = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            double eq, e6, e12;
            parts(v[i], v[j], r, eq, e6, e12);
            const double g = (-eq + 6 * e6 - 12 * e12) / r;  // dE/dr
            f[i].x += g * d.x / r;
            f[i].y += g * d.y / r;
            f[i].z += g * d.z / r;
            f[j].x -= g * d.x / r;
            f[j].y -= g * d.y / r;
            f[j].z -= g * d.z / r;
        }
    return f;
}

// ---- the periodic box term ----
//
// Which pairs count and at which image is decided in single precision, as
// the term decides it: the trial positions in float, their difference in
// float, the minimum image by stepping whole cells (or, for the atom itself
// and its first ten bond and ten 1-3 partners, the image displaced by one
// cell on every axis), and the box test on that difference. Each counted
// pair's difference is then taken again in double, from the same float
// positions and the same whole number of cells, and the pair evaluated in
// double.
struct cell_box {
    float L[3];
    float cutoff;  // below 1: no cutoff
};

// The minimum image of d by stepping as the term steps, with the cells
// added; false when stepping does not end in the cell.
inline bool stepped_image(float& d, float L, int& cells) {
    if (!std::isfinite(d)) return false;
    cells = 0;
    for (int step = 0; d < 0.0f; step++) {
        if (step == 64) {
            const float k = std::floor(d / L);
            d -= L * k;
            cells -= static_cast<int>(k);
            if (d < 0.0f) return false;
            break;
        }
        const float before = d;
        d += L;
        cells++;
        if (d == before) return false;
    }
    for (int step = 0; d > L; step++) {
        if (step == 64) {
            const float k = std::floor(d / L);
            d -= L * k;
            cells -= static_cast<int>(k);
            if (d > L || d < 0.0f) return false;
            break;
        }
        const float before = d;
        d -= L;
        cells--;
        if (d == before) return false;
    }
    if (d > 0.5f * L) {
        d -= L;
        cells--;
    }
    return true;
}

// The later atom's special partners: its first ten bond and ten 1-3
// partners, as the bond and angle records give them.
inline std::vector<const orvaATOM*> special_partners(orvaATOM* a) {
    orvaATOM* bonded[10];
    orvaATOM* angled[10];
    int nb = 0, na = 0;
    get_bond(a, bonded, 10, &nb);
    get_angle(a, angled, 10, &na);
    std::vector<const orvaATOM*> v(bonded, bonded + nb);
    v.insert(v.end(), angled, angled + na);
    return v;
}

// The image of a pair (i later than j) as the term chooses it: whether it
// counts and the double difference.
inline bool periodic_image(const orvaATOM* ai, const orvaATOM* aj, bool special, const cell_box& b, double l,
                           vec3& d) {
    const float fl = static_cast<float>(l);
    const float pi[3] = {ai->x + fl * ai->dx, ai->y + fl * ai->dy, ai->z + fl * ai->dz};
    const float pj[3] = {aj->x + fl * aj->dx, aj->y + fl * aj->dy, aj->z + fl * aj->dz};
    const float cut = b.cutoff < 1.0f ? 1e10f : b.cutoff;
    double out[3];
    for (int axis = 0; axis < 3; axis++) {
        const float L = b.L[axis];
        float f = pi[axis] - pj[axis];
        int cells = 0;
        if (special) {
            const float up = f + L, down = f - L;
            const bool take_down = std::fabs(std::trunc(up)) > std::fabs(std::trunc(down));
            f = take_down ? down : up;
            cells = take_down ? -1 : 1;
        } else if (!stepped_image(f, L, cells)) {
            return false;
        }
        if (f > cut || f < -cut) return false;
        out[axis] = static_cast<double>(pi[axis]) - pj[axis] + cells * static_cast<double>(L);
    }
    d = {out[0], out[1], out[2]};
    return true;
}

// The periodic box term over every pair in double: 332.17752 qi qj / r -
// ai aj / r^6 + bi bj / r^12, r^2 floored at 1, forces -dE/dr along the
// difference. Rows of atoms on all threads, each row in double, joined in
// row order.
inline sums periodic_sums(const cell_box& b, double l) {
    const std::vector<orvaATOM*> v = atoms();
    const int n = static_cast<int>(v.size());
    std::vector<std::vector<const orvaATOM*>> special(v.size());
    std::vector<double> row(v.size(), 0.0);
    std::vector<vec3> fi(v.size(), {0, 0, 0});
    // Each pair's share of j, kept with the row so that the join has a
    // fixed order.
    std::vector<std::vector<std::pair<int, vec3>>> fj(v.size());
#pragma omp parallel for schedule(dynamic, 16)
    for (int i = 0; i < n; i++) {
        special[static_cast<std::size_t>(i)] = special_partners(v[static_cast<std::size_t>(i)]);
        const orvaATOM* ai = v[static_cast<std::size_t>(i)];
        const auto& sp = special[static_cast<std::size_t>(i)];
        for (int j = 0; j <= i; j++) {
            const orvaATOM* aj = v[static_cast<std::size_t>(j)];
            const bool is_special = j == i || std::find(sp.begin(), sp.end(), aj) != sp.end();
            vec3 d;
            if (!periodic_image(ai, aj, is_special, b, l, d)) continue;
            double r2 = d.x * d.x + d.y * d.y + d.z * d.z;
            if (r2 < 1.0) r2 = 1.0;
            const double r = std::sqrt(r2);
            const double eq = 332.17752 * ai->q * aj->q / r;
            const double e6 = static_cast<double>(ai->a) * aj->a / std::pow(r, 6);
            const double e12 = static_cast<double>(ai->b) * aj->b / std::pow(r, 12);
            row[static_cast<std::size_t>(i)] += eq - e6 + e12;
            if (j == i) continue;  // the atom's two shares cancel
            const double G = (-eq + 6 * e6 - 12 * e12) / r;
            const vec3 u{G * d.x / r, G * d.y / r, G * d.z / r};
            vec3& f = fi[static_cast<std::size_t>(i)];
            f = {f.x - u.x, f.y - u.y, f.z - u.z};
            fj[static_cast<std::size_t>(i)].push_back({j, u});
        }
    }
    sums out;
    out.force = fi;
    for (int i = 0; i < n; i++) {
        out.energy += row[static_cast<std::size_t>(i)];
        for (const auto& [j, u] : fj[static_cast<std::size_t>(i)]) {
            vec3& f = out.force[static_cast<std::size_t>(j)];
            f = {f.x + u.x, f.y + u.y, f.z + u.z};
        }
    }
    return out;
}

// ---- the hard-shell term ----
//
// Each pair (B later than A, A not in B's exclusion list) chosen as the term
// chooses it, in single precision: the difference within 4 A on each axis
// and the derivative of the pair energy negative; then evaluated in double
// from the same positions.
inline sums hard_sums(double lambda) {
    const std::vector<orvaATOM*> v = atoms();
    const float l = static_cast<float>(lambda);
    const bool moved = l > 0.0f;
    const float Cf = static_cast<float>(coulomb());
    const double C = coulomb();
    sums out;
    out.force.assign(v.size(), {0, 0, 0});
    for (std::size_t B = 1; B < v.size(); B++)
        for (std::size_t A = 0; A < B; A++) {
            const orvaATOM* b = v[B];
            const orvaATOM* a = v[A];
            if (excluded(b, a)) continue;
            float f[3];
            double d[3];
            const float pb[3] = {b->x, b->y, b->z}, pa[3] = {a->x, a->y, a->z};
            const float db[3] = {b->dx, b->dy, b->dz}, da[3] = {a->dx, a->dy, a->dz};
            bool inside = true;
            for (int k = 0; k < 3 && inside; k++) {
                f[k] = moved ? (pb[k] - pa[k]) + l * (db[k] - da[k]) : pb[k] - pa[k];
                d[k] = moved ? (static_cast<double>(pb[k]) - pa[k]) +
                                   static_cast<double>(l) * (static_cast<double>(db[k]) - da[k])
                             : static_cast<double>(pb[k]) - pa[k];
                inside = !(f[k] > 4.0f || f[k] < -4.0f);
            }
            if (!inside) continue;
            const float r2f = f[0] * f[0] + f[1] * f[1] + f[2] * f[2];
            const float rf2 = r2f < 1.0f ? 1.0f : r2f;
            const float rf = std::sqrt(rf2), r6f = rf2 * rf2 * rf2, r12f = r6f * r6f;
            // As the term forms it, so that the same pairs count.
            const float qq = Cf * a->q * b->q, aa = a->a * b->a, bb = a->b * b->b;
            const float gf = -qq / rf2 + 6.0f * aa / (r6f * rf) - 12.0f * bb / (r12f * rf);
            if (!(gf < 0.0f)) continue;
            const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            const double re2 = r2 < 1.0 ? 1.0 : r2;
            const double r = std::sqrt(re2);
            const double eq = C * a->q * b->q / r, e6 = static_cast<double>(a->a) * b->a / std::pow(r, 6),
                         e12 = static_cast<double>(a->b) * b->b / std::pow(r, 12);
            out.energy += eq - e6 + e12;
            if (r2f < 1e-5f) continue;
            const double G = (-eq + 6 * e6 - 12 * e12) / r;
            const double s = std::sqrt(r2);
            const vec3 u{G * d[0] / s, G * d[1] / s, G * d[2] / s};
            out.force[B] = {out.force[B].x - u.x, out.force[B].y - u.y, out.force[B].z - u.z};
            out.force[A] = {out.force[A].x + u.x, out.force[A].y + u.y, out.force[A].z + u.z};
        }
    return out;
}

// ---- the per-atom analysis ----
//
// An atom's three sums over its partners (every atom of the store but those
// in its exclusion list) within the box of `cutoff` (below 1: every one),
// and the same over the partners outside the serial range; the box test in
// single precision on the difference the routine forms, the values in
// double.
struct atom_analysis {
    double eq, e6, e12, oq, o6, o12;
    double size[3];  // the sums of the magnitudes of the three kinds of term
};
inline atom_analysis analysis_of(const orvaATOM* a, double cutoff, double lambda, int ilow, int ihigh) {
    const float l = static_cast<float>(lambda);
    const float c = cutoff < 1.0 ? 1e10f : static_cast<float>(cutoff);
    const double C = coulomb();
    atom_analysis s{0, 0, 0, 0, 0, 0, {0, 0, 0}};
    for (const orvaATOM* b : all_atoms()) {
        if (excluded(a, b)) continue;
        const float pa[3] = {a->x, a->y, a->z}, pb[3] = {b->x, b->y, b->z};
        const float da[3] = {a->dx, a->dy, a->dz}, db[3] = {b->dx, b->dy, b->dz};
        float f[3];
        double d[3];
        bool inside = true;
        for (int k = 0; k < 3; k++) {
            f[k] = l == 0.0f ? pa[k] - pb[k] : (pa[k] - pb[k]) + l * (da[k] - db[k]);
            d[k] = l == 0.0f ? static_cast<double>(pa[k]) - pb[k]
                             : (static_cast<double>(pa[k]) - pb[k]) +
                                   static_cast<double>(l) * (static_cast<double>(da[k]) - db[k]);
            inside = inside && !(f[k] > c || f[k] < -c);
        }
        if (!inside) continue;
        double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        if (r2 == 0.0) r2 = 1.0;
        const double r = std::sqrt(r2);
        const double eq = C * a->q * b->q / r, e6 = -static_cast<double>(a->a) * b->a / std::pow(r, 6),
                     e12 = static_cast<double>(a->b) * b->b / std::pow(r, 12);
        s.eq += eq;
        s.e6 += e6;
        s.e12 += e12;
        s.size[0] += std::fabs(eq);
        s.size[1] += std::fabs(e6);
        s.size[2] += std::fabs(e12);
        if (b->serial < ilow || b->serial > ihigh) {
            s.oq += eq;
            s.o6 += e6;
            s.o12 += e12;
        }
    }
    return s;
}

// A random model of n atoms in a cube of side `box`, no two closer than
// `min_r`, charges +-0.4, water-oxygen-like van der Waals factors on every
// third atom, and each atom excluded from the next one (as bonds would).
inline void random_model(int n, double box, double min_r, unsigned seed, bool exclude_neighbours = true) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, box);
    std::vector<vec3> placed;
    int serial = 1;
    while (static_cast<int>(placed.size()) < n) {
        const vec3 p{u(gen), u(gen), u(gen)};
        bool ok = true;
        for (const vec3& o : placed)
            if ((p.x - o.x) * (p.x - o.x) + (p.y - o.y) * (p.y - o.y) + (p.z - o.z) * (p.z - o.z) <
                min_r * min_r) {
                ok = false;
                break;
            }
        if (!ok) continue;
        placed.push_back(p);
        const int k = serial - 1;
        const double q = (k % 2 ? 0.4 : -0.4) * (1.0 + 0.1 * (k % 5));
        const double a = k % 3 == 0 ? 25.0 : 0.0;   // sqrt of the r^-6 factor
        const double b = k % 3 == 0 ? 795.0 : 0.0;  // sqrt of the r^-12 factor
        atom(p.x, p.y, p.z, serial, q, a, b, 1.0, "x");
        serial++;
    }
    if (exclude_neighbours)
        for (int k = 1; k + 1 <= n; k += 2) tailor_exclude(k, k + 1);
}

// Random directions of at most `size` per component.
inline void random_directions(double size, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-size, size);
    for (orvaATOM* a : atoms()) {
        a->dx = static_cast<float>(u(gen));
        a->dy = static_cast<float>(u(gen));
        a->dz = static_cast<float>(u(gen));
    }
}

}  // namespace nonbon_oracle
