// Threads of the engine's loops (OpenMP; every hardware thread unless
// OMP_NUM_THREADS limits them), and the one table of the sizes below which a
// loop takes fewer threads.
//
// A loop's results never depend on how many threads it takes (see
// terms/force_sum.h for how the non-bonded terms make sure of that), so the
// table only weighs speed: a thread costs a few microseconds to start and to
// wait for, and a small model whose loop takes microseconds must not be
// slower with many threads than with one.
#pragma once
#include <algorithm>

#ifdef _OPENMP
#include <omp.h>
#endif

// The kinds of loop that take threads.
enum class thread_job : int {
    cutoff_pairs,    // the cutoff list's pair kernels, per listed pair
    cutoff_list,     // the cutoff list's build, per atom
    taylor_atoms,    // the Taylor family's rebuilds (the cell multipole's too) and walks, per atom
    pair_walk,       // all-pairs walks (periodic box, hard shell, analysis), per atom
    bonded_records,  // a bonded family's threaded passes, per record
    atom_loop,       // the integrators' loops over atoms, per atom
};

// The work each thread must have at least, and why.
struct thread_job_size {
    thread_job job;
    long per_thread;  // a thread per this much work; less than twice this stays on one thread
    const char* why;
};

inline constexpr thread_job_size THREAD_JOB_SIZES[] = {
    // A listed pair costs about a nanosecond: 40,000 of them are tens of
    // microseconds, well above the cost of starting and joining a thread.
    {thread_job::cutoff_pairs, 40000, "listed pairs"},
    // The build sorts, searches and copies about a microsecond an atom.
    {thread_job::cutoff_list, 1500, "atoms of a list build"},
    // A rebuild meets every pair of atoms: 64 atoms a thread already hold
    // thousands of pairs each.
    {thread_job::taylor_atoms, 64, "atoms of a Taylor rebuild"},
    // An all-pairs walk over n atoms holds n^2/2 pairs.
    {thread_job::pair_walk, 256, "atoms of an all-pairs walk"},
    // A bonded record costs tens of nanoseconds.
    {thread_job::bonded_records, 1000, "bonded records"},
    // An integrator's loop costs a few nanoseconds an atom.
    {thread_job::atom_loop, 4000, "atoms of an integrator loop"},
};

// Every thread the loops may take.
inline int thread_limit() {
#ifdef _OPENMP
    return omp_get_max_threads();
#else
    return 1;
#endif
}

// The threads for `amount` units of `job`: one per per_thread units, at most
// thread_limit(), at least 1.
inline int threads_for(thread_job job, long amount) {
    long per = 1;
    for (const thread_job_size& s : THREAD_JOB_SIZES)
        if (s.job == job) per = s.per_thread;
    const long t = std::min<long>(thread_limit(), amount / per);
    return t < 2 ? 1 : static_cast<int>(t);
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
