#include "terms/taylor_skeleton.h"

#include <algorithm>

namespace {
// The close lists of the last rebuild, as positions in list order: atoms + 1
// offsets into index. The reverse lists (who holds each atom in its list)
// are made from them when the force walk first needs them.
struct close_store {
    work_array<int> first;
    work_array<int> index;
    int atoms = 0;
    work_array<int> holder_first;
    work_array<int> holder_index;
    bool holders_made = false;
};

close_store& closes() {
    static close_store store;
    return store;
}
}  // namespace

close_list close_partners(int i) {
    close_store& cs = closes();
    if (i < 0 || i >= cs.atoms) return {nullptr, 0};
    return {cs.index.data + cs.first[i], cs.first[i + 1] - cs.first[i]};
}

void close_lists_take(work_array<int>& first, work_array<int>& index, int atoms) {
    close_store& cs = closes();
    cs.first.take(first);
    cs.index.take(index);
    cs.index.shrink();
    cs.atoms = atoms;
    cs.holder_first.release();
    cs.holder_index.release();
    cs.holders_made = false;
}

bool close_list_set(int i, const int* partners, int count) {
    close_store& cs = closes();
    const int atoms = std::max(cs.atoms, i + 1);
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
    close_store& cs = closes();
    if (!cs.holders_made) {
        const std::size_t n = static_cast<std::size_t>(cs.atoms);
        if (!cs.holder_first.resize(n + 1) || !cs.holder_index.resize(cs.index.size + 1)) return false;
        for (std::size_t k = 0; k <= n; k++) cs.holder_first[k] = 0;
        for (std::size_t k = 0; k < cs.index.size; k++) cs.holder_first[cs.index[k] + 1]++;
        for (std::size_t k = 0; k < n; k++) cs.holder_first[k + 1] += cs.holder_first[k];
        work_array<int> fill;
        if (!fill.resize(n + 1)) return false;
        for (std::size_t k = 0; k < n; k++) fill[k] = cs.holder_first[k];
        for (int i = 0; i < cs.atoms; i++)
            for (int k = cs.first[i]; k < cs.first[i + 1]; k++) cs.holder_index[fill[cs.index[k]]++] = i;
        cs.holders_made = true;
    }
    first = cs.holder_first.data;
    index = cs.holder_index.data;
    atoms = cs.atoms;
    return true;
}
