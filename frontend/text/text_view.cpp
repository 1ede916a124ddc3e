/*
 * Turns ring entries into positioned rows and a caret cell, and scroll requests into new offsets.
 * The layout reads the ring through textget and textline, while the scroll functions change only
 * the caller's nsv or nsh. Nothing is kept here between calls.
 */
#include "frontend/text/text_view.h"

#include <algorithm>
#include <cstring>

#include "frontend/text/text_ring.h"

void text_lay_out(int py, int vstart, int hstart, int cx, int cy, text_layout& out) {
    out.rows.clear();
    // The table of line starts holds MAXROWS entries: a taller window paints
    // the newest MAXROWS lines and leaves the rows below them blank.
    const int n = std::clamp(py, 1, MAXROWS);
    int starts[MAXROWS];
    // With 25 rows and vstart 10 this takes the entries from 35 back to 11 back, leaving the ten
    // newest out of view.
    textget(n + vstart, n, starts);

    const int x = hstart;
    int y = 0;
    int length = 0;
    char ended = '\n';  // nothing painted yet: the caret goes to the first row
    for (int k = 0; k < n; k++) {
        text_row row;
        textline(row.text, starts[k], ROWCHARS);
        // textget pads a short ring with the write position, which reads as empty. A blank line
        // still holds its line end and gets a row of length 0.
        if (row.text[0] == '\0') continue;  // an empty entry takes no row
        int len = 0;
        while (len < ROWCHARS - 1 && row.text[len] != '\0' && row.text[len] != '\r' && row.text[len] != '\n')
            len++;
        row.x = x;
        row.y = y;
        row.length = len;
        out.rows.push_back(row);
        length = len;
        ended = row.text[len];
        y += cy;
    }
    // A finished line puts the caret on a new row; a partial or cut one keeps it behind the last
    // character: three rows ending in "abc", 8 by 16 cells and x 0 give left 24, top 32.
    if (ended == '\r' || ended == '\n') {
        out.caret_left = 0;
        out.caret_top = y;
    } else {
        out.caret_left = length * cx + x;
        out.caret_top = y - cy;
    }
    out.caret_left = std::max(out.caret_left, cx);
    out.last_length = length;
    out.bottom = y;
}

int text_vscroll(scroll_request request, int thumb, int& nsv, int py, int thumb_divisor) {
    int d = 0;
    switch (request) {
    case SCROLL_LINE_UP: d = -1; break;
    case SCROLL_LINE_DOWN: d = 1; break;
    case SCROLL_PAGE_UP: d = 3 - py; break;
    case SCROLL_PAGE_DOWN: d = py - 3; break;
    // Integer division: thumb 75 from nsv 20 with divisor 10 moves 5 lines, and a gap under 10
    // moves none.
    case SCROLL_THUMB: d = (thumb - nsv) / thumb_divisor; break;
    case SCROLL_TOP:
        // Starting from -1 makes the step 1 even when nsv is already 0, so the caller is told to
        // repaint.
        nsv = -1;
        d = 1;
        break;
    case SCROLL_OTHER: d = 0; break;
    }
    nsv = std::clamp(nsv + d, 0, VSCROLLMAX);
    return d;
}

int text_hscroll(scroll_request request, int thumb, int& nsh, int px, int thumb_divisor) {
    int d = 0;
    switch (request) {
    case SCROLL_LINE_UP: d = -1; break;
    case SCROLL_LINE_DOWN: d = 1; break;
    case SCROLL_PAGE_UP: d = -10; break;
    case SCROLL_PAGE_DOWN: d = 10; break;
    case SCROLL_THUMB: d = (thumb - nsh) / thumb_divisor; break;
    case SCROLL_TOP: d = -nsh; break;
    case SCROLL_OTHER: d = 0; break;
    }
    nsh = std::clamp(nsh + d, -px, px);
    return d;
}

int text_key_scrolls(text_key key, int nsv, int nsh, key_scroll out[2]) {
    switch (key) {
    case KEY_PAGE_UP: out[0] = {true, SCROLL_PAGE_UP}; return 1;
    case KEY_PAGE_DOWN: out[0] = {true, SCROLL_PAGE_DOWN}; return 1;
    case KEY_HOME: {
        int n = 0;
        if (nsv != 0) out[n++] = {true, SCROLL_TOP};
        if (nsh != 0) out[n++] = {false, SCROLL_TOP};
        return n;
    }
    case KEY_LEFT: out[0] = {false, SCROLL_LINE_UP}; return 1;
    case KEY_RIGHT: out[0] = {false, SCROLL_LINE_DOWN}; return 1;
    // nsv counts back from the newest line, so the Up arrow asks for a line down to reach older
    // text.
    case KEY_UP: out[0] = {true, SCROLL_LINE_DOWN}; return 1;
    case KEY_DOWN: out[0] = {true, SCROLL_LINE_UP}; return 1;
    case KEY_OTHER: return 0;
    }
    return 0;
}
