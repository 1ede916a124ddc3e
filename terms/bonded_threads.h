// Threads for the long record lists of the bonded families, with the bits of
// the one-thread walk. The forces go in two passes: each record's parts (the
// force it adds to each of its atoms) into a buffer, then each atom adds the
// parts of the records that touch it in list order, the order of the walk.
// The energies go into one value per record, summed afterwards in list order.
// Short lists, and runs on one thread, keep the walk itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/atoms.h"
#include "host/threads.h"
#include "terms/term_common.h"

// Lists short enough stay on the walk (host/threads.h holds the sizes).
inline int threads_for_records(std::size_t n) {
    return threads_for(thread_job::bonded_records, static_cast<long>(n));
}

// What the threaded passes keep for one family whose records have N atoms.
// Built again whenever the family's change count differs from the one it was
// built for.
template <class R, int N>
struct record_threads {
    std::uint64_t built_for = 0;       // the change count of the build; 0: never built
    std::vector<R*> list;              // the records in list order
    std::vector<orvaATOM*> atoms;      // every atom a record names, in order of first use
    std::vector<std::uint32_t> start;  // atom i's entries: part[start[i]] .. part[start[i + 1] - 1]
    std::vector<std::uint32_t> part;   // record * N + slot, in list order for each atom
    std::vector<tvec> force;           // the parts of the last force pass
    std::vector<unsigned char> used;   // the record added forces (or energy) in the last pass
    std::vector<float> energy;         // the record's energy in the last energy pass
};

// Makes t follow the list starting at first, whose change count is changes
// (never 0). slot(r, s) is the record's atom that the walk adds its s-th force
// part to. True when the list is long enough for threads and there are
// threads to use; false: walk the list.
template <class R, int N, class S>
bool use_record_threads(record_threads<R, N>& t, R* first, std::size_t count, std::uint64_t changes, S slot) {
    if (threads_for_records(count) < 2) return false;
    if (t.built_for == changes) return true;
    t.list.clear();
    for_each_record(first, [&](R& r) { t.list.push_back(&r); });
    const std::size_t n = t.list.size();
    // Each atom's place in t.atoms, by the atom's index in the record table.
    std::vector<std::uint32_t> place(atom_records.size(), UINT32_MAX);
    std::vector<std::uint32_t> owner(n * N);
    t.atoms.clear();
    for (std::size_t k = 0; k < n; k++)
        for (int s = 0; s < N; s++) {
            orvaATOM* a = slot(*t.list[k], s);
            std::uint32_t& at = place[static_cast<std::size_t>(a->index)];
            if (at == UINT32_MAX) {
                at = static_cast<std::uint32_t>(t.atoms.size());
                t.atoms.push_back(a);
            }
            owner[k * N + static_cast<std::size_t>(s)] = at;
        }
    // A counting sort by atom: each atom's entries keep the list order.
    t.start.assign(t.atoms.size() + 1, 0);
    for (const std::uint32_t i : owner) t.start[i + 1]++;
    for (std::size_t i = 0; i < t.atoms.size(); i++) t.start[i + 1] += t.start[i];
    std::vector<std::uint32_t> fill(t.start.begin(), t.start.end() - 1);
    t.part.resize(n * N);
    for (std::size_t p = 0; p < owner.size(); p++) t.part[fill[owner[p]]++] = static_cast<std::uint32_t>(p);
    t.force.resize(n * N);
    t.used.resize(n);
    t.energy.resize(n);
    t.built_for = changes;
    return true;
}

// parts(r, p) fills the record's N parts p[0..N-1] and returns true, or
// returns false when the record adds nothing; a part goes to its atom when
// the atom is active.
template <class R, int N, class P>
void add_record_forces(record_threads<R, N>& t, P parts) {
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(t.list.size());
    const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(t.atoms.size());
#pragma omp parallel num_threads(threads_for_records(t.list.size()))
    {
#pragma omp for schedule(static)
        for (std::ptrdiff_t k = 0; k < n; k++) {
            const std::size_t j = static_cast<std::size_t>(k);
            t.used[j] = parts(*t.list[j], &t.force[j * N]) ? 1 : 0;
        }
#pragma omp for schedule(static)
        for (std::ptrdiff_t i = 0; i < m; i++) {
            orvaATOM* a = t.atoms[static_cast<std::size_t>(i)];
            if (!a->active) continue;
            for (std::uint32_t e = t.start[static_cast<std::size_t>(i)];
                 e < t.start[static_cast<std::size_t>(i) + 1]; e++) {
                const std::uint32_t p = t.part[e];
                if (t.used[p / N]) add_force(a, t.force[p]);
            }
        }
    }
}

// energy(r, e) sets the record's energy e and returns true, or returns false
// when the record counts nothing; the values are added to *V in list order.
template <class R, int N, class E>
void sum_record_energies(record_threads<R, N>& t, float* V, E energy) {
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(t.list.size());
#pragma omp parallel for num_threads(threads_for_records(t.list.size())) schedule(static)
    for (std::ptrdiff_t k = 0; k < n; k++) {
        const std::size_t j = static_cast<std::size_t>(k);
        t.used[j] = energy(*t.list[j], t.energy[j]) ? 1 : 0;
    }
    for (std::size_t j = 0; j < t.list.size(); j++)
        if (t.used[j]) *V += t.energy[j];
}
