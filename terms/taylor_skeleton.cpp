#include "terms/taylor_skeleton.h"

namespace {
// The close lists of the last rebuild of any Taylor-style term, as positions
// in list order: atoms + 1 offsets into close_index.
work_array<int> close_first;
work_array<int> close_index;
int close_atoms = 0;
}  // namespace

void taylor_close_keep(work_array<int>& first, work_array<int>& index, int atoms) {
    close_first.take(first);
    close_index.take(index);
    close_atoms = atoms;
}

void taylor_close_reset() {
    close_first.release();
    close_index.release();
    close_atoms = 0;
}

bool close_reader::read(int i, const int*& partners, int& count) {
    const orvaATOM* a = at.atom[i];
    int m = 0;
    while (m < NCLOSE && a->close[m]) m++;
    count = m;
    if (close_atoms == at.n) {
        const int* c = close_index.data + close_first[i];
        bool same = close_first[i + 1] - close_first[i] == m;
        for (int k = 0; same && k < m; k++) same = at.atom[c[k]] == a->close[k];
        if (same) {
            partners = c;
            return true;
        }
    }
    if (!lookup_made) {
        if (!lookup.make(at)) return false;
        lookup_made = true;
    }
    if (!found.resize(NCLOSE)) return false;
    int kept = 0;
    for (int k = 0; k < m; k++) {
        const int j = lookup.find(a->close[k]);
        if (j >= 0) found[kept++] = j;
    }
    partners = found.data;
    count = kept;
    return true;
}
