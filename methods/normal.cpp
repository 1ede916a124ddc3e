// Finite-difference normal modes. Coordinate 3k + c is component c of atom k
// in list order. W(i, j) = -(f_j(+h) - f_j(-h)) / (4 h), h = 0.0001 A, is half
// the Hessian; after symmetrising, W(i, i) = -sum of the row's other
// elements (translations cost nothing) and each element is divided by
// sqrt(m_a m_b). A printed eigenvalue lambda (kcal/mol/A^2/(g/mol)) gives the
// wavenumber sqrt(2 lambda 4.184e26) / (2 pi c), c = 2.997924e10 cm/s.
#include "methods/normal.h"

#include <cmath>

#include "core/atoms.h"
#include "host/host.h"
#include "methods/method_common.h"

namespace {
constexpr double fd_step = 0.0001;  // A

// The force routines of the table with the trial step lambda.
void all_forces(force_routine* forces, int nfs, double lambda) {
    a_f_zero();
    for (int k = 0; k < nfs; k++) forces[k](lambda);
}

// Component c (x, y, z) of an atom's direction d.
float& d_component(orvaATOM* a, int c) { return c == 0 ? a->dx : c == 1 ? a->dy : a->dz; }

double wavenumber(float w) { return std::sqrt(w * 4.184e26 * 2.0) / 2.997924e10 / 6.2831853; }
}  // namespace

int jacobi(float* am, float* em, int n, int maxit, double toler) {
    work_array<float> s1, s2;
    if (!(s1.resize(static_cast<size_t>(n)) && s2.resize(static_cast<size_t>(n)))) return 1;
    // The largest |am(i, j)|, j > i, of each row and its first column, so
    // that a rotation, which changes two rows and two columns, costs O(n)
    // instead of a scan of the whole triangle. The pick (the first largest in
    // row order) is the same as that of the full scan.
    work_array<float> rowmax;
    work_array<int> rowarg;
    if (!(rowmax.resize(static_cast<size_t>(n)) && rowarg.resize(static_cast<size_t>(n)))) return 1;
    auto A = [am, n](int r, int c) -> float& { return am[static_cast<size_t>(r) * n + c]; };
    auto rescan = [&](int k) {
        float m = -1.0f;
        int arg = k + 1;
        for (int j = k + 1; j < n; j++) {
            const float v = std::fabs(A(k, j));
            if (v > m) {
                m = v;
                arg = j;
            }
        }
        rowmax[k] = m;
        rowarg[k] = arg;
    };
    auto changed = [&](int k, int c) {  // element (k, c), c > k, has a new value
        const float v = std::fabs(A(k, c));
        if (rowarg[k] == c) {
            if (v > rowmax[k])
                rowmax[k] = v;
            else if (v < rowmax[k])
                rescan(k);
        } else if (v > rowmax[k] || (v == rowmax[k] && c < rowarg[k])) {
            rowmax[k] = v;
            rowarg[k] = c;
        }
    };

    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) em[static_cast<size_t>(i) * n + j] = i == j ? 1.0f : 0.0f;
    for (int k = 0; k < n - 1; k++) rescan(k);

    for (int it = 0; it < maxit; it++) {
        BE_NICE();
        float emax = -1.0f;
        int imax = 0, jmax = 1;
        for (int k = 0; k < n - 1; k++)
            if (rowmax[k] > emax) {
                emax = rowmax[k];
                imax = k;
                jmax = rowarg[k];
            }
        if (n < 2 || emax < toler) return 0;

        const float a = A(imax, imax), b = A(jmax, jmax), e = A(imax, jmax);
        float r = (a - b) * (a - b) + 4.0f * e * e;
        if (!(r > 0.0f)) return 1;
        r = std::sqrt(r);
        float ca, sa;
        if (a > b) {
            ca = std::sqrt(((a - b) / r + 1.0f) * 0.5f);
            if (e < 0.0f) ca = -ca;
            sa = (e / r) / ca;
        } else {
            sa = std::sqrt((1.0f - (a - b) / r) * 0.5f);
            ca = (e / r) / sa;
        }

        for (int k = 0; k < n; k++) {  // columns imax and jmax
            s1[k] = A(k, imax);
            s2[k] = A(k, jmax);
        }
        for (int k = 0; k < n; k++) {
            A(k, imax) = s2[k] * sa + s1[k] * ca;
            A(k, jmax) = ca * s2[k] - sa * s1[k];
        }
        for (int k = 0; k < n; k++) {  // rows imax and jmax
            s1[k] = A(imax, k);
            s2[k] = A(jmax, k);
        }
        for (int k = 0; k < n; k++) {
            A(imax, k) = s2[k] * sa + s1[k] * ca;
            A(jmax, k) = ca * s2[k] - sa * s1[k];
        }
        for (int k = 0; k < n; k++) {  // the eigenvectors
            float* row = em + static_cast<size_t>(k) * n;
            const float ei = row[imax], ej = row[jmax];
            row[imax] = ej * sa + ei * ca;
            row[jmax] = ca * ej - sa * ei;
        }

        rescan(imax);
        if (jmax < n - 1) rescan(jmax);
        for (int k = 0; k < n - 1; k++) {
            if (k == imax || k == jmax) continue;
            if (imax > k) changed(k, imax);
            if (jmax > k) changed(k, jmax);
        }
    }
    return 0;
}

