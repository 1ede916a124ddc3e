// Where the threads of the engine's loops run. Left to the system, the
// threads of a run move between processors and now and then share one with
// another program, and a step of a threaded loop then takes two or three
// times as long from one run to the next; bound one to a processor each, in
// order (as OMP_PROC_BIND=close with OMP_PLACES naming single processors
// binds them), runs are steady.
//
// The OpenMP run time reads its placement only as the program starts, and
// it ends and starts threads again when a loop takes fewer threads than the
// last, so the program cannot bind them itself afterwards: the console
// program, unless the environment already chooses a placement (OMP_PROC_BIND,
// OMP_PLACES or GOMP_CPU_AFFINITY set; OMP_PROC_BIND=false for none), sets
// one and starts itself again. The places start at a processor picked by the
// process number, so that several runs at once do not all begin on the
// first processor.
#pragma once
#include <cstdlib>
#include <string>

#if defined(__linux__) && defined(_OPENMP)
#include <sched.h>
#include <unistd.h>
#endif

inline void place_threads(char** argv) {
#if defined(__linux__) && defined(_OPENMP)
    for (const char* v : {"OMP_PROC_BIND", "OMP_PLACES", "GOMP_CPU_AFFINITY"})
        if (std::getenv(v)) return;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    int cpus[CPU_SETSIZE];
    int n = 0;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &allowed)) cpus[n++] = c;
    if (n < 2) return;
    const int first = static_cast<int>(getpid() % n);
    std::string places;
    for (int k = 0; k < n; k++) {
        if (k) places += ',';
        places += '{' + std::to_string(cpus[(first + k) % n]) + '}';
    }
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return;
    self[len] = '\0';
    if (setenv("OMP_PLACES", places.c_str(), 1) != 0 || setenv("OMP_PROC_BIND", "close", 1) != 0) return;
    execv(self, argv);
    // Not started again: the run goes on as it is, with the placement the
    // run time already chose.
    unsetenv("OMP_PLACES");
    unsetenv("OMP_PROC_BIND");
#else
    (void)argv;
#endif
}
