// Double-precision sums of the Taylor-style terms, for the tests that hold
// the routines against them: right after a rebuild every atom sits at its
// expansion point, so each term's energy and forces are its direct sums over
// every pair that is not excluded, and each atom's far field is the sum of
// its far pairs' energies, forces and second derivatives.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/atoms.h"
#include "core/variable.h"
#include "terms/screen.h"
#include "terms/taylor_skeleton.h"
#include "tests/terms/nonbon_oracle.h"

namespace taylor_oracle {

enum class kind { plain, debye, screen, shadow };

inline int dims(kind k) { return k == kind::shadow ? 4 : 3; }

// The trial position of an atom as the routines form it in single
// precision, then in double (four components; w only for four dimensions).
struct point {
    double c[4];
};
inline point trial(const orvaATOM* a, double lambda, int d) {
    const float l = static_cast<float>(lambda);
    const float x[4] = {a->x, a->y, a->z, a->w};
    const float dx[4] = {a->dx, a->dy, a->dz, a->dw};
    point p{};
    for (int k = 0; k < d; k++) p.c[k] = l == 0.0f ? x[k] : x[k] + static_cast<float>(l * dx[k]);
    return p;
}

// The energy of a pair at distance r and its first and second derivatives.
struct radial {
    double e, d1, d2;
};
inline radial pair_terms(kind k, const orvaATOM* a, const orvaATOM* b, double r, bool screened, double C,
                         double s) {
    const double A = C * a->q * b->q;
    double e = A / r, d1 = -A / (r * r), d2 = 2.0 * A / (r * r * r);
    if (k == kind::debye) {
        const double x = std::exp(-r / s), u = 1.0 / r + 1.0 / s;
        e = A * x / r;
        d1 = -e * u;
        d2 = e * (u * u + 1.0 / (r * r));
    } else if (screened) {
        // S(r)/r, S = 1 - exp(-r) (((r + 9) r + 33) r / 48 + 1), alpha = 1;
        // its derivatives by the quotient rule.
        const double ex = std::exp(-r);
        const double poly = ((r + 9.0) * r + 33.0) * r / 48.0 + 1.0;
        const double dpoly = (3.0 * r * r + 18.0 * r + 33.0) / 48.0, ddpoly = (6.0 * r + 18.0) / 48.0;
        const double S = 1.0 - ex * poly, dS = ex * (poly - dpoly), ddS = ex * (2.0 * dpoly - poly - ddpoly);
        e = A * S / r;
        d1 = A * (dS / r - S / (r * r));
        d2 = A * (ddS / r - 2.0 * dS / (r * r) + 2.0 * S / (r * r * r));
    }
    const double aa = static_cast<double>(a->a) * b->a, bb = static_cast<double>(a->b) * b->b;
    const double r6 = r * r * r * r * r * r, r12 = r6 * r6;
    e += -aa / r6 + bb / r12;
    d1 += 6.0 * aa / (r6 * r) - 12.0 * bb / (r12 * r);
    d2 += -42.0 * aa / (r6 * r * r) + 156.0 * bb / (r12 * r * r);
    return {e, d1, d2};
}

// An atom's far field: energy, force and the matrix Q (4 x 4, the first
// dims used).
struct field {
    double vp = 0, dp[4] = {0, 0, 0, 0}, q[4][4] = {};
};

struct sums {
    double energy = 0;
    std::vector<point> force;  // per atom, list order
    std::vector<field> far;    // per atom
};

// The direct sums of a term at lambda over every non-excluded pair, with
// the close lists as the last rebuild left them: a pair in the close list
// of its earlier atom is near (screened by the screened term), every other
// one far. Each atom's sums are taken over all its partners on its own (on
// all threads), the energy over the pairs it comes first in.
inline sums direct(kind k, double lambda, double s = 1.0) {
    const std::vector<orvaATOM*> v = nonbon_oracle::atoms();
    const int n = static_cast<int>(v.size()), d = dims(k);
    const double C = nonbon_oracle::coulomb();
    std::vector<point> t(v.size());
    for (int i = 0; i < n; i++) t[i] = trial(v[i], lambda, d);
    // Each atom's near partners, earlier and later.
    std::vector<std::vector<int>> near(v.size());
    for (int i = 0; i < n; i++) {
        const close_list c = close_partners(i);
        for (int e = 0; e < c.count; e++) {
            near[i].push_back(c.partners[e]);
            near[static_cast<std::size_t>(c.partners[e])].push_back(i);
        }
    }
    sums out;
    out.force.assign(v.size(), point{});
    out.far.assign(v.size(), field{});
    std::vector<double> energy(v.size(), 0.0);
#pragma omp parallel
    {
        std::vector<char> mark(v.size(), 0);
#pragma omp for schedule(dynamic, 16)
        for (int i = 0; i < n; i++) {
            for (int j : near[i]) mark[static_cast<std::size_t>(j)] = 1;
            for (int j = 0; j < n; j++) {
                if (j == i || nonbon_oracle::excluded(v[i], v[j])) continue;
                double u[4] = {0, 0, 0, 0}, r2 = 0;
                for (int a = 0; a < d; a++) {
                    u[a] = t[j].c[a] - t[i].c[a];
                    r2 += u[a] * u[a];
                }
                const double r = std::sqrt(r2);
                const bool is_near = mark[static_cast<std::size_t>(j)] != 0;
                const radial p = pair_terms(k, v[i], v[j], r, k == kind::screen && is_near, C, s);
                if (j > i) energy[i] += p.e;
                for (int a = 0; a < d; a++) {
                    u[a] /= r;
                    out.force[i].c[a] += p.d1 * u[a];
                }
                if (is_near) continue;
                if (j > i) out.far[i].vp += p.e;
                for (int a = 0; a < d; a++) {
                    out.far[i].dp[a] += p.d1 * u[a];
                    for (int b = 0; b < d; b++)
                        out.far[i].q[a][b] -= (p.d2 - p.d1 / r) * u[a] * u[b] + (a == b ? p.d1 / r : 0.0);
                }
            }
            for (int j : near[i]) mark[static_cast<std::size_t>(j)] = 0;
        }
    }
    for (int i = 0; i < n; i++) out.energy += energy[i];
    return out;
}

// The routine's far fields, as the oracle holds them.
inline field field_of(const orvaATOM* a) {
    field f;
    f.vp = a->tf().VP;
    const float dp[4] = {a->tf().dpx, a->tf().dpy, a->tf().dpz, a->tf().dpw};
    const float q[4][4] = {{a->tf().qxx, a->tf().qxy, a->tf().qxz, a->tf().qxw},
                           {a->tf().qxy, a->tf().qyy, a->tf().qyz, a->tf().qyw},
                           {a->tf().qxz, a->tf().qyz, a->tf().qzz, a->tf().qzw},
                           {a->tf().qxw, a->tf().qyw, a->tf().qzw, a->tf().qww}};
    for (int r = 0; r < 4; r++) {
        f.dp[r] = dp[r];
        for (int c = 0; c < 4; c++) f.q[r][c] = q[r][c];
    }
    return f;
}

// How far the routines lie from the sums: the energy's relative error; the
// largest per-atom force difference over the RMS force; the same for the
// far fields' force dp and matrix Q (over their RMS).
struct deviation {
    double energy, force, dp, q;
};
inline deviation deviation_from(const sums& o, double energy, const std::vector<point>& force, int d) {
    deviation dev{std::fabs(energy - o.energy) / std::fabs(o.energy), 0, 0, 0};
    const std::vector<orvaATOM*> v = nonbon_oracle::atoms();
    double rf = 0, rdp = 0, rq = 0, wf = 0, wdp = 0, wq = 0;
    for (std::size_t i = 0; i < v.size(); i++) {
        const field f = field_of(v[i]);
        double ef = 0, edp = 0, eq = 0;
        for (int a = 0; a < d; a++) {
            rf += o.force[i].c[a] * o.force[i].c[a];
            ef += (force[i].c[a] - o.force[i].c[a]) * (force[i].c[a] - o.force[i].c[a]);
            rdp += o.far[i].dp[a] * o.far[i].dp[a];
            edp += (f.dp[a] - o.far[i].dp[a]) * (f.dp[a] - o.far[i].dp[a]);
            for (int b = 0; b < d; b++) {
                rq += o.far[i].q[a][b] * o.far[i].q[a][b];
                eq += (f.q[a][b] - o.far[i].q[a][b]) * (f.q[a][b] - o.far[i].q[a][b]);
            }
        }
        wf = std::max(wf, std::sqrt(ef));
        wdp = std::max(wdp, std::sqrt(edp));
        wq = std::max(wq, std::sqrt(eq));
    }
    const double m = static_cast<double>(v.size());
    dev.force = wf / std::sqrt(rf / m);
    dev.dp = rdp > 0 ? wdp / std::sqrt(rdp / m) : wdp;
    dev.q = rq > 0 ? wq / std::sqrt(rq / m) : wq;
    return dev;
}

// The forces a force routine adds at lambda (cleared first), in list order.
inline std::vector<point> routine_forces(int (*f)(double), double lambda) {
    a_f_zero();
    EXPECT_EQ(f(lambda), 1);
    std::vector<point> out;
    for (orvaATOM* a : nonbon_oracle::atoms()) out.push_back(point{{a->fx, a->fy, a->fz, a->fw}});
    return out;
}

}  // namespace taylor_oracle

