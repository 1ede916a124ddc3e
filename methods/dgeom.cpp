#include "methods/dgeom.h"

#include <cmath>

#include "core/atoms.h"
#include "core/random.h"
#include "host/host.h"
#include "methods/mom.h"
#include "terms/angles.h"
#include "terms/bonds.h"
#include "terms/noel.h"

namespace {
// The bond and angle targets of who's partners, then the NOE targets when the
// NOE term is in use; `nice_before_noel` puts the pump call between them.
void term_targets(orvaATOM* who, bool noel, bool nice_before_noel) {
    gsdg_bond(who);
    gsdg_angle(who);
    if (nice_before_noel) BE_NICE();
    if (noel) gsdg_noel(who);
}

// Squared norm and dot products of the d components over all atoms.
double sum_dd(float orvaATOM::*p, float orvaATOM::*q) {
    double s = 0.0;
    for (orvaATOM* a : all_atoms()) s += static_cast<double>(a->*p) * (a->*q);
    return s;
}

// p <- p - coef * q over all atoms.
void subtract(float orvaATOM::*p, float orvaATOM::*q, float coef) {
    for (orvaATOM* a : all_atoms()) a->*p -= coef * (a->*q);
}

void scale(float orvaATOM::*p, float s) {
    for (orvaATOM* a : all_atoms()) a->*p *= s;
}

constexpr double TINY = 1e-8;  // squared norms at or below this are left alone
}  // namespace

void dgeom_ortho(int numatm, float* a, float* b, float* c) {
    using M = float orvaATOM::*;
    const M d1 = &orvaATOM::dx, d2 = &orvaATOM::dy, d3 = &orvaATOM::dz;
    BE_NICE();
    const double n11 = sum_dd(d1, d1), n22 = sum_dd(d2, d2), n33 = sum_dd(d3, d3);
    const double n12 = sum_dd(d1, d2), n13 = sum_dd(d1, d3);
    *a = static_cast<float>(std::sqrt(n11));
    // Gram-Schmidt: the part of D2 and D3 along D1 is (D1.Dk / |D1|^2) D1.
    if (n11 > TINY) {
        if (n22 > TINY) subtract(d2, d1, static_cast<float>(n12 / n11));
        if (n33 > TINY) subtract(d3, d1, static_cast<float>(n13 / n11));
        scale(d1, static_cast<float>(1.0 / std::sqrt(n11)));
    }
    BE_NICE();
    const double m22 = sum_dd(d2, d2), m33 = sum_dd(d3, d3), m23 = sum_dd(d2, d3);
    *b = static_cast<float>(std::sqrt(m22));
    if (m22 > TINY) {
        if (m33 > TINY) subtract(d3, d2, static_cast<float>(m23 / m22));
        scale(d2, static_cast<float>(1.0 / std::sqrt(m22)));
    }
    BE_NICE();
    const double l33 = sum_dd(d3, d3);
    *c = static_cast<float>(std::sqrt(l33));
    if (l33 > TINY) scale(d3, static_cast<float>(1.0 / std::sqrt(l33)));
}

