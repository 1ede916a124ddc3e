// The windowed engine: program entry and the text window, which shows the
// text ring, scrolls it, and collects the characters of a typed line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "core/eval.h"
#include "frontend/text_window.h"
#include "host/host.h"
#include "host/text/text_ring.h"
#include "host/text/text_view.h"
#include "host/text/typed_line.h"

HWND ORVAmainhWnd = nullptr;

namespace {
// Window state of the text window.
int cx = 8, cy = 16;   // character cell of the system fixed font
int px = 60, py = 15;  // visible columns and rows
int pageH = 0, pageV = 0;  // client size in pixels
int nsV = 0, Vstart = 0;   // lines scrolled back from the newest
int nsH = 0, Hstart = 0;   // characters shifted right (Hstart in pixels)
int currentH = 0, currentV = 0;  // caret position of the last paint
RECT rect = {0, 0, 0, 0};        // caret cell of the last paint
int inlocalbuff = 0;             // length of the last line painted

void repaint_now(HWND hWnd) {
    InvalidateRect(hWnd, nullptr, FALSE);
    UpdateWindow(hWnd);
}

void repaint_if_new(HWND hWnd) {
    if (textisnew()) repaint_now(hWnd);
}

void fill_white(HDC dc, int left, int top, int right, int bottom) {
    if (right <= left || bottom <= top) return;
    RECT r = {left, top, right, bottom};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
}

void paint(HWND hWnd) {
    textisnew();
    HideCaret(hWnd);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hWnd, &ps);
    SelectObject(dc, GetStockObject(SYSTEM_FIXED_FONT));
    FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

    text_layout layout;
    text_lay_out(py, Vstart, Hstart, cx, cy, layout);
    for (const text_row& row : layout.rows) {
        if (Hstart >= 0) fill_white(dc, 0, row.y, Hstart, row.y + cy);
        TextOutA(dc, row.x, row.y, row.text, row.length);
        fill_white(dc, row.x + row.length * cx, row.y, pageH, row.y + cy);
    }
    inlocalbuff = layout.last_length;
    rect = {layout.caret_left, layout.caret_top, layout.caret_left + cx, layout.caret_top + cy};
    currentH = layout.caret_left;
    currentV = layout.caret_top;
    fill_white(dc, Hstart, layout.bottom, Hstart + pageH, layout.bottom + cy);
    EndPaint(hWnd, &ps);
    SetCaretPos(currentH, currentV);
    ShowCaret(hWnd);
}

scroll_request request_of(WPARAM wParam) {
    switch (LOWORD(wParam)) {
    case SB_LINEUP: return SCROLL_LINE_UP;
    case SB_LINEDOWN: return SCROLL_LINE_DOWN;
    case SB_PAGEUP: return SCROLL_PAGE_UP;
    case SB_PAGEDOWN: return SCROLL_PAGE_DOWN;
    case SB_THUMBPOSITION: return SCROLL_THUMB;
    case SB_TOP: return SCROLL_TOP;
    default: return SCROLL_OTHER;
    }
}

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

LRESULT dump_text() {
    const char* name = std::getenv("ORVA_TEXT_DUMP");
    if (!name || !*name) return 0;
    std::FILE* to = std::fopen(name, "wb");
    if (!to) return 0;
    text_write_entries(to);
    std::fprintf(to, "----- rows\n");
    text_layout layout;
    text_lay_out(py, Vstart, Hstart, cx, cy, layout);
    for (const text_row& row : layout.rows) std::fprintf(to, "%.*s\n", row.length, row.text);
    std::fprintf(to, "----- caret %d %d\n", currentH, currentV);
    std::fprintf(to, "----- waiting %d\n", inORVAfgets);
    std::fclose(to);
    return 1;
}
}  // namespace

