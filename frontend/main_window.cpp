// The windowed engine: program entry and the text window, which shows the
// text ring, scrolls it, and collects the characters of a typed line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "interpreter/eval.h"
#include "frontend/text_window.h"
#include "host/host.h"
#include "frontend/text/text_ring.h"
#include "frontend/text/text_view.h"
#include "frontend/text/typed_line.h"
#include "frontend/win/text_window_view.h"

// Null until WinMain has created both windows; WM_DESTROY reads it to tell whether there is a run
// to end.
HWND ORVAmainhWnd = nullptr;

namespace {
text_window_view view;  // the text window's state
}  // namespace

typed_line& keyboard_line() { return view.typed; }

LRESULT CALLBACK ORVA_mainwndproc(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam) {
    // text_window_message sees each message first; a nonzero result ends the handling here, so the
    // cases below run only for messages it declines.
    if (text_window_message(view, hWnd, wMessage, wParam, lParam)) return 0;
    switch (wMessage) {
    case WM_SYSCOMMAND:
        if (wParam == SC_CLOSE) ORVA_exit();
        return DefWindowProcA(hWnd, wMessage, wParam, lParam);
    case WM_DESTROY:
        // However the text window goes, the run ends with it: the keyboard
        // reader would otherwise wait for lines that can no longer be typed.
        PostQuitMessage(0);
        // The handle is cleared before orva_end_run, so a second arrival here cannot end the run
        // twice. It is also null when the window goes before WinMain has stored it, and then no
        // run is ended.
        if (ORVAmainhWnd) {
            ORVAmainhWnd = nullptr;
            orva_end_run();
        }
        return 0;
    // The item id is the low word; the high word tells a menu from an accelerator and would upset
    // the handler's comparisons.
    case WM_COMMAND: return main_menu_handler(hWnd, LOWORD(wParam), static_cast<long>(lParam));
    case ORVA_WM_DUMPTEXT: return text_window_dump(view);
    default: text_window_repaint_if_new(hWnd); return DefWindowProcA(hWnd, wMessage, wParam, lParam);
    }
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int cmdShow) {
    // Win32 always passes null here, so both classes are registered at every start.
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
        // Without CS_DBLCLKS Windows would send the drawing window no double-click messages.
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

    // Unlike the text window, this one gets no ShowWindow here; menu items 601 and 602 show and
    // hide it.
    ORVAdrawhWnd = CreateWindowA("ORVA_draw", "ORVA Draw Window", style, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, hInstance, nullptr);
    if (!ORVAdrawhWnd) aaerror(" Cannot create draw Window");

    ORVAmainhWnd = text;
    ORVAprintf("winORVA " ORVA_VERSION " Win32 version\n");
    // The second banner line, the start-up settings and the command file.
    orva_startup(__argc > 1 ? __argv[1] : nullptr);
    // The message loop below starts only after this call returns.
    read_eval_do(stdin, stdout);

    MSG msg;
    // GetMessageA gives 0 for WM_QUIT and -1 for an error; testing for > 0 ends the loop on both.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}
