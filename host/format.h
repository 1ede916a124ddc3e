// Bounded printf-style formatting into a string sized to the text, shared by
// the hosts so that no print call is cut or overruns a buffer.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>

// Appends the formatted text to `out`; returns its length, or a negative
// value when the format fails (nothing is appended then).
inline int vformat_append(std::string& out, const char* form, va_list args) {
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, form, args);
    if (n > 0) {
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(&out[at], static_cast<size_t>(n) + 1, form, again);
        out.resize(at + static_cast<size_t>(n));
    }
    va_end(again);
    return n;
}
