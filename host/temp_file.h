// A temporary file that is removed when it is closed (and so at the end of
// the run). On Windows the C run time's own tmpfile makes its files in the
// root of the drive, which ordinary users may not write and which parallel
// processes share names in; there the file goes to the user's temporary
// folder under a unique name instead.
#pragma once
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

inline FILE* orva_tmpfile() {
#ifdef _WIN32
    char dir[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof dir, dir);
    if (n == 0 || n > MAX_PATH) return nullptr;
    if (!GetTempFileNameA(dir, "orv", 0, name)) return nullptr;
    FILE* f = std::fopen(name, "w+bD");  // D: removed when closed
    if (!f) DeleteFileA(name);
    return f;
#else
    return std::tmpfile();
#endif
}
