// A temporary file for the tests. Under Wine the C run time's tmpfile picks
// its name and opens it in two steps, and test programs running side by side
// now and then race for the same name: the open fails and tmpfile gives null.
// Asking again takes a new name.
#pragma once
#include <cstdio>

inline std::FILE* test_tmpfile() {
    std::FILE* f = nullptr;
    for (int attempt = 0; attempt < 50 && !f; attempt++) f = std::tmpfile();
    return f;
}
