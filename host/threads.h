// Threads of the engine's loops (OpenMP; every hardware thread unless
// OMP_NUM_THREADS limits them), and the one table of the sizes below which a
// loop stays on one thread.
//
// A loop's results never depend on how many threads it takes (see
// terms/force_sum.h for how the non-bonded terms make sure of that), so the
// table only weighs speed: a loop whose work takes a few microseconds must
// not be slower with many threads than with one. A loop that is worth
// threads takes them all: the OpenMP run time ends threads when a loop takes
// fewer than the last and starts them again for the next that takes more,
// which costs more than a thread with little work does.
#pragma once
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

// The kinds of loop that take threads.
enum class thread_job : int {
    cutoff_pairs,    // the cutoff list's pair kernels, per listed pair
    cutoff_list,     // the cutoff list's build, per atom
    taylor_atoms,    // the Taylor family's rebuilds (the cell multipole's too) and walks, per atom
    pair_walk,       // all-pairs walks (periodic box, hard shell, analysis), per atom
    periodic_cells,  // the periodic box term's walk of its cell grid, per atom
    periodic_setup,  // the periodic box term's reading, sorting and gridding of the atoms, per atom
    hard_rows,       // the hard-shell term's rows (an atom and its neighbours within 4 A), per atom
    analysis_pairs,  // the per-atom analysis, per pair of an analysed atom with another
    bonded_records,  // a bonded family's threaded passes, per record
    atom_loop,       // the integrators' loops over atoms, per atom
};

// The least work a loop must have to take threads, and why.
struct thread_job_size {
    thread_job job;
    long least;  // less work than this stays on one thread
    const char* why;
};

inline constexpr thread_job_size THREAD_JOB_SIZES[] = {
    // A listed pair costs about a nanosecond: 80,000 of them are tens of
    // microseconds, well above the cost of waking and joining the threads.
    {thread_job::cutoff_pairs, 80000, "listed pairs"},
    // The build sorts, searches and copies about a microsecond an atom.
    {thread_job::cutoff_list, 3000, "atoms of a list build"},
    // A rebuild meets every pair of atoms: 64 atoms a thread already hold
    // thousands of pairs each.
    {thread_job::taylor_atoms, 128, "atoms of a Taylor rebuild"},
    // An all-pairs walk over n atoms holds n^2/2 pairs.
    {thread_job::pair_walk, 512, "atoms of an all-pairs walk"},
    // An atom of the periodic box term's grid meets a few hundred pairs, a
    // fraction of a microsecond in all; the call builds its grid too.
    {thread_job::periodic_cells, 256, "atoms of the periodic box term's grid"},
    // Each of the term's passes over the atoms before the pairs costs a few
    // nanoseconds an atom.
    {thread_job::periodic_setup, 8000, "atoms of the periodic box term's grid build"},
    // A hard-shell row sorts and tests a few dozen neighbours: about a
    // microsecond.
    {thread_job::hard_rows, 1024, "rows of the hard shell"},
    // An analysed pair costs a few nanoseconds.
    {thread_job::analysis_pairs, 80000, "pairs of the per-atom analysis"},
    // A bonded record costs tens of nanoseconds; the threaded passes first
    // sort the records' parts by atom, which pays off on long lists only.
    {thread_job::bonded_records, 8000, "bonded records"},
    // An integrator's loop costs a few nanoseconds an atom.
    {thread_job::atom_loop, 8000, "atoms of an integrator loop"},
};

// Every thread the loops may take.
inline int thread_limit() {
#ifdef _OPENMP
    return omp_get_max_threads();
#else
    return 1;
#endif
}

// Sets how many threads the loops may take from now on.
inline void set_thread_limit(int n) {
#ifdef _OPENMP
    omp_set_num_threads(n);
#else
    (void)n;
#endif
}

// The threads for `amount` units of `job`: one below `least`, else all.
inline int threads_for(thread_job job, long amount) {
    for (const thread_job_size& s : THREAD_JOB_SIZES)
        if (s.job == job) return amount < s.least ? 1 : thread_limit();
    return 1;
}

// Inside a parallel region: this thread's number and the region's threads.
inline int thread_index() {
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;
#endif
}
inline int thread_team() {
#ifdef _OPENMP
    return omp_get_num_threads();
#else
    return 1;
#endif
}

// Chunks of a loop in one run of consecutive chunks a thread, which its
// thread takes from the front; a thread whose run is done takes chunks from
// the front of the others' runs. A thread's chunks so lie together (and the
// memory they touch with them), and no thread waits while there is work.
// The results must not depend on which thread takes a chunk.
class chunk_runs {
public:
    // Runs of chunks: run r is [bounds[r], bounds[r + 1]). Before the
    // parallel region.
    void start(const std::vector<int>& bounds) {
        runs_ = static_cast<int>(bounds.size()) - 1;
        if (runs_ > room_) {
            next_.reset(new std::atomic<int>[static_cast<std::size_t>(runs_)]);
            room_ = runs_;
        }
        end_.assign(bounds.begin() + 1, bounds.end());
        for (int r = 0; r < runs_; r++)
            next_[r].store(bounds[static_cast<std::size_t>(r)], std::memory_order_relaxed);
    }
    // Calls f(chunk) for the chunks thread t takes: its own run, then the
    // others', each from the run after its own on.
    template <class F>
    void take(int t, F f) {
        for (int k = 0; k < runs_; k++) {
            const int r = (t + k) % runs_;
            for (int c = next_[r].fetch_add(1, std::memory_order_relaxed); c < end_[static_cast<std::size_t>(r)];
                 c = next_[r].fetch_add(1, std::memory_order_relaxed))
                f(c);
        }
    }

private:
    std::unique_ptr<std::atomic<int>[]> next_;
    std::vector<int> end_;
    int runs_ = 0, room_ = 0;
};
