// Pieces shared by the readers of a Taylor-scheme expansion (the Debye,
// screened-charge and four-dimensional terms): the near partners of an atom
// as positions in list order.
#pragma once
#include "terms/nonbon_pair.h"

struct close_partners {
    atom_lookup lookup;
    int index[NCLOSE];
    // The partners of atom a found in the store, in list order of its close
    // list; their count.
    int read(const orvaATOM* a) {
        int m = 0;
        for (int k = 0; k < NCLOSE && a->close[k]; k++) {
            const int j = lookup.find(a->close[k]);
            if (j >= 0) index[m++] = j;
        }
        return m;
    }
};

// The threshold of the move test: mxdq squared, or mxdq itself when it is not
// positive (so that any displacement rebuilds).
inline float taylor_threshold(float mxdq) { return mxdq > 0.0f ? mxdq * mxdq : mxdq; }