LRESULT CALLBACK ORVA_mainwndproc(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam) {
    switch (wMessage) {
    case WM_CREATE: {
        HDC dc = GetDC(hWnd);
        SelectObject(dc, GetStockObject(SYSTEM_FIXED_FONT));
        TEXTMETRICA tm;
        GetTextMetricsA(dc, &tm);
        ReleaseDC(hWnd, dc);
        cx = tm.tmAveCharWidth > 0 ? tm.tmAveCharWidth : 8;
        cy = tm.tmHeight + tm.tmExternalLeading > 0 ? tm.tmHeight + tm.tmExternalLeading : 16;
        px = 60;
        py = 15;
        pageH = 60 * cx;
        pageV = 15 * cy;
        SetWindowPos(hWnd, nullptr, 0, 0, 64 * cx, 20 * cy, SWP_NOMOVE | SWP_NOZORDER);
        SetScrollRange(hWnd, SB_VERT, 0, VSCROLLMAX, FALSE);
        SetScrollPos(hWnd, SB_VERT, 0, TRUE);
        SetScrollRange(hWnd, SB_HORZ, 0, HSCROLLMAX, FALSE);
        SetScrollPos(hWnd, SB_HORZ, HSCROLLMID, TRUE);
        Vstart = Hstart = 0;
        DrawMenuBar(hWnd);
        repaint_if_new(hWnd);
        return 0;
    }
    case WM_PAINT:
        paint(hWnd);
        return 0;
    case WM_SETFOCUS:
        repaint_if_new(hWnd);
        CreateCaret(hWnd, nullptr, 2, cy);
        SetCaretPos(currentH, currentV);
        ShowCaret(hWnd);
        return 0;
    case WM_KILLFOCUS:
        HideCaret(hWnd);
        DestroyCaret();
        return 0;
    case WM_SIZE:
        pageH = LOWORD(lParam);
        pageV = HIWORD(lParam);
        px = pageH / cx;
        py = pageV / cy;
        if (py < 1) py = 1;
        return 0;
    case WM_KEYDOWN: {
        key_scroll out[2];
        const int n = text_key_scrolls(key_of(wParam), nsV, nsH, out);
        for (int k = 0; k < n; k++)
            SendMessageA(hWnd, out[k].vertical ? WM_VSCROLL : WM_HSCROLL, code_of(out[k].request), 0);
        return 0;
    }
    case WM_VSCROLL: {
        const int thumb = static_cast<short>(HIWORD(wParam));
        if (text_vscroll(request_of(wParam), thumb, nsV, py) != 0) {
            Vstart = nsV;
            SetScrollPos(hWnd, SB_VERT, nsV, TRUE);
            repaint_now(hWnd);
        }
        return 0;
    }
    case WM_HSCROLL: {
        const int thumb = static_cast<short>(HIWORD(wParam));
        if (text_hscroll(request_of(wParam), thumb, nsH, px) != 0) {
            Hstart = nsH * cx;
            SetScrollPos(hWnd, SB_HORZ, nsH + HSCROLLMID, TRUE);
            repaint_now(hWnd);
        }
        return 0;
    }
    case WM_CHAR: {
        const char typed[2] = {static_cast<char>(wParam), '\0'};
        textappend(typed);  // the echo; a backspace erases on the screen
        repaint_now(hWnd);
        typed_char(typed[0]);
        return 0;
    }
    case WM_SYSCOMMAND:
        if (wParam == SC_CLOSE) ORVA_exit();
        return DefWindowProcA(hWnd, wMessage, wParam, lParam);
    case WM_DESTROY:
        // However the text window goes, the run ends with it: the keyboard
        // reader would otherwise wait for lines that can no longer be typed.
        PostQuitMessage(0);
        if (ORVAmainhWnd) {
            ORVAmainhWnd = nullptr;
            orva_end_run();
        }
        return 0;
    case WM_COMMAND:
        return main_menu_handler(hWnd, LOWORD(wParam), static_cast<long>(lParam));
    case ORVA_WM_DUMPTEXT:
        return dump_text();
    default:
        repaint_if_new(hWnd);
        return DefWindowProcA(hWnd, wMessage, wParam, lParam);
    }
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int cmdShow) {
    if (!hPrevInstance) {
        WNDCLASSA main_class = {};
        main_class.style = CS_HREDRAW | CS_VREDRAW;
        main_class.lpfnWndProc = ORVA_mainwndproc;
        main_class.cbClsExtra = 0;
        main_class.cbWndExtra = 30;
        main_class.hInstance = hInstance;
        main_class.hIcon = LoadIconA(hInstance, "ICON_1");
        main_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        main_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        main_class.lpszMenuName = "MENU_1";
        main_class.lpszClassName = "ORVA_main";
        if (!RegisterClassA(&main_class)) return 0;

        WNDCLASSA draw_class = {};
        draw_class.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS | CS_BYTEALIGNWINDOW;
        draw_class.lpfnWndProc = ORVAdrawwndproc;
        draw_class.hInstance = hInstance;
        draw_class.hIcon = LoadIconA(hInstance, "ICON_2");
        draw_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        draw_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        draw_class.lpszMenuName = "MENU_2";
        draw_class.lpszClassName = "ORVA_draw";
        if (!RegisterClassA(&draw_class)) return 0;
    }

    const DWORD style = WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL;
    HWND text = CreateWindowA("ORVA_main", "ORVA", style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, nullptr, nullptr, hInstance, nullptr);
    if (!text) return 0;
    ShowWindow(text, cmdShow);
    UpdateWindow(text);

    ORVAdrawhWnd = CreateWindowA("ORVA_draw", "ORVA Draw Window", style, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, hInstance, nullptr);
    if (!ORVAdrawhWnd) aaerror(" Cannot create draw Window");

    ORVAmainhWnd = text;
    ORVAprintf("winORVA 0.98 Beta Win32 version\n");
    // The second banner line, the start-up settings and the command file.
    orva_startup(__argc > 1 ? __argv[1] : nullptr);
    read_eval_do(stdin, stdout);

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}
