#include "methods/analyze.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/atoms.h"
#include "host/host.h"

void analyze(energy_routine* vfs, int nfs, int ilow, int ihigh, FILE* op) {
    if (ihigh < ilow) ihigh = ilow;
    float v = 0.0f;
    for (int k = 0; k < nfs; k++) {
        const term_routines* t = find_term_by_energy(vfs[k]);
        if (!t || !t->a) continue;  // a term without analysis is left out of the total
        float vt = 0.0f;
        t->a(&vt, 0.0, ilow, ihigh, op);
        ORVAfprintf(op, t->label, vt);
        v += vt;
    }
    ORVAfprintf(op, " %f total potential energy\n", v);
}

void dipole(FILE* op, int first, int last) {
    if (last < first) std::swap(first, last);
    // The atoms of the range in serial order (the order of the sums), found in
    // one pass over the atoms however wide the range.
    std::vector<const orvaATOM*> in_range;
    for (orvaATOM* a : all_atoms())
        if (a->serial >= first && a->serial <= last) in_range.push_back(a);
    std::sort(in_range.begin(), in_range.end(),
              [](const orvaATOM* a, const orvaATOM* b) { return a->serial < b->serial; });

    int n = 0;
    float q = 0.0f, mx = 0.0f, my = 0.0f, mz = 0.0f;
    for (const orvaATOM* a : in_range) {
        n++;
        q += a->q;
        mx += a->q * a->x;
        my += a->q * a->y;
        mz += a->q * a->z;
    }
    if (n == 0) {
        ORVAfprintf(op, "Dipole warning, no atoms in %d %d\n", first, last);
        return;
    }
    if (std::fabs(q) > 1e-5f) {
        ORVAfprintf(op, "Dipole warning,%d %d sum charge is not zero %f\n", first, last, q);
        ORVAfprintf(op, "Dipole %d %d center of charge is %f %f %f\n", first, last, mx / n, my / n, mz / n);
        return;
    }
    const float m = std::sqrt(mx * mx + my * my + mz * mz);
    ORVAfprintf(op, "Dipole %d %d moment %f vector %f %f %f\n", first, last, m, mx, my, mz);
}
