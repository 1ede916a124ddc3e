// The windowed engine orva32.exe driven from outside, as a user would: it is
// started with a command file, statements are typed into its text window as
// character messages, keys scroll it, error boxes are answered, and what the
// window holds is read back through its text-dump message.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frontend/text_window.h"
#include "wine_drive.h"

namespace {
using namespace std::chrono_literals;
using namespace wine_drive;

const std::string program = windows_path(ORVA32_EXE);
const std::string tolmar_program = windows_path(TOLMAR_EXE);
const std::string work_root = windows_path(WORK_DIR);
const std::string artefacts = windows_path(ARTEFACT_DIR);

// One run of orva32.exe in its own folder.
class Orva32 : public ::testing::Test {
protected:
    std::string dir;
    PROCESS_INFORMATION pi = {};
    HWND text = nullptr;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        CreateDirectoryA(work_root.c_str(), nullptr);
        dir = work_root + "\\" + info->name();
        CreateDirectoryA(dir.c_str(), nullptr);
        DeleteFileA((dir + "\\dump.txt").c_str());
    }
    void TearDown() override { end_process(pi); }

    void write_file(const std::string& name, const std::string& contents) {
        std::ofstream(dir + "\\" + name, std::ios::binary) << contents;
    }

    // Starts the program with the given command line arguments and waits for
    // its text window.
    void start(const std::string& args) {
        SetEnvironmentVariableA("ORVA_TEXT_DUMP", (dir + "\\dump.txt").c_str());
        ASSERT_TRUE(start_process(program, " " + args, dir, pi)) << "cannot start " << program;
        ASSERT_TRUE(eventually([&] {
            return (text = window_of(pi.dwProcessId, "ORVA_main", "ORVA")) != nullptr;
        })) << "no text window";
    }

    text_dump dump() { return read_dump(text, ORVA_WM_DUMPTEXT, dir + "\\dump.txt"); }

    // Waits until the window's text satisfies `done`; returns the last dump.
    text_dump wait_text(const std::function<bool(const text_dump&)>& done) {
        return wait_dump([&] { return dump(); }, done);
    }

    text_dump wait_line(const std::string& line) {
        return wait_text([&](const text_dump& d) { return d.has(line); });
    }

    // Types characters into the text window; a line feed is the Enter key.
    // Characters typed while a statement runs are refused, so a line is typed
    // once the reader waits for it.
    void type(const std::string& s) {
        wait_text([](const text_dump& d) { return d.waiting; });
        type_now(s);
    }
    void type_now(const std::string& s) { post_typed(text, s); }

    void key(WPARAM vk) { PostMessageA(text, WM_KEYDOWN, vk, 1); }

    DWORD exit_code(std::chrono::milliseconds limit = 60s) { return exit_status(pi.hProcess, limit); }

    HWND wait_box(const char* caption = "ORVA Error Message") {
        HWND box = nullptr;
        eventually([&] { return (box = window_of(pi.dwProcessId, "#32770", caption)) != nullptr; });
        return box;
    }

    // A picture of the text window as it stands on the virtual screen.
    void screenshot(const std::string& file) {
        RECT r;
        GetWindowRect(text, &r);
        const int w = r.right - r.left, h = r.bottom - r.top;
        HDC screen = GetDC(nullptr);
        HDC mem = CreateCompatibleDC(screen);
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 24;
        void* bits = nullptr;
        HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(mem, bmp);
        BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
        GdiFlush();
        const DWORD row = static_cast<DWORD>((w * 3 + 3) & ~3), size = row * static_cast<DWORD>(h);
        BITMAPFILEHEADER fh = {};
        fh.bfType = 0x4D42;
        fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
        fh.bfSize = fh.bfOffBits + size;
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(&fh), sizeof fh);
        out.write(reinterpret_cast<const char*>(&bi.bmiHeader), sizeof bi.bmiHeader);
        out.write(static_cast<const char*>(bits), size);
        SelectObject(mem, old);
        DeleteObject(bmp);
        DeleteDC(mem);
        ReleaseDC(nullptr, screen);
    }
};

