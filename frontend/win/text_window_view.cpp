/*
 * Turns a text window's messages into changes of one text_window_view and paints the text ring
 * from it. WM_CREATE measures the font cell, by which WM_SIZE divides the client size into columns
 * and rows. Scroll messages change nsV and nsH and derive Vstart and Hstart, which the layout
 * reads. Keys are sent on as scroll messages; a typed character goes to the ring as echo and to
 * the typed line. Each paint leaves the caret position for the focus message and the dump.
 */
#include "frontend/win/text_window_view.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "frontend/text/text_ring.h"
#include "frontend/text/text_view.h"
#include "frontend/text/typed_line.h"

namespace {
void fill_white(HDC dc, int left, int top, int right, int bottom) {
    // Callers pass edges unchecked: a row of 70 cells 8 pixels wide ends at 560, and with pageH
    // 480 nothing is left to clear.
    if (right <= left || bottom <= top) return;
    RECT r = {left, top, right, bottom};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
}

void paint(text_window_view& w, HWND hWnd) {
    textisnew();
    // Hides add up, so this one must be matched by the ShowCaret at the end.
    HideCaret(hWnd);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hWnd, &ps);
    SelectObject(dc, GetStockObject(SYSTEM_FIXED_FONT));
    // Still the caret cell of the previous paint; it must be cleared before rect is overwritten
    // below.
    FillRect(dc, &w.rect, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

    text_layout layout;
    text_lay_out(w.py, w.Vstart, w.Hstart, w.cx, w.cy, layout);
    for (const text_row& row : layout.rows) {
        if (w.Hstart >= 0) fill_white(dc, 0, row.y, w.Hstart, row.y + w.cy);
        TextOutA(dc, row.x, row.y, row.text, row.length);
        fill_white(dc, row.x + row.length * w.cx, row.y, w.pageH, row.y + w.cy);
    }
    w.inlocalbuff = layout.last_length;
    w.rect = {layout.caret_left, layout.caret_top, layout.caret_left + w.cx, layout.caret_top + w.cy};
    w.currentH = layout.caret_left;
    w.currentV = layout.caret_top;
    // Everything below the last row and right of the rows' width is cleared
    // too: the window is repainted without erasing, and rows a scroll leaves
    // empty would otherwise keep the previous picture.
    RECT client;
    GetClientRect(hWnd, &client);
    const int right = std::max<int>(client.right, w.pageH);
    fill_white(dc, 0, layout.bottom, std::max(right, w.Hstart + w.pageH), std::max<int>(client.bottom, w.pageV));
    fill_white(dc, w.pageH, 0, right, layout.bottom);
    EndPaint(hWnd, &ps);
    SetCaretPos(w.currentH, w.currentV);
    ShowCaret(hWnd);
}

scroll_request request_of(WPARAM wParam) {
    switch (LOWORD(wParam)) {
    case SB_LINEUP: return SCROLL_LINE_UP;
    case SB_LINEDOWN: return SCROLL_LINE_DOWN;
    case SB_PAGEUP: return SCROLL_PAGE_UP;
    case SB_PAGEDOWN: return SCROLL_PAGE_DOWN;
    // SB_THUMBTRACK, sent during a drag, falls to SCROLL_OTHER; the thumb's position counts on
    // release.
    case SB_THUMBPOSITION: return SCROLL_THUMB;
    case SB_TOP: return SCROLL_TOP;
    default: return SCROLL_OTHER;
    }
}

// Inverse of request_of, so that a key's scroll survives the trip through a window message;
// SB_ENDSCROLL maps back to SCROLL_OTHER.
WPARAM code_of(scroll_request r) {
    switch (r) {
    case SCROLL_LINE_UP: return SB_LINEUP;
    case SCROLL_LINE_DOWN: return SB_LINEDOWN;
    case SCROLL_PAGE_UP: return SB_PAGEUP;
    case SCROLL_PAGE_DOWN: return SB_PAGEDOWN;
    case SCROLL_THUMB: return SB_THUMBPOSITION;
    case SCROLL_TOP: return SB_TOP;
    case SCROLL_OTHER: break;
    }
    return SB_ENDSCROLL;
}

text_key key_of(WPARAM vk) {
    switch (vk) {
    case VK_PRIOR: return KEY_PAGE_UP;
    case VK_NEXT: return KEY_PAGE_DOWN;
    case VK_HOME: return KEY_HOME;
    case VK_LEFT: return KEY_LEFT;
    case VK_RIGHT: return KEY_RIGHT;
    case VK_UP: return KEY_UP;
    case VK_DOWN: return KEY_DOWN;
    default: return KEY_OTHER;
    }
}
}  // namespace

void text_window_repaint_now(HWND hWnd) {
    InvalidateRect(hWnd, nullptr, FALSE);
    // Sends WM_PAINT directly instead of leaving it to the message loop, so the text shows even
    // while a statement runs.
    UpdateWindow(hWnd);
}

void text_window_repaint_if_new(HWND hWnd) {
    if (textisnew()) text_window_repaint_now(hWnd);
}

