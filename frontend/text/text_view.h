// What the text window shows: the rows painted from the text ring, the caret
// cell, and the arithmetic of its scroll bars and scrolling keys. Plain code
// shared by the windowed programs; the window procedure only draws the result
// and talks to the scroll bars.
#pragma once
#include <vector>

constexpr int MAXROWS = 256;     // rows painted at most (the table of line starts)
constexpr int ROWCHARS = 256;    // characters of one painted row, NUL included
constexpr int VSCROLLMAX = 256;  // lines the window can scroll back
constexpr int HSCROLLMID = 40;   // horizontal bar position of an unshifted text
constexpr int HSCROLLMAX = 80;

struct text_row {
    int x, y;    // pixel position of the first character
    int length;  // visible characters (before the first NUL, CR or LF)
    char text[ROWCHARS];
};

struct text_layout {
    std::vector<text_row> rows;  // top to bottom
    int caret_left, caret_top;   // the caret cell: the place after the last character
    int last_length;             // length of the last row painted
    int bottom;                  // y of the row below the last one painted
};

// Lays out the newest py lines of the ring, scrolled back vstart lines, each
// drawn at pixel x hstart; cx by cy is the character cell.
void text_lay_out(int py, int vstart, int hstart, int cx, int cy, text_layout& out);

// Scroll requests, as the bars and the keys send them.
enum scroll_request {
    SCROLL_LINE_UP,    // vertical line up, horizontal line left
    SCROLL_LINE_DOWN,  // vertical line down, horizontal line right
    SCROLL_PAGE_UP,    // vertical page up, horizontal page left
    SCROLL_PAGE_DOWN,  // vertical page down, horizontal page right
    SCROLL_THUMB,      // thumb released at a position
    SCROLL_TOP,        // vertical top, horizontal left end
    SCROLL_OTHER       // thumb tracking, end of scroll, ...
};

// One vertical scroll: moves nsv (lines back from the newest, 0..256) and
// returns the step; a step of 0 means nothing to repaint. py is the number of
// visible rows, thumb the bar position of a thumb request; the thumb step is
// the difference to nsv divided by thumb_divisor (the engine's window moves a
// tenth of the way, the preprocessor's the whole way).
int text_vscroll(scroll_request request, int thumb, int& nsv, int py, int thumb_divisor = 10);
// One horizontal scroll: moves nsh (characters, -px..px) and returns the step.
// thumb is the bar position (0..80).
int text_hscroll(scroll_request request, int thumb, int& nsh, int px, int thumb_divisor = 10);

enum text_key { KEY_PAGE_UP, KEY_PAGE_DOWN, KEY_HOME, KEY_LEFT, KEY_RIGHT, KEY_UP, KEY_DOWN, KEY_OTHER };

struct key_scroll {
    bool vertical;
    scroll_request request;
};
// The scroll requests a key sends to the window, in order (at most 2).
int text_key_scrolls(text_key key, int nsv, int nsh, key_scroll out[2]);