const std::vector<std::string> banner = {
    "winORVA 0.98 Beta Win32 version",
    " molecular mechanics and dynamics: statements end with ;",
};

TEST_F(Orva32, RunsTheCommandFileThenTypedStatementsAndClosesWithStatusZero) {
    write_file("start.orq", "seti n 7;\ndump variable;\n");
    start("start.orq");
    text_dump d = wait_line("#done ;");
    const std::vector<std::string> startup = {
        banner[0],
        banner[1],
        "echo off ;",
        "setf mxdq 0.050000 ;",
        "setf mxcut 6.000000 ;",
        "seti nostep 1 ;",
        "seti numatm 0 ;",
        "setf l2f 0.000000 ;",
        "setf lmaxf -1.000000 ;",
        "seti n 7 ;",
        "#done ;",
    };
    EXPECT_EQ(d.ring, startup);

    type("seti m 3;dump variable;\n");
    d = wait_line("seti m 3 ;");
    const std::vector<std::string> typed = {
        "#done ;",
        "seti m 3;dump variable;",
        "seti m 3;",
        "dump variable;",
        "setf mxdq 0.050000 ;",
        "setf mxcut 6.000000 ;",
        "seti nostep 1 ;",
        "seti numatm 0 ;",
        "setf l2f 0.000000 ;",
        "setf lmaxf -1.000000 ;",
        "seti n 7 ;",
        "seti m 3 ;",
    };
    EXPECT_EQ(d.tail_from("#done ;"), typed);
    // The window shows the newest lines, the last complete line at the bottom.
    ASSERT_FALSE(d.rows.empty());
    EXPECT_EQ(d.rows.back(), "seti m 3 ;");
    ASSERT_LE(d.rows.size(), d.ring.size());
    EXPECT_EQ(d.rows, std::vector<std::string>(d.ring.end() - static_cast<long>(d.rows.size()), d.ring.end()));

    screenshot(artefacts + "\\orva32-window.bmp");
    PostMessageA(text, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(exit_code(), 0u);
}

TEST_F(Orva32, AnArgumentThatNamesNoFileIsPassedOverInSilence) {
    start("nosuch.orq");
    type("seti k 1;dump variable;\n");
    text_dump d = wait_line("seti k 1 ;");
    EXPECT_EQ(d.ring[0], banner[0]);
    EXPECT_EQ(d.ring[1], banner[1]);
    EXPECT_EQ(d.ring[2], "seti k 1;dump variable;");
    EXPECT_FALSE(d.has("#done ;"));
    type("exit;\n");
    EXPECT_EQ(exit_code(), 0u);
}

TEST_F(Orva32, TypedLinesAreEditedAndCleanedBeforeTheReaderSeesThem) {
    start("");
    // Backspaces on the empty partial line change nothing; within the line
    // they remove characters; a tab reaches the reader as a blank.
    type("\b\bsexi\b\bti\tq 5;dump variable;\n");
    text_dump d = wait_line("seti q 5 ;");
    EXPECT_TRUE(d.has("seti\tq 5;dump variable;"));  // the echo as typed, backspaces applied
    EXPECT_TRUE(d.has("seti q 5;"));                 // the statement echo: the tab is a blank

    // Only 255 characters are counted: those typed past them are dropped,
    // and Enter after them still ends the line.
    std::string full;
    for (int k = 0; k < 28; k++) full += "seti w 9;";
    full += "   ";
    ASSERT_EQ(full.size(), 255u);
    std::string past;
    for (int k = 0; k < 5; k++) past += "seti w 5;";
    type(full + past + "\n");
    // 28 statements; the first echo starts with the blank of the Enter before.
    d = wait_text(
        [](const text_dump& t) { return t.count("seti w 9;") == 27 && t.has(" seti w 9;") && t.waiting; });
    EXPECT_TRUE(d.has(full + past));  // the screen shows everything typed
    // The next line goes through at once.
    type("dump variable;\n");
    d = wait_line("seti w 9 ;");
    EXPECT_FALSE(d.has("seti w 5;"));
    EXPECT_FALSE(d.has("seti w 5 ;"));
    type("exit;\n");
    EXPECT_EQ(exit_code(), 0u);
}

TEST_F(Orva32, KeysScrollTheTextWindow) {
    std::string file;
    for (int i = 0; i < 40; i++) file += "seti v" + std::to_string(i) + " " + std::to_string(i) + ";\n";
    file += "dump variable;\n";
    write_file("many.orq", file);
    start("many.orq");
    text_dump d = wait_line("#done ;");
    ASSERT_FALSE(d.rows.empty());
    EXPECT_EQ(d.rows.back(), "#done ;");
    const std::vector<std::string> newest = d.rows;

    key(VK_UP);  // one line into older text
    d = wait_text([&](const text_dump& t) { return !t.rows.empty() && t.rows.back() != "#done ;"; });
    EXPECT_EQ(d.rows.back(), "seti v39 39 ;");
    key(VK_PRIOR);  // a page towards the newest text: held at the newest
    d = wait_text([&](const text_dump& t) { return t.rows == newest; });
    EXPECT_EQ(d.rows, newest);
    key(VK_UP);
    key(VK_UP);
    d = wait_text([&](const text_dump& t) { return !t.rows.empty() && t.rows.back() == "seti v38 38 ;"; });
    EXPECT_EQ(d.rows.back(), "seti v38 38 ;");
    key(VK_HOME);
    d = wait_text([&](const text_dump& t) { return t.rows == newest; });
    EXPECT_EQ(d.rows, newest);
    PostMessageA(text, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(exit_code(), 0u);
}

TEST_F(Orva32, RowsLeftEmptyByAScrollAreClearedToWhite) {
    // 18 lines in the ring: the banner, "echo off ;", 14 variables, "#done ;".
    std::string file;
    for (int i = 0; i < 8; i++) file += "seti v" + std::to_string(i) + " " + std::to_string(i) + ";\n";
    write_file("few.orq", file + "dump variable;\n");
    start("few.orq");
    text_dump d = wait_text([](const text_dump& t) { return t.has("#done ;") && t.waiting; });
    ASSERT_EQ(d.ring.size(), 18u);
    const int cy = text_row_height();
    const int full_rows = static_cast<int>(d.rows.size());
    ASSERT_GE(full_rows, 10);
    // Before: text down to the last row.
    EXPECT_TRUE(eventually([&] { return stained_below(client_picture(text), (full_rows - 1) * cy, d, cy) > 0; }));

    key(VK_NEXT);  // a page into older text: only the oldest lines are left
    d = wait_text([&](const text_dump& t) {
        return !t.rows.empty() && t.rows.front() == banner[0] && static_cast<int>(t.rows.size()) < full_rows;
    });
    const int rows = static_cast<int>(d.rows.size());
    ASSERT_LT(rows, full_rows - 2);
    // Every pixel below the last row is white (the caret aside).
    int stained = -1;
    EXPECT_TRUE(eventually([&] {
        return (stained = stained_below(client_picture(text), rows * cy, d, cy)) == 0;
    })) << stained
        << " pixels below row " << rows << " are not white";
    // And back at the newest text the window is painted in full again.
    key(VK_PRIOR);
    d = wait_text([&](const text_dump& t) { return static_cast<int>(t.rows.size()) == full_rows; });
    EXPECT_TRUE(eventually([&] { return stained_below(client_picture(text), (full_rows - 1) * cy, d, cy) > 0; }));
    PostMessageA(text, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(exit_code(), 0u);
}

TEST_F(Orva32, TheScrollBarThumbMovesATenthOfTheWay) {
    std::string file;
    for (int i = 0; i < 40; i++) file += "seti v" + std::to_string(i) + " " + std::to_string(i) + ";\n";
    file += "dump variable;\n";
    write_file("many.orq", file);
    start("many.orq");
    wait_text([](const text_dump& d) { return d.has("#done ;") && d.waiting; });
    // The bottom row once the window has handled everything posted so far.
    auto bottom_row = [&](const std::string& awaited) {
        const text_dump d = wait_text(
            [&](const text_dump& t) { return !t.rows.empty() && t.rows.back() == awaited; });
        return d.rows.empty() ? std::string() : d.rows.back();
    };
    auto thumb = [&](int position) { PostMessageA(text, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, position), 0); };
    // The position stands in the high word; the step is a tenth of its
    // distance from the lines scrolled back, cut towards zero.
    thumb(30);  // 0 + 30 / 10
    EXPECT_EQ(bottom_row("seti v37 37 ;"), "seti v37 37 ;");
    thumb(35);  // 3 + 32 / 10
    EXPECT_EQ(bottom_row("seti v34 34 ;"), "seti v34 34 ;");
    thumb(0);      // -6 / 10: no step
    key(VK_DOWN);  // then one line towards the newest text
    EXPECT_EQ(bottom_row("seti v35 35 ;"), "seti v35 35 ;");
    PostMessageA(text, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(exit_code(), 0u);
}

// A command file long enough that messages arrive while it runs.
std::string long_file() {
    std::string f;
    for (int i = 0; i < 20000; i++) f += "seti x 1;\n";
    return f + "dump variable;\n";
}

// Two atoms as the preprocessor writes them.
const std::string two_atoms =
    "atom 0.000000 0.000000 0.000000 100 eth.c1 0.000000 24.539503 952.141602 12.000000 ;\n"
    "atom 1.540000 0.000000 0.000000 101 eth.c2 -0.030000 24.539503 952.141602 12.000000 ;\n";

TEST_F(Orva32, TypingAndMenuCommandsDuringAStatementAreBusy) {
    // With atoms, so that showing the drawing window is not refused.
    write_file("long.orq", two_atoms + long_file());
    start("long.orq");
    type_now("abc");
    PostMessageA(text, WM_COMMAND, 700, 0);  // a main-menu command
    PostMessageA(text, WM_COMMAND, 601, 0);  // showing the drawing window goes through
    text_dump d = wait_line("#done ;");
    EXPECT_EQ(d.count("Busy"), 4);
    // Nothing of "abc" was echoed or kept for the next typed line.
    type("seti y 2;dump variable;\n");
    d = wait_line("seti y 2 ;");
    EXPECT_TRUE(d.has("seti y 2;dump variable;"));
    const std::vector<std::string> after = d.tail_from("#done ;");
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[1], "seti y 2;dump variable;");
    PostMessageA(text, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(exit_code(), 0u);
}

TEST_F(Orva32, ACloseThatDestroysTheWindowEndsTheProgram) {
    // Not the system close command: the default handling destroys the window,
    // and the keyboard reader must not go on waiting without it.
    start("");
    wait_text([](const text_dump& d) { return d.waiting; });
    PostMessageA(text, WM_CLOSE, 0, 0);
    EXPECT_EQ(exit_code(), 0u);
}

TEST_F(Orva32, ClosingWhileAStatementRunsEndsTheProgramWithStatusZero) {
    write_file("long.orq", long_file());
    start("long.orq");
    PostMessageA(text, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(exit_code(), 0u);
}

// Starts a Linux program (Wine starts it like any other); Wine gives no exit
// status for it, so the caller checks its effect.
void start_linux(const std::string& command) {
    std::string line = command;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION p = {};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &p))
        << "cannot start " << command;
    CloseHandle(p.hProcess);
    CloseHandle(p.hThread);
}

TEST_F(Orva32, RealKeystrokesFromTheKeyboardAreTyped) {
    start("");
    wait_text([](const text_dump& d) { return d.waiting; });
    // A click into the window makes it active, then key presses go through
    // the X server into Wine's desktop, which hands them to the text window
    // as key-down and character messages. Wine's desktop starts at the
    // origin of the virtual screen.
    RECT r;
    GetWindowRect(text, &r);
    const std::string at = std::to_string((r.left + r.right) / 2) + " " + std::to_string((r.top + r.bottom) / 2);
    start_linux("Z:\\usr\\bin\\xdotool mousemove " + at +
                " click 1 sleep 0.3"
                " type --delay 20 \"seti r 8;dump variable;\n\"");  // the line feed is the Enter key
    text_dump d = wait_line("seti r 8 ;");
    EXPECT_TRUE(d.has("seti r 8;dump variable;"));
    PostMessageA(text, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(exit_code(), 0u);
}

TEST_F(Orva32, ErrorBoxOkGoesOnAndCancelEndsTheProgram) {
    start("");
    type("tailor;\n");
    HWND box = wait_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box_text(box), " undefined tailor option ");
    press(box, IDOK);
    // The second box names the missing option word: empty here.
    ASSERT_TRUE(eventually([&] {
        HWND b = window_of(pi.dwProcessId, "#32770", "ORVA Error Message");
        return b && b != box;
    }));
    box = wait_box();
    EXPECT_EQ(box_text(box), "");
    press(box, IDOK);
    type("seti z 4;dump variable;\n");
    text_dump d = wait_line("seti z 4 ;");
    EXPECT_TRUE(d.has("seti z 4 ;"));

    type("tailor;\n");
    box = wait_box();
    ASSERT_NE(box, nullptr);
    press(box, IDCANCEL);
    EXPECT_EQ(exit_code(), 0u);
}
// The menu commands, sent as the menu sends them.
class Orva32Menu : public Orva32 {
protected:
    void command(int id) { PostMessageA(text, WM_COMMAND, static_cast<WPARAM>(id), 0); }
    // Starts with the two atoms read and the reader waiting.
    void start_with_atoms() {
        write_file("atoms.orq", two_atoms);
        start("atoms.orq");
        wait_text([](const text_dump& d) { return d.has("#done ;") && d.waiting; });
    }
    // The file dialog of the last command, answered with `name`.
    void answer_dialog(const std::string& name) {
        HWND dialog = nullptr;
        ASSERT_TRUE(eventually([&] { return (dialog = window_of(pi.dwProcessId, "#32770", "Open")) != nullptr; }))
            << "no file dialog";
        ASSERT_TRUE(answer_file_dialog(dialog, name));
    }
    void close_program() {
        PostMessageA(text, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_EQ(exit_code(), 0u);
    }
};

TEST_F(Orva32Menu, ItemsFromTheBuildMenuOnNeedAtoms) {
    start("");
    wait_text([](const text_dump& d) { return d.waiting; });
    for (int id : {301, 401, 602}) {
        command(id);
        HWND box = wait_box("ORVA warning message");
        ASSERT_NE(box, nullptr) << id;
        EXPECT_EQ(box_text(box), "You must read in some atoms in order to run this command");
        press(box, IDOK);
        ASSERT_TRUE(eventually([&] { return !IsWindow(box); }));
    }
    // The potential items need no atoms; nothing of the refused ones was sent.
    // Each is sent once the one before has run (a command sent while a
    // statement runs is refused as busy).
    command(201);
    wait_line("use none;");
    command(233);
    wait_line("use debye;");
    command(212);
    text_dump d = wait_line("use mmbond;");
    EXPECT_EQ(d.tail_from("use none;"), (std::vector<std::string>{"use none;", "use debye;", "use mmbond;"}));
    EXPECT_FALSE(d.has("gsdg 10;"));
    EXPECT_FALSE(d.has("monitor;"));
    close_program();
}

TEST_F(Orva32Menu, NonZeroFreezeIsSentOnceAndRefusedAfterwards) {
    start_with_atoms();
    command(313);
    wait_line(" nzinactive 0 32767;");
    command(313);
    HWND box = wait_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box_text(box), "This has been done already");
    press(box, IDOK);
    command(311);
    text_dump d = wait_line(" active 0 32767;");
    EXPECT_EQ(d.count(" nzinactive 0 32767;"), 1);
    close_program();
}

TEST_F(Orva32Menu, TheNonZeroFreezeOfSomeAtomsNewIsSentOnce) {
    start_with_atoms();
    // The item's statements run inside the wait for a typed line, so the
    // window waits throughout; the last pass of gsdg marks their end.
    command(302);
    wait_text([](const text_dump& d) { return d.count(" iter 9 starting  done ") == 1; });
    command(302);
    text_dump d = wait_text(
        [](const text_dump& t) { return t.count("gsdg 10;") == 2 && t.count(" iter 9 starting  done ") == 2; });
    EXPECT_EQ(d.count("nzinactive 0 32767;"), 1);
    // It counts as the non-zero freeze of its own item.
    command(313);
    HWND box = wait_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box_text(box), "This has been done already");
    press(box, IDOK);
    close_program();
}

TEST_F(Orva32Menu, ChargesOfAHundredAtomsAreRefused) {
    std::string atoms;
    for (int i = 0; i < 100; i++)
        atoms += "atom " + std::to_string(i) + ".0 0.0 0.0 " + std::to_string(100 + i) +
                 " eth.c1 0.0 24.539503 952.141602 12.0 ;\n";
    write_file("hundred.orq", atoms);
    start("hundred.orq");
    wait_text([](const text_dump& d) { return d.has("#done ;") && d.waiting; });
    command(303);
    HWND box = wait_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box_text(box), "there are too many atoms for one pass");
    press(box, IDOK);
    type("seti c 1;dump variable;\n");
    text_dump d = wait_line("seti c 1;dump variable;");
    EXPECT_FALSE(d.has(" momadd 0 32767;"));
    EXPECT_FALSE(d.has("# adding all atoms to the mom list;"));
    close_program();
}

