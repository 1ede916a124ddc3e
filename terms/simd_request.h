// The vector path that a value of the environment variable ORVA_SIMD asks
// for, and the one-line report of a value that names none.
#pragma once
#include <cstdio>

#include "terms/vector_path.h"

// "sse2", "avx2" and "avx512" ask for their path; no value (null or empty)
// asks for the widest, which the caller narrows to what the processor runs.
// Any other value asks for the widest too, and one line on report names the
// accepted values; the same value again is not reported again, so a value
// read at every call is told once.
vector_path vector_path_asked(const char* value, FILE* report);
