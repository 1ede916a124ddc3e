// Helpers of the tests that drive the real Windows programs under Wine from
// outside: finding their windows, reading a text window through its dump
// message, answering message boxes and file dialogs.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace wine_drive {
using namespace std::chrono_literals;

// A Linux path as Wine sees it.
inline std::string windows_path(std::string unix_path) {
    for (char& c : unix_path)
        if (c == '/') c = '\\';
    return "Z:" + unix_path;
}

struct text_dump {
    std::vector<std::string> ring;  // every entry, oldest first
    std::vector<std::string> rows;  // the rows painted
    bool waiting = false;           // the keyboard reader waits for a typed line
    int caret_x = 0, caret_y = 0;   // the caret's place in the client area
    bool has(const std::string& line) const {
        for (const std::string& l : ring)
            if (l == line) return true;
        return false;
    }
    int count(const std::string& line) const {
        int n = 0;
        for (const std::string& l : ring) n += l == line;
        return n;
    }
    // The ring from the first entry equal to `from` to its end.
    std::vector<std::string> tail_from(const std::string& from) const {
        for (size_t k = 0; k < ring.size(); k++)
            if (ring[k] == from) return {ring.begin() + static_cast<long>(k), ring.end()};
        return {};
    }
};

// A top-level window of a process with the given class (and title, unless
// null), visible unless `visible` is false; null when there is none.
inline HWND window_of(DWORD pid, const char* cls, const char* title, bool visible = true) {
    struct search {
        DWORD pid;
        const char* cls;
        const char* title;
        bool visible;
        HWND found;
    } wanted = {pid, cls, title, visible, nullptr};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<search*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            char name[64] = {}, caption[128] = {};
            GetClassNameA(w, name, sizeof name);
            GetWindowTextA(w, caption, sizeof caption);
            if (owner == s->pid && std::string(name) == s->cls &&
                (!s->title || std::string(caption) == s->title) && (!s->visible || IsWindowVisible(w))) {
                s->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&wanted));
    return wanted.found;
}

// Whether `done` comes true within `limit` (polled every 10 ms). The default
// is generous: the programs run much slower on a busy machine.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// Asks the text window for its dump (written to `file`) and reads it back;
// empty when the window did not answer.
inline text_dump read_dump(HWND text, UINT message, const std::string& file) {
    text_dump d;
    DWORD_PTR written = 0;
    if (!SendMessageTimeoutA(text, message, 0, 0, SMTO_NORMAL, 5000, &written) || written != 1) return d;
    std::ifstream in(file, std::ios::binary);
    std::string l;
    std::vector<std::string>* into = &d.ring;
    while (std::getline(in, l)) {
        if (l == "----- rows") {
            into = &d.rows;
            continue;
        }
        if (l.rfind("----- caret", 0) == 0) {
            std::sscanf(l.c_str(), "----- caret %d %d", &d.caret_x, &d.caret_y);
            into = nullptr;
            continue;
        }
        if (l.rfind("----- waiting ", 0) == 0) {
            d.waiting = l == "----- waiting 1";
            break;
        }
        if (into) into->push_back(l);
    }
    return d;
}

// Waits until the dump that `fetch` reads satisfies `done`; when it never
// does, a test failure lists what the window holds. Returns the last dump.
inline text_dump wait_dump(const std::function<text_dump()>& fetch,
                           const std::function<bool(const text_dump&)>& done) {
    text_dump d;
    if (!eventually([&] {
            d = fetch();
            return done(d);
        })) {
        std::string seen;
        for (const std::string& l : d.ring) seen += "  [" + l + "]\n";
        ADD_FAILURE() << "the window never showed what was awaited; it holds:\n" << seen;
    }
    return d;
}

// Starts `program` in `dir`; its command line is its quoted name followed by
// `tail` as it stands.
inline bool start_process(const std::string& program, const std::string& tail, const std::string& dir,
                          PROCESS_INFORMATION& pi) {
    std::string line = "\"" + program + "\"" + tail;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    return CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si,
                          &pi);
}

// Stops a test's program if it still runs and lets go of its handles.
inline void end_process(PROCESS_INFORMATION& pi) {
    if (!pi.hProcess) return;
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    pi = {};
}

// The exit status of a process, or 12345 when it has not ended within `limit`.
inline DWORD exit_status(HANDLE process, std::chrono::milliseconds limit = 60s) {
    if (WaitForSingleObject(process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return 12345;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

// Posts characters to a text window as if typed; a line feed is the Enter key.
inline void post_typed(HWND window, const std::string& s) {
    for (char c : s) PostMessageA(window, WM_CHAR, c == '\n' ? '\r' : static_cast<unsigned char>(c), 1);
}

// The client area of a window as it stands on the virtual screen, row by
// row from the top, one 0xRRGGBB value a pixel.
struct picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
};

inline picture client_picture(HWND window) {
    picture p;
    RECT r;
    GetClientRect(window, &r);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    p.width = r.right;
    p.height = r.bottom;
    if (p.width <= 0 || p.height <= 0) return p;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = p.width;
    bi.bmiHeader.biHeight = -p.height;  // top row first
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, p.width, p.height, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    const auto* px = static_cast<const std::uint32_t*>(bits);
    p.pixels.assign(px, px + static_cast<size_t>(p.width) * p.height);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return p;
}

// The height of one row of the text windows: the system fixed font's.
inline int text_row_height() {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FIXED_FONT));
    TEXTMETRICA tm;
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return tm.tmHeight + tm.tmExternalLeading;
}

// The pixels from row `top` down that are not white, leaving out the caret
// (2 pixels wide, `row_height` high, at the dump's caret place).
inline int stained_below(const picture& p, int top, const text_dump& d, int row_height) {
    int n = 0;
    for (int y = std::max(top, 0); y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            const bool caret = x >= d.caret_x && x < d.caret_x + 2 && y >= d.caret_y &&
                               y < d.caret_y + row_height;
            n += !caret && p.at(x, y) != 0xFFFFFF;
        }
    return n;
}

inline std::string box_text(HWND box) {
    char t[256] = {};
    GetDlgItemTextA(box, 0xFFFF, t, sizeof t);  // the message box's text field
    return t;
}

inline void press(HWND box, int button) {
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
}

// Answers an open file dialog: types the name into its file-name field and
// presses OK. False when the dialog has no such field.
inline bool answer_file_dialog(HWND dialog, const std::string& name) {
    const int name_combo = 0x47c, name_edit = 0x480;  // the field of the explorer-style and of the old dialog
    HWND field = GetDlgItem(dialog, name_combo);
    if (!field) field = GetDlgItem(dialog, name_edit);
    if (!field) return false;
    SendMessageA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
    press(dialog, IDOK);
    return true;
}
}  // namespace wine_drive