TEST_F(Orva32Menu, ChargesOfAFewAtomsAreSetUpAndRun) {
    start_with_atoms();
    command(303);
    text_dump d = wait_line(" mom 0 50;");
    const std::vector<std::string> sent = {"# adding all atoms to the mom list;", " momadd 0 32767;",
                                           "# use mom <total charge> < number of iterations>"};
    const std::vector<std::string> from = d.tail_from(sent[0]);
    ASSERT_GE(from.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(from.begin(), from.begin() + 3), sent);
    close_program();
}

TEST_F(Orva32Menu, TheDrawingWindowIsShownAndHidden) {
    start_with_atoms();
    HWND draw = FindWindowA("ORVA_draw", nullptr);
    ASSERT_NE(draw, nullptr);
    EXPECT_FALSE(IsWindowVisible(draw));
    command(602);  // already hidden: nothing
    command(601);
    EXPECT_TRUE(eventually([&] { return IsWindowVisible(draw) != FALSE; }));
    command(602);
    EXPECT_TRUE(eventually([&] { return !IsWindowVisible(draw); }));
    close_program();
}

// The dialogs keep names of at most 59 characters: the files live in a short
// folder of the Wine prefix.
const std::string short_dir = "C:\\mn";

TEST_F(Orva32Menu, AFileChosenInTheDialogIsReadThenDumpedIntoAnother) {
    CreateDirectoryA(short_dir.c_str(), nullptr);
    std::ofstream(short_dir + "\\in%1.orq", std::ios::binary)
        << two_atoms << "bond 100 101 1.54 100;\nseti q 6;\n"
        << "noel 100 101 3 2 4 10 10;\n";
    DeleteFileA((short_dir + "\\atoms.orq").c_str());
    DeleteFileA((short_dir + "\\geom.geo").c_str());
    start("");
    wait_text([](const text_dump& d) { return d.waiting; });
    command(101);
    answer_dialog(short_dir + "\\in%1.orq");
    text_dump d = wait_text([](const text_dump& t) { return t.has("#done ;") && t.waiting; });
    // The name is shown as it stands; the file is read with echo off.
    EXPECT_EQ(d.tail_from("echo off;"),
              (std::vector<std::string>{"echo off;", "# read " + short_dir + "\\in%1.orq ; ", "#done ;"}));

    // Only the atoms, into a new file.
    command(104);
    answer_dialog(short_dir + "\\atoms.orq");
    d = wait_text([](const text_dump& t) { return t.count("#done ;") == 2 && t.waiting; });
    std::ifstream in(short_dir + "\\atoms.orq", std::ios::binary);
    std::string first;
    std::string seen;
    for (const std::string& l : d.ring) seen += "  [" + l + "]\n";
    ASSERT_TRUE(std::getline(in, first)) << "nothing written; the window holds:\n" << seen;
    EXPECT_EQ(first.rfind("atom ", 0), 0u) << first;

    // The geometry: the terms without the atoms.
    command(105);
    answer_dialog(short_dir + "\\geom.geo");
    d = wait_text([](const text_dump& t) { return t.count("#done ;") == 3 && t.waiting; });
    std::ifstream geo(short_dir + "\\geom.geo", std::ios::binary);
    std::vector<std::string> written;
    for (std::string l; std::getline(geo, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();  // the file is written in text mode
        written.push_back(l);
    }
    EXPECT_EQ(written,
              (std::vector<std::string>{"bond 100 101 1.540000 100.000000 ;",
                                        "noel 100 101 3.000000 2.000000 4.000000 10.000000 10.000000 ;"}));

    // The whole model: the atoms, then every family's records, the NOE
    // bounds (the eleventh word of the list) included.
    DeleteFileA((short_dir + "\\whole.orq").c_str());
    command(102);
    answer_dialog(short_dir + "\\whole.orq");
    d = wait_text([](const text_dump& t) { return t.count("#done ;") == 4 && t.waiting; });
    std::ifstream whole(short_dir + "\\whole.orq", std::ios::binary);
    std::vector<std::string> first_words;
    for (std::string l; std::getline(whole, l);) first_words.push_back(l.substr(0, l.find(' ')));
    EXPECT_EQ(first_words, (std::vector<std::string>{"atom", "atom", "bond", "noel"}));
    close_program();
}

TEST_F(Orva32Menu, ANameTooLongForTheDialogIsRefusedInAnErrorBox) {
    // 60 characters with the folder: one more than the dialogs keep.
    CreateDirectoryA(short_dir.c_str(), nullptr);
    const std::string name = short_dir + "\\" + std::string(60 - short_dir.size() - 5, 'n') + ".orq";
    ASSERT_EQ(name.size(), 60u);
    std::ofstream(name, std::ios::binary) << two_atoms;
    start("");
    wait_text([](const text_dump& d) { return d.waiting; });
    for (int id : {101, 104}) {
        command(id);
        answer_dialog(name);
        HWND box = wait_box();
        ASSERT_NE(box, nullptr) << id;
        EXPECT_EQ(box_text(box), " file name too long: at most 59 characters with its folder ");
        press(box, IDOK);
        ASSERT_TRUE(eventually([&] { return !IsWindow(box); }));
    }
    // Nothing ran, and the next dialog offers the last good name.
    command(101);
    HWND dialog = nullptr;
    ASSERT_TRUE(eventually([&] { return (dialog = window_of(pi.dwProcessId, "#32770", "Open")) != nullptr; }));
    char field[128] = {};
    GetDlgItemTextA(dialog, 0x47c, field, sizeof field);
    EXPECT_STREQ(field, "input.orq");
    press(dialog, IDCANCEL);
    ASSERT_TRUE(eventually([&] { return !IsWindow(dialog); }));
    type("seti p 1;dump variable;\n");
    text_dump d = wait_line("seti p 1 ;");
    ASSERT_GE(d.ring.size(), 3u);
    EXPECT_EQ(d.ring[2], "seti p 1;dump variable;");  // nothing printed before it
    EXPECT_FALSE(d.has("#done ;"));
    close_program();
}

TEST_F(Orva32Menu, ThePreprocessorIsStartedWithoutWaiting) {
    // The shell finds tolmar.exe in the engine's working folder.
    ASSERT_TRUE(CopyFileA(tolmar_program.c_str(), (dir + "\\tolmar.exe").c_str(), FALSE));
    start("");
    wait_text([](const text_dump& d) { return d.waiting; });
    command(107);
    HWND prep = nullptr;
    ASSERT_TRUE(eventually([&] { return (prep = FindWindowA("preorva_main", "preORVA")) != nullptr; }));
    // The engine goes on at once.
    type("seti p 1;dump variable;\n");
    wait_line("seti p 1 ;");
    PostMessageA(prep, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(eventually([] { return FindWindowA("preorva_main", "preORVA") == nullptr; }));
    close_program();
}
}  // namespace
