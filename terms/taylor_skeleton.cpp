#include "terms/taylor_skeleton.h"

#include <algorithm>

namespace {
// The close lists of the last rebuild, as positions in list order: atoms + 1
// offsets into close_index. The reverse lists (who holds each atom in its
// list) are made from them when the force walk first needs them.
work_array<int> close_first;
work_array<int> close_index;
int close_atoms = 0;
work_array<int> holder_first;
work_array<int> holder_index;
bool holders_made = false;
}  // namespace

close_list close_partners(int i) {
    if (i < 0 || i >= close_atoms) return {nullptr, 0};
    return {close_index.data + close_first[i], close_first[i + 1] - close_first[i]};
}

void close_lists_take(work_array<int>& first, work_array<int>& index, int atoms) {
    close_first.take(first);
    close_index.take(index);
    close_index.shrink();
    close_atoms = atoms;
    holder_first.release();
    holder_index.release();
    holders_made = false;
}

bool close_list_set(int i, const int* partners, int count) {
    const int atoms = std::max(close_atoms, i + 1);
    work_array<int> first, index;
    if (!first.resize(static_cast<std::size_t>(atoms) + 1)) return false;
    for (int k = 0; k < atoms; k++) {
        first[k] = static_cast<int>(index.size);
        const close_list c = k == i ? close_list{partners, count} : close_partners(k);
        for (int p = 0; p < c.count; p++)
            if (!index.push(c.partners[p])) return false;
    }
    first[atoms] = static_cast<int>(index.size);
    close_lists_take(first, index, atoms);
    return true;
}

void taylor_close_reset() {
    work_array<int> first, index;
    close_lists_take(first, index, 0);
}

bool close_holders(const int*& first, const int*& index, int& atoms) {
    if (!holders_made) {
        const std::size_t n = static_cast<std::size_t>(close_atoms);
        if (!holder_first.resize(n + 1) || !holder_index.resize(close_index.size + 1)) return false;
        for (std::size_t k = 0; k <= n; k++) holder_first[k] = 0;
        for (std::size_t k = 0; k < close_index.size; k++) holder_first[close_index[k] + 1]++;
        for (std::size_t k = 0; k < n; k++) holder_first[k + 1] += holder_first[k];
        work_array<int> fill;
        if (!fill.resize(n + 1)) return false;
        for (std::size_t k = 0; k < n; k++) fill[k] = holder_first[k];
        for (int i = 0; i < close_atoms; i++)
            for (int k = close_first[i]; k < close_first[i + 1]; k++) holder_index[fill[close_index[k]]++] = i;
        holders_made = true;
    }
    first = holder_first.data;
    index = holder_index.data;
    atoms = close_atoms;
    return true;
}
