// The windowed preprocessor: a text window like the engine's, in which the
// conversion run shows its prompts, warnings and progress and reads the typed
// answers; its file questions are common file-open dialogs.
#include <windows.h>
#include <commdlg.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/text/text_ring.h"
#include "frontend/text/text_view.h"
#include "frontend/text/typed_line.h"
#include "frontend/win/text_window_view.h"
#include "prep.h"
#include "prep_host.h"
#include "tolmar.h"

HWND preorva_mainhWnd = nullptr;

namespace {
// The thumb of either bar moves the text the whole way to its position.
text_window_view thumb_moves_all_the_way() {
    text_window_view v;
    v.thumb_divisor = 1;
    return v;
}
text_window_view view = thumb_moves_all_the_way();
int running = 0;  // 1 while the conversion run is under way

void end_program() {
    std::fflush(nullptr);
    std::exit(0);
}

// The printers' text goes into the ring (at most 255 characters a call, as
// in the engine's window) and is painted before the call returns.
int ring_print(const char* form, ...) {
    va_list args;
    va_start(args, form);
    const int n = text_vprint(form, args);
    va_end(args);
    if (preorva_mainhWnd) SendMessageA(preorva_mainhWnd, WM_SETFOCUS, 0, 0);
    return n;
}

void window_show(int to_error, const char* text) {
    (void)to_error;
    ring_print("%s", text);
}

// A typed answer: the message loop runs until the line is complete.
char* window_typed_line(char* where, int much) {
    typed_line& line = view.typed;
    line.inORVAfgets = 1;
    MSG msg;
    int quit = 1;
    bool typed_line_ended = false;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        if (typed_line_complete(line, much)) {
            const char last = line.ORVA_fgetbuffer[line.inORVA_fgetbuffer - 1];
            typed_line_ended = last == '\r' || last == '\n';
            quit = 0;
            break;
        }
    }
    typed_line_take(line, where, much);
    if (quit) return nullptr;
    // The window hands over the line with its end turned into a blank; the
    // run reads answers as fgets gives them, so the line end is put back
    // when it fits (a line cut at `much` goes on in the next call, as with
    // fgets).
    const size_t n = std::strlen(where);
    if (typed_line_ended && n + 1 < static_cast<size_t>(much)) {
        where[n] = '\n';
        where[n + 1] = '\0';
    }
    return where;
}

// One file question as a common file-open dialog owned by the text window.
int window_ask_file(const PREP_DIALOG* dialog, const char* start, char* name, int much) {
    // Description and pattern pairs, each NUL-ended, the list ended by an
    // empty string.
    std::string filter;
    for (const char* part : dialog->filter) {
        filter += part;
        filter.push_back('\0');
    }
    filter.push_back('\0');
    std::snprintf(name, static_cast<size_t>(much), "%s", start);
    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = preorva_mainhWnd;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = static_cast<DWORD>(dialog->filter_index);
    ofn.lpstrFile = name;
    ofn.nMaxFile = static_cast<DWORD>(much);
    ofn.lpstrTitle = dialog->title;
    ofn.Flags = dialog->path_only ? OFN_PATHMUSTEXIST : OFN_FILEMUSTEXIST;
    if (GetOpenFileNameA(&ofn)) return 1;
    name[0] = '\0';
    return 0;
}

const PREP_HOST window_host = {PREP_WINDOWED, window_show, window_typed_line, window_ask_file, nullptr};
}  // namespace

LRESULT CALLBACK preorva_mainwndproc(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam) {
    if (text_window_message(view, hWnd, wMessage, wParam, lParam)) return 0;
    switch (wMessage) {
    case WM_COMMAND:  // the window has no menu
        return 0;
    case WM_SYSCOMMAND:
        if (wParam == SC_CLOSE) {
            // Ends the program at once, during the run too: the output
            // written so far is flushed and the conversion stops there.
            HWND w = preorva_mainhWnd;
            preorva_mainhWnd = nullptr;
            if (w) DestroyWindow(w);
            end_program();
        }
        return DefWindowProcA(hWnd, wMessage, wParam, lParam);
    case WM_DESTROY:
        PostQuitMessage(0);
        preorva_mainhWnd = nullptr;
        // During the run a destroyed window leaves no way to answer the
        // questions: the program ends as on the close command.
        if (running) end_program();
        return 0;
    case PREP_WM_DUMPTEXT: return text_window_dump(view);
    default: text_window_repaint_if_new(hWnd); return DefWindowProcA(hWnd, wMessage, wParam, lParam);
    }
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int cmdShow) {
    (void)lpszCmdLine;
    if (!hPrevInstance) {
        WNDCLASSA main_class = {};
        main_class.style = CS_HREDRAW | CS_VREDRAW;
        main_class.lpfnWndProc = preorva_mainwndproc;
        main_class.cbClsExtra = 0;
        main_class.cbWndExtra = 30;
        main_class.hInstance = hInstance;
        main_class.hIcon = LoadIconA(hInstance, MAKEINTRESOURCEA(1));
        main_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        main_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        main_class.lpszMenuName = MAKEINTRESOURCEA(1);  // no such resource: no menu
        main_class.lpszClassName = "preorva_main";
        if (!RegisterClassA(&main_class)) return 0;
    }

    HWND text = CreateWindowA("preorva_main", "preORVA", WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                              hInstance, nullptr);
    if (!text) return 0;
    preorva_mainhWnd = text;
    ShowWindow(text, cmdShow);
    UpdateWindow(text);

    preorva_set_host(&window_host);
    preorva_printf("tolmar: the windowed ORVA preprocessor\n");
    running = 1;
    // A fatal stop of the run ends the program, status 0, after its message.
    if (!preorva_main()) end_program();
    running = 0;

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}
