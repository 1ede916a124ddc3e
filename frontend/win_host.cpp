// The windowed host: everything the engine prints goes into the text ring and
// is painted at once; a typed line is read by running the window message loop
// until the user presses Enter; long computations let one message through at
// a time; errors are shown in a task-modal box.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "frontend/text_window.h"
#include "host/host.h"
#include "host/temp_file.h"
#include "frontend/text/typed_line.h"

namespace {
int print_to_window(const char* form, va_list args) {
    const int n = text_vprint(form, args);
    // The focus-gained message makes the window repaint before we return.
    if (ORVAmainhWnd) SendMessageA(ORVAmainhWnd, WM_SETFOCUS, 0, 0);
    return n;
}
}  // namespace

int ORVAprintf(const char* form, ...) {
    va_list args;
    va_start(args, form);
    const int n = print_to_window(form, args);
    va_end(args);
    return n;
}

int ORVAfprintf(FILE* where, const char* form, ...) {
    va_list args;
    va_start(args, form);
    int n;
    if (where == nullptr || where == stdout || where == stderr)
        n = print_to_window(form, args);
    else
        n = std::vfprintf(where, form, args);
    va_end(args);
    return n;
}

char* ORVAfgets(char* where, int much, FILE* fp) {
    if (fp != stdin) return std::fgets(where, much, fp);
    // The program's main loop: the window procedures store typed characters
    // while we wait, menu commands run nested on top of the waiting reader.
    typed_line& line = keyboard_line();
    line.inORVAfgets = 1;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        if (typed_line_complete(line, much)) break;
    }
    return typed_line_take(line, where, much);
}

void BE_NICE() {
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return;
    pump_kind kind = PUMP_OTHER;
    if (msg.message == WM_CHAR) kind = PUMP_TYPED_CHAR;
    if (msg.message == WM_COMMAND) kind = PUMP_MENU_COMMAND;
    const int to_text = ORVAmainhWnd != nullptr && msg.hwnd == ORVAmainhWnd;
    if (pump_refuses(to_text, kind, LOWORD(msg.wParam))) {
        ORVAprintf("Busy\n");
        return;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
}

int aaerror(const char* line) {
    const int pressed = MessageBoxA(nullptr, line, "ORVA Error Message", MB_OKCANCEL | MB_TASKMODAL);
    if (pressed == IDCANCEL) ORVA_exit();
    return 1;
}

void orva_end_run() {
    std::fflush(nullptr);
    std::exit(0);
}

void ORVA_exit() {
    HWND text = ORVAmainhWnd;
    ORVAmainhWnd = nullptr;  // its destruction must not end the run a second time
    if (text) DestroyWindow(text);
    orva_end_run();
}

// The windowed program ends a fatal condition like any other end: status 0.
void ORVA_fatal_exit() { ORVA_exit(); }

FILE* ORVA_tmpfile() { return orva_tmpfile(); }
