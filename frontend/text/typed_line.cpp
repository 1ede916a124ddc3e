#include "frontend/text/typed_line.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "host/format.h"
#include "frontend/text/text_ring.h"

void typed_char(typed_line& t, char c) {
    if (!t.inORVAfgets) return;
    if (c == '\b') {
        if (t.inORVA_fgetbuffer > 0) {
            t.ORVA_fgetbuffer[t.inORVA_fgetbuffer] = '\0';
            t.inORVA_fgetbuffer--;
        }
        return;
    }
    // Past 255 counted characters the next one lands in the slot after them
    // and is not part of the line until a backspace frees a place. A line end
    // is counted even there: Enter always ends the line, and whatever was
    // typed past the 255 characters is dropped.
    t.ORVA_fgetbuffer[t.inORVA_fgetbuffer] = c;
    if (t.inORVA_fgetbuffer < TYPEDMAX || (t.inORVA_fgetbuffer == TYPEDMAX && (c == '\r' || c == '\n')))
        t.inORVA_fgetbuffer++;
}

int typed_line_complete(const typed_line& t, int much) {
    if (t.inORVA_fgetbuffer <= 0) return 0;
    const char last = t.ORVA_fgetbuffer[t.inORVA_fgetbuffer - 1];
    return last == '\r' || last == '\n' || t.inORVA_fgetbuffer >= much;
}

char* typed_line_take(typed_line& t, char* where, int much) {
    const int n = std::max(0, std::min(t.inORVA_fgetbuffer, much - 1));
    for (int i = 0; i < n; i++) {
        const char c = t.ORVA_fgetbuffer[i];
        where[i] = static_cast<signed char>(c) < 32 ? ' ' : c;
    }
    // The buffer is left empty, the slot after the counted characters too.
    for (int i = 0; i <= std::min(t.inORVA_fgetbuffer, FGETBUFFER - 1); i++) t.ORVA_fgetbuffer[i] = '\0';
    t.inORVA_fgetbuffer = 0;
    if (much > 0) where[n] = '\0';
    t.inORVAfgets = 0;
    return where;
}

// A text longer than one print buffer (the echo of a 255-character statement
// with its ";" and line end, say) goes into the ring whole, in pieces of at
// most PRINTBUFFER - 1 characters, so no line end is lost.
int text_vprint(const char* form, va_list args) {
    std::string text;
    const int n = vformat_append(text, form, args);
    if (n < 0) return n;
    for (size_t at = 0; at < text.size(); at += PRINTBUFFER - 1)
        textappend(text.substr(at, PRINTBUFFER - 1).c_str());
    textmarknew();
    return n;
}

int pump_refuses(int to_text_window, pump_kind kind, int command) {
    if (!to_text_window) return 0;
    if (kind == PUMP_TYPED_CHAR) return 1;
    return kind == PUMP_MENU_COMMAND && command != MENU_SHOW_DRAW && command != MENU_HIDE_DRAW;
}