void FDnormal(force_routine* forces, int nfs, int echo, FILE* op, int normal) {
    const int N = a_number();
    if (nfs < 1 || N < 2) return;
    const int n = 3 * N;
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    work_array<float> norm, vect;
    work_array<orvaATOM*> atms;
    if (!(norm.resize(nn) && vect.resize(nn) && atms.resize(static_cast<size_t>(N)))) {
        aaerror("cannot allocate memory in FDnormal");
        return;
    }
    int k = 0;
    for (orvaATOM* a : all_atoms()) atms[k++] = a;
    for (k = 0; k < N; k++)
        if (!(atms[k]->mass > 0.0f)) {
            // the mass weighting 1/sqrt(m_a m_b) needs positive masses
            aaerror(" FDnormal needs a positive mass for every atom ");
            return;
        }
    auto W = [&norm, n](int r, int c) -> float& { return norm[static_cast<size_t>(r) * n + c]; };

    a_d_zero();
    for (int row = 0; row < n; row++) {
        orvaATOM* ai = atms[row / 3];
        float& d = d_component(ai, row % 3);
        BE_NICE();
        d = 1.0f;
        all_forces(forces, nfs, fd_step);
        a_ftogx(1.0, 0.0);
        all_forces(forces, nfs, -fd_step);
        a_ftogx(-1.0, 1.0);
        for (k = 0; k < N; k++) {
            W(row, 3 * k) = static_cast<float>(atms[k]->gx * -0.5 * 1.0 / 0.0002);
            W(row, 3 * k + 1) = static_cast<float>(atms[k]->gy * -0.5 * 1.0 / 0.0002);
            W(row, 3 * k + 2) = static_cast<float>(atms[k]->gz * -0.5 * 1.0 / 0.0002);
        }
        d = 0.0f;
    }

    for (int i = 0; i < n; i++)
        for (int j = i; j < n; j++) W(i, j) = W(j, i) = (W(i, j) + W(j, i)) * 0.5f;
    for (int i = 0; i < n; i++) {
        float s = 0.0f;
        for (int j = 0; j < n; j++)
            if (j != i) s += W(i, j);
        W(i, i) = -s;
    }
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            W(i, j) = static_cast<float>(W(i, j) * (1.0 / std::sqrt(atms[i / 3]->mass * atms[j / 3]->mass)));

    if (jacobi(norm.data, vect.data, n, N * N * 100, 1e-10) != 0)
        aaerror(" Jacobi in FDnormal returns an error ");

    if (!echo) return;
    ORVAfprintf(op, "The %d  Eigenvalues\n", n);
    for (int i = 0; i < n; i++) {
        ORVAfprintf(op, "%f kcal/A^2g", W(i, i));
        if (W(i, i) <= 0.0f)
            ORVAfprintf(op, " ***\n");
        else
            ORVAfprintf(op, " %f cm-1\n", wavenumber(W(i, i)));
    }
    if (!normal) return;
    ORVAfprintf(op, "The Eigenvectors \n");
    for (int i = 0; i < n; i++) {
        if (W(i, i) <= 0.0f)
            ORVAfprintf(op, " ***** cm-1\n");
        else
            ORVAfprintf(op, " %f cm-1\n", wavenumber(W(i, i)));
        for (int j = 0; j < n; j++) ORVAfprintf(op, "%f ", vect[static_cast<size_t>(j) * n + i]);
        ORVAfprintf(op, "\n");
    }
}
