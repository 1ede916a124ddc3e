// The Win32 side of a text window of the system's make (the engine's and the
// preprocessor's): its window state, the painting of the text ring, focus and
// caret, size, keys, both scroll bars and typed characters. Each program's
// window procedure hands these messages here and keeps the rest (menus,
// closing, its test message) to itself. Compiled into each program, which
// links it with its own build of the text ring.
#pragma once
#include <windows.h>

#include "frontend/text/typed_line.h"

struct text_window_view {
    int cx = 8, cy = 16;             // character cell of the system fixed font
    int px = 60, py = 15;            // visible columns and rows
    int pageH = 0, pageV = 0;        // client size in pixels
    int nsV = 0, Vstart = 0;         // lines scrolled back from the newest
    int nsH = 0, Hstart = 0;         // characters shifted right (Hstart in pixels)
    int currentH = 0, currentV = 0;  // caret position of the last paint
    RECT rect = {0, 0, 0, 0};        // caret cell of the last paint
    int inlocalbuff = 0;             // length of the last line painted
    int thumb_divisor = 10;          // a thumb moves this fraction of the way
    typed_line typed;                // the program's typed line, filled while awaited
};

void text_window_repaint_now(HWND hWnd);
// Repaints at once when the ring holds new text.
void text_window_repaint_if_new(HWND hWnd);

// Handles WM_CREATE, WM_PAINT, WM_SETFOCUS, WM_KILLFOCUS, WM_SIZE, WM_KEYDOWN,
// WM_VSCROLL, WM_HSCROLL and WM_CHAR; true when the message was one of them.
bool text_window_message(text_window_view& w, HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// The test aid: writes the ring, the painted rows, the caret and whether a
// typed line is awaited into the file ORVA_TEXT_DUMP names. 1 when written.
LRESULT text_window_dump(const text_window_view& w);