namespace taylor_oracle {

// The cell multipole rebuild in double: the grid of cells of side mmbox
// laid as the routine lays it (in single precision), each cell's moments to
// third order about its centre, and then for every atom its far cells
// through their moments and the atoms of its near cells pair by pair (the
// close pairs, as the routine's close lists hold them, directly, the others
// as direct far pairs). Energy and forces at lambda, the routine's
// conventions: a far cell gives the atom the energy q_A sum m f (half the
// pair energies, with the moments' factor C/2) and twice the gradient of its
// terms to second order.
inline sums multipole(double lambda, float mmbox, double C) {
    const std::vector<orvaATOM*> v = nonbon_oracle::atoms();
    const int n = static_cast<int>(v.size());
    std::vector<point> p(v.size());
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    const float l = static_cast<float>(lambda);
    for (int i = 0; i < n; i++) {
        const float t[3] = {v[i]->x + l * v[i]->dx, v[i]->y + l * v[i]->dy, v[i]->z + l * v[i]->dz};
        for (int c = 0; c < 3; c++) {
            p[i].c[c] = t[c];
            if (i == 0 || t[c] < lo[c]) lo[c] = t[c];
            if (i == 0 || t[c] > hi[c]) hi[c] = t[c];
        }
    }
    int count[3];
    for (int c = 0; c < 3; c++)
        count[c] = static_cast<int>(std::trunc(static_cast<double>((hi[c] - lo[c]) / mmbox) + 1.0));
    const int N = count[0] * count[1] * count[2];
    auto coordinate = [&](float x, int c) {
        const float q = std::trunc((x - lo[c]) / mmbox);
        return q > 0 ? std::min(static_cast<int>(q), count[c] - 1) : 0;
    };
    std::vector<int> cell(v.size());
    for (int i = 0; i < n; i++)
        cell[i] = (coordinate(static_cast<float>(p[i].c[2]), 2) * count[1] +
                   coordinate(static_cast<float>(p[i].c[1]), 1)) *
                      count[0] +
                  coordinate(static_cast<float>(p[i].c[0]), 0);
    // Moments m[k][a][b][c] = s/(a! b! c!) sum q X^a Y^b Z^c, s = C/2.
    std::vector<std::array<double, 64>> m(static_cast<std::size_t>(N));
    std::vector<std::array<double, 3>> centre(static_cast<std::size_t>(N));
    std::vector<char> held(static_cast<std::size_t>(N), 0);
    for (int k = 0; k < N; k++) {
        m[k].fill(0.0);
        const int ix = k % count[0], iy = (k / count[0]) % count[1], iz = k / (count[0] * count[1]);
        const int idx[3] = {ix, iy, iz};
        for (int c = 0; c < 3; c++) centre[k][c] = lo[c] + (idx[c] + 0.5f) * mmbox;
    }
    const double fact[4] = {1, 1, 2, 6};
    for (int i = 0; i < n; i++) {
        const int k = cell[i];
        held[k] = 1;
        const double X[3] = {p[i].c[0] - centre[k][0], p[i].c[1] - centre[k][1], p[i].c[2] - centre[k][2]};
        for (int a = 0; a <= 3; a++)
            for (int b = 0; a + b <= 3; b++)
                for (int c = 0; a + b + c <= 3; c++)
                    m[k][a * 16 + b * 4 + c] += 0.5 * C * v[i]->q * std::pow(X[0], a) * std::pow(X[1], b) *
                                                std::pow(X[2], c) / (fact[a] * fact[b] * fact[c]);
    }
    // The derivatives of 1/R to the fourth order (the gradient of the third
    // order terms), by finite sums of their closed forms: d(a,b,c) of 1/R.
    auto derivative = [](const double* R, int a, int b, int c) {
        // Recursion on the order: d/dx of x^i y^j z^k r^-(2n+1) terms.
        struct term {
            double coef;
            int i, j, k, h;  // coef x^i y^j z^k r^-h
        };
        std::vector<term> t{{1.0, 0, 0, 0, 1}};
        auto along = [&](int axis) {
            std::vector<term> out;
            for (const term& u : t) {
                const int e[3] = {u.i, u.j, u.k};
                if (e[axis] > 0) {
                    term w = u;
                    w.coef *= e[axis];
                    (axis == 0 ? w.i : axis == 1 ? w.j : w.k)--;
                    out.push_back(w);
                }
                term w = u;
                w.coef *= -u.h;
                (axis == 0 ? w.i : axis == 1 ? w.j : w.k)++;
                w.h += 2;
                out.push_back(w);
            }
            t = out;
        };
        for (int q = 0; q < a; q++) along(0);
        for (int q = 0; q < b; q++) along(1);
        for (int q = 0; q < c; q++) along(2);
        const double r = std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
        double s = 0;
        for (const term& u : t)
            s += u.coef * std::pow(R[0], u.i) * std::pow(R[1], u.j) * std::pow(R[2], u.k) / std::pow(r, u.h);
        return s;
    };
    std::vector<std::vector<char>> near(v.size());
    for (int i = 0; i < n; i++) {
        near[i].assign(v.size(), 0);
        const close_list c = close_partners(i);
        for (int e = 0; e < c.count; e++) near[i][static_cast<std::size_t>(c.partners[e])] = 1;
    }
    sums out;
    out.force.assign(v.size(), point{});
    out.far.assign(v.size(), field{});
    const long long nxy = static_cast<long long>(count[0]) * count[1];
    for (int i = 0; i < n; i++) {
        std::vector<char> is_near(static_cast<std::size_t>(N), 0);
        for (int l3 = -1; l3 <= 1; l3++)
            for (int j3 = -1; j3 <= 1; j3++)
                for (int i3 = -1; i3 <= 1; i3++) {
                    const long long k = cell[i] + i3 + static_cast<long long>(j3) * count[0] + l3 * nxy;
                    if (k >= 0 && k < N) is_near[static_cast<std::size_t>(k)] = 1;
                }
        for (int k = 0; k < N; k++) {
            if (!held[k] || is_near[k]) continue;
            const double R[3] = {centre[k][0] - p[i].c[0], centre[k][1] - p[i].c[1], centre[k][2] - p[i].c[2]};
            double e = 0, g[3] = {0, 0, 0};
            for (int a = 0; a <= 3; a++)
                for (int b = 0; a + b <= 3; b++)
                    for (int c = 0; a + b + c <= 3; c++) {
                        const double mm = m[k][a * 16 + b * 4 + c];
                        if (mm == 0.0) continue;
                        e += mm * derivative(R, a, b, c);
                        if (a + b + c > 2) continue;  // the force takes the moments to second order
                        g[0] += mm * derivative(R, a + 1, b, c);
                        g[1] += mm * derivative(R, a, b + 1, c);
                        g[2] += mm * derivative(R, a, b, c + 1);
                    }
            out.energy += v[i]->q * e;
            out.far[i].vp += v[i]->q * e;
            for (int c = 0; c < 3; c++) {
                out.force[i].c[c] += 2.0 * v[i]->q * g[c];
                out.far[i].dp[c] += 2.0 * v[i]->q * g[c];
            }
        }
        for (int j = 0; j < n; j++) {
            if (v[j]->serial <= v[i]->serial || !is_near[static_cast<std::size_t>(cell[j])] ||
                nonbon_oracle::excluded(v[i], v[j]))
                continue;
            double u[3], r2 = 0;
            for (int c = 0; c < 3; c++) {
                u[c] = p[j].c[c] - p[i].c[c];
                r2 += u[c] * u[c];
            }
            const double r = std::sqrt(r2);
            const radial q = pair_terms(kind::plain, v[i], v[j], r, false, C, 1.0);
            out.energy += q.e;
            if (!near[i][j]) out.far[i].vp += q.e;
            for (int c = 0; c < 3; c++) {
                out.force[i].c[c] += q.d1 * u[c] / r;
                out.force[j].c[c] -= q.d1 * u[c] / r;
                if (!near[i][j]) {
                    out.far[i].dp[c] += q.d1 * u[c] / r;
                    out.far[j].dp[c] -= q.d1 * u[c] / r;
                }
            }
        }
    }
    return out;
}

}  // namespace taylor_oracle