void dgeom_update(int numatm) {
    // Normal equations of X = A (u v w) + t over the inactive atoms; the
    // unknowns a11 a12 a13 a21 a22 a23 a31 a32 a33 t1 t2 t3.
    float M[12 * 12] = {};
    float r[12] = {};
    int m = 0;
    double suu = 0, suv = 0, suw = 0, svv = 0, svw = 0, sww = 0, su = 0, sv = 0, sw = 0;
    double rhs[12] = {};
    for (orvaATOM* a : all_atoms()) {
        if (a->active) continue;
        m++;
        const double u = a->dx, v = a->dy, w = a->dz;
        suu += u * u, suv += u * v, suw += u * w, svv += v * v, svw += v * w, sww += w * w;
        su += u, sv += v, sw += w;
        const double X[3] = {a->x, a->y, a->z};
        for (int k = 0; k < 3; k++) {
            rhs[3 * k] += u * X[k];
            rhs[3 * k + 1] += v * X[k];
            rhs[3 * k + 2] += w * X[k];
            rhs[9 + k] += X[k];
        }
    }
    BE_NICE();
    float A[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float t[3] = {0, 0, 0};
    if (m > 3) {
        const double S[3][3] = {{suu, suv, suw}, {suv, svv, svw}, {suw, svw, sww}};
        const double s1[3] = {su, sv, sw};
        for (int k = 0; k < 3; k++) {
            for (int i = 0; i < 3; i++) {
                for (int j = 0; j < 3; j++) M[(3 * k + i) * 12 + 3 * k + j] = static_cast<float>(S[i][j]);
                M[(3 * k + i) * 12 + 9 + k] = static_cast<float>(s1[i]);
                M[(9 + k) * 12 + 3 * k + i] = static_cast<float>(s1[i]);
            }
            M[(9 + k) * 12 + 9 + k] = static_cast<float>(m);
        }
        for (int k = 0; k < 12; k++) r[k] = static_cast<float>(rhs[k]);
        bool good = mom_solve(M, r, 12, 12) == 0;
        for (int k = 0; k < 12 && good; k++) good = std::isfinite(r[k]);
        // A singular fit (the inactive atoms on one plane, say) keeps the
        // identity map rather than a partly reduced one.
        if (good) {
            for (int k = 0; k < 3; k++) {
                for (int j = 0; j < 3; j++) A[k][j] = r[3 * k + j];
                t[k] = r[9 + k];
            }
        }
    }
    BE_NICE();
    double error = 0.0;
    for (orvaATOM* a : all_atoms()) {
        float p[3];
        for (int k = 0; k < 3; k++) p[k] = A[k][0] * a->dx + A[k][1] * a->dy + A[k][2] * a->dz + t[k];
        if (a->active) {
            a->x = p[0];
            a->y = p[1];
            a->z = p[2];
        } else {
            const double ex = a->x - p[0], ey = a->y - p[1], ez = a->z - p[2];
            error += ex * ex + ey * ey + ez * ez;
        }
    }
    if (m >= 1) ORVAprintf(" superposition error %f\n", error / m);
}

void dgeom(int echo, FILE* op, energy_routine* vfs, int nfs, int niter, int origin, double eigshift) {
    float shift = static_cast<float>(eigshift);
    if (shift < 1e-8f) shift = 1.0f;
    if (all_atoms().empty()) return;
    orvaATOM* o = a_m_serial(origin);
    if (!o) o = all_atoms().head;
    int numatm = 0;
    for (orvaATOM* a : all_atoms()) {
        a->vx = 0.0f;
        numatm++;
    }
    bool noel = false;
    for (int k = 0; k < nfs; k++) noel = noel || vfs[k] == v_noel;
    BE_NICE();
    term_targets(o, noel, false);
    BE_NICE();
    // Squared distances from the origin: the term target, else the
    // measured value, at least 5 A squared.
    for (orvaATOM* a : all_atoms()) {
        const float ex = a->x - o->x, ey = a->y - o->y, ez = a->z - o->z;
        a->gz = ex * ex + ey * ey + ez * ez;
        if (a->vx > 0.0f)
            a->gz = a->vx;
        else if (a->gz < 25.0f)
            a->gz = 25.0f;
        rand3(&a->dx, &a->dy, &a->dz);
    }
    o->dx = o->dy = o->dz = 0.0f;
    o->fx = o->fy = o->fz = 0.0f;

    float a = 0.0f, b = 0.0f, c = 0.0f;
    for (int iter = 0; iter < niter; iter++) {
        BE_NICE();
        if (echo) ORVAfprintf(op, " iter %d starting ", iter);
        a_f_zero();
        dgeom_ortho(numatm, &a, &b, &c);
        if (echo) ORVAfprintf(op, "  eigenvalues are %f %f %f\n", a - shift, b - shift, c - shift);
        std::fflush(stdout);
        if (a - shift > shift) shift = a - shift;
        if (b - shift > shift) shift = b - shift;
        if (c - shift > shift) shift = c - shift;
        o->fx = o->fy = o->fz = 0.0f;
        // f = (G + shift I) d, one row of G at a time.
        for (orvaATOM* row : all_atoms()) {
            if (row == o) continue;
            BE_NICE();
            const float px = row->x - o->x, py = row->y - o->y, pz = row->z - o->z;
            for (orvaATOM* e : all_atoms()) {
                e->vx = 9.0f;
                e->vz = (e->x - o->x) * px + (e->y - o->y) * py + (e->z - o->z) * pz;
                const float ex = e->x - row->x, ey = e->y - row->y, ez = e->z - row->z;
                if (ex * ex + ey * ey + ez * ez > 25.0f) e->vx = e->gz + row->gz - 2.0f * e->vz;
            }
            row->vx = 0.0f;
            term_targets(row, noel, true);
            for (orvaATOM* e : all_atoms())
                e->gx = (!row->active && !e->active) ? e->vz : (e->gz + row->gz - e->vx) * 0.5f;
            BE_NICE();
            o->gx = 0.0f;
            float fx = 0.0f, fy = 0.0f, fz = 0.0f;
            for (orvaATOM* e : all_atoms()) {
                fx += e->gx * e->dx;
                fy += e->gx * e->dy;
                fz += e->gx * e->dz;
            }
            row->fx = fx + shift * row->dx;
            row->fy = fy + shift * row->dy;
            row->fz = fz + shift * row->dz;
        }
        a_ftodx(1.0, 0.0);
    }

    dgeom_ortho(numatm, &a, &b, &c);
    if (echo) ORVAfprintf(op, "  eigenvalues are %f %f %f\n", a - shift, b - shift, c - shift);
    BE_NICE();
    // An eigenvalue at or below the shift gives no real scale: that axis collapses.
    const auto root = [](float e) { return e > 0.0f ? std::sqrt(e) : 0.0f; };
    const float sa = root(a - shift), sb = root(b - shift), sc = root(c - shift);
    for (orvaATOM* e : all_atoms()) {
        e->dx *= sa;
        e->dy *= sb;
        e->dz *= sc;
    }
    dgeom_update(numatm);
}