bool text_window_message(text_window_view& w, HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: {
        HDC dc = GetDC(hWnd);
        SelectObject(dc, GetStockObject(SYSTEM_FIXED_FONT));
        TEXTMETRICA tm;
        GetTextMetricsA(dc, &tm);
        ReleaseDC(hWnd, dc);
        // The fallbacks keep cx and cy above zero, since WM_SIZE divides by them.
        w.cx = tm.tmAveCharWidth > 0 ? tm.tmAveCharWidth : 8;
        w.cy = tm.tmHeight + tm.tmExternalLeading > 0 ? tm.tmHeight + tm.tmExternalLeading : 16;
        w.px = 60;
        w.py = 15;
        w.pageH = 60 * w.cx;
        w.pageV = 15 * w.cy;
        // This is the outer size, borders and menu included: 512 by 320 pixels for an 8 by 16
        // cell.
        SetWindowPos(hWnd, nullptr, 0, 0, 64 * w.cx, 20 * w.cy, SWP_NOMOVE | SWP_NOZORDER);
        SetScrollRange(hWnd, SB_VERT, 0, VSCROLLMAX, FALSE);
        SetScrollPos(hWnd, SB_VERT, 0, TRUE);
        SetScrollRange(hWnd, SB_HORZ, 0, HSCROLLMAX, FALSE);
        SetScrollPos(hWnd, SB_HORZ, HSCROLLMID, TRUE);
        w.Vstart = w.Hstart = 0;
        DrawMenuBar(hWnd);
        text_window_repaint_if_new(hWnd);
        return true;
    }
    case WM_PAINT: paint(w, hWnd); return true;
    case WM_SETFOCUS:
        text_window_repaint_if_new(hWnd);
        // Printing sends this message too, focus or not; CreateCaret replaces the caret the window
        // already had, and the new one stays hidden until ShowCaret.
        CreateCaret(hWnd, nullptr, 2, w.cy);
        SetCaretPos(w.currentH, w.currentV);
        ShowCaret(hWnd);
        return true;
    case WM_KILLFOCUS:
        HideCaret(hWnd);
        DestroyCaret();
        return true;
    case WM_SIZE:
        w.pageH = LOWORD(lParam);
        w.pageV = HIWORD(lParam);
        w.px = w.pageH / w.cx;
        w.py = w.pageV / w.cy;
        // A client height of 10 pixels with a 16-pixel cell gives 0 rows; the layout still gets
        // one.
        if (w.py < 1) w.py = 1;
        return true;
    case WM_KEYDOWN: {
        key_scroll out[2];
        const int n = text_key_scrolls(key_of(wParam), w.nsV, w.nsH, out);
        // SendMessageA returns only after the scroll is handled, so a second scroll starts from
        // the nsV and nsH the first one left.
        for (int k = 0; k < n; k++)
            SendMessageA(hWnd, out[k].vertical ? WM_VSCROLL : WM_HSCROLL, code_of(out[k].request), 0);
        return true;
    }
    case WM_VSCROLL: {
        // The cast keeps the sign: 0xFFFF becomes -1, not 65535.
        const int thumb = static_cast<short>(HIWORD(wParam));
        if (text_vscroll(request_of(wParam), thumb, w.nsV, w.py, w.thumb_divisor) != 0) {
            w.Vstart = w.nsV;
            SetScrollPos(hWnd, SB_VERT, w.nsV, TRUE);
            text_window_repaint_now(hWnd);
        }
        return true;
    }
    case WM_HSCROLL: {
        const int thumb = static_cast<short>(HIWORD(wParam));
        if (text_hscroll(request_of(wParam), thumb, w.nsH, w.px, w.thumb_divisor) != 0) {
            // With nsH 5 and an 8-pixel cell, Hstart is 40 and the bar stands at HSCROLLMID + 5.
            w.Hstart = w.nsH * w.cx;
            SetScrollPos(hWnd, SB_HORZ, w.nsH + HSCROLLMID, TRUE);
            text_window_repaint_now(hWnd);
        }
        return true;
    }
    case WM_CHAR: {
        const char typed[2] = {static_cast<char>(wParam), '\0'};
        textappend(typed);  // the echo; a backspace erases on the screen
        text_window_repaint_now(hWnd);
        // Ignored unless a line is awaited, though the echo above is shown either way.
        typed_char(w.typed, typed[0]);
        return true;
    }
    default: return false;
    }
}

LRESULT text_window_dump(const text_window_view& w) {
    const char* name = std::getenv("ORVA_TEXT_DUMP");
    if (!name || !*name) return 0;
    std::FILE* to = std::fopen(name, "wb");
    if (!to) return 0;
    text_write_entries(to);
    std::fprintf(to, "----- rows\n");
    text_layout layout;
    // Rows are laid out afresh from the current scroll state, while the caret written below is
    // that of the last paint.
    text_lay_out(w.py, w.Vstart, w.Hstart, w.cx, w.cy, layout);
    for (const text_row& row : layout.rows) std::fprintf(to, "%.*s\n", row.length, row.text);
    std::fprintf(to, "----- caret %d %d\n", w.currentH, w.currentV);
    std::fprintf(to, "----- waiting %d\n", w.typed.inORVAfgets);
    std::fclose(to);
    return 1;
}
