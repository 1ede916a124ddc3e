// The windowed preprocessor tolmar.exe driven from outside: its file
// questions are answered in the file dialogs or, the dialogs cancelled, typed
// into its text window; the written command file is compared with the
// expected one.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/prep/tolmar/tolmar.h"
#include "wine_drive.h"

namespace {
using namespace wine_drive;

const std::string program = windows_path(TOLMAR_EXE);
const std::string data = windows_path(PREP_DATA_DIR);
// The dialogs take names of at most 80 characters: the run's files live in a
// short folder of the Wine prefix.
const std::string work = "C:\\tm";

std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void copy_folder(const std::string& from, const std::string& to) {
    CreateDirectoryA(to.c_str(), nullptr);
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((from + "\\*").c_str(), &found);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << from;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            CopyFileA((from + "\\" + found.cFileName).c_str(), (to + "\\" + found.cFileName).c_str(), FALSE);
    } while (FindNextFileA(h, &found));
    FindClose(h);
}

class Tolmar : public ::testing::Test {
protected:
    PROCESS_INFORMATION pi = {};
    HWND text = nullptr;

    void SetUp() override {
        CreateDirectoryA(work.c_str(), nullptr);
        ASSERT_TRUE(CopyFileA((data + "\\atoms.def").c_str(), (work + "\\atoms.def").c_str(), FALSE));
        ASSERT_TRUE(CopyFileA((data + "\\mol.pdb").c_str(), (work + "\\mol.pdb").c_str(), FALSE));
        copy_folder(data + "\\dicts", work + "\\dicts");
        DeleteFileA((work + "\\out.orq").c_str());
        DeleteFileA((work + "\\dump.txt").c_str());
    }
    void TearDown() override { end_process(pi); }

    void start() {
        SetEnvironmentVariableA("ORVA_TEXT_DUMP", (work + "\\dump.txt").c_str());
        ASSERT_TRUE(start_process(program, "", work, pi)) << "cannot start " << program;
        ASSERT_TRUE(eventually([&] {
            return (text = window_of(pi.dwProcessId, "preorva_main", "preORVA")) != nullptr;
        })) << "no text window";
    }

    text_dump dump() { return read_dump(text, PREP_WM_DUMPTEXT, work + "\\dump.txt"); }

    text_dump wait_text(const std::function<bool(const text_dump&)>& done) {
        return wait_dump([&] { return dump(); }, done);
    }
    text_dump wait_line(const std::string& line) {
        return wait_text([&](const text_dump& d) { return d.has(line); });
    }

    HWND wait_dialog(const char* title) {
        HWND dialog = nullptr;
        eventually([&] { return (dialog = window_of(pi.dwProcessId, "#32770", title)) != nullptr; });
        return dialog;
    }
    void answer(const char* title, const std::string& name) {
        HWND dialog = wait_dialog(title);
        ASSERT_NE(dialog, nullptr) << "no dialog " << title;
        ASSERT_TRUE(answer_file_dialog(dialog, name));
        ASSERT_TRUE(eventually([&] { return !IsWindow(dialog); })) << title;
    }
    void cancel(const char* title) {
        HWND dialog = wait_dialog(title);
        ASSERT_NE(dialog, nullptr) << "no dialog " << title;
        press(dialog, IDCANCEL);
        ASSERT_TRUE(eventually([&] { return !IsWindow(dialog); })) << title;
    }
    // Types characters into the text window; a line feed is the Enter key.
    void type(const std::string& s) { post_typed(text, s); }
    DWORD exit_code() { return exit_status(pi.hProcess); }
    void offsets_and_finish() {
        // Both chain offsets typed at once: the second waits in the queue.
        wait_line(" New chain identifier found, A, please enter the offset");
        type("0\n10\n");
        text_dump d = wait_line(" Program finished. exit from the menu bar");
        EXPECT_TRUE(d.has(" New chain identifier found, B, please enter the offset"));
        // Written in text mode: every line ends in a carriage return and a
        // line feed on Windows.
        std::string written = read_file(work + "\\out.orq");
        EXPECT_NE(written.find("\r\n"), std::string::npos);
        std::erase(written, '\r');
        EXPECT_EQ(written, read_file(data + "\\expected\\windowed_mol.orq"));
    }
};

TEST_F(Tolmar, FilesFromTheDialogsAndTypedChainOffsetsGiveTheCommandFile) {
    start();
    answer("The atom definition file", work + "\\atoms.def");
    answer("Find me a template", work + "\\dicts\\ETH");  // only its folder is used
    answer("Find me the input coordinates", work + "\\mol.pdb");
    answer("Output ORVA file", work + "\\out.orq");
    offsets_and_finish();
    // Nothing was asked by typing.
    EXPECT_FALSE(dump().has(" atom definition file:>"));
    // The window stays until it is closed; closing ends the program.
    EXPECT_TRUE(IsWindow(text));
    PostMessageA(text, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(exit_code(), 0u);
}

TEST_F(Tolmar, CancelledDialogsAreAnsweredByTyping) {
    start();
    cancel("The atom definition file");
    wait_line(" atom definition file:>");
    type(work + "\\atoms.def\n");
    cancel("Find me a template");
    wait_line(" Residue dictionary directory:>");
    type("  " + work + "\\dicts\n");  // leading blanks skipped, a backslash appended
    cancel("Find me the input coordinates");
    wait_line(" atom input coordinate file:<cr> if none:>");
    type(work + "\\mol.pdb\n");
    cancel("Output ORVA file");
    wait_line(" ORVA file:>");
    type(work + "\\out.orq and more\n");  // the first word only
    offsets_and_finish();

    // After the run: a menu command is ignored, the keys scroll back.
    PostMessageA(text, WM_COMMAND, 101, 0);
    text_dump d = dump();
    ASSERT_FALSE(d.rows.empty());
    const std::string newest = d.rows.back();
    PostMessageA(text, WM_KEYDOWN, VK_UP, 1);
    d = wait_text([&](const text_dump& t) { return !t.rows.empty() && t.rows.back() != newest; });
    ASSERT_GE(d.ring.size(), 2u);
    EXPECT_EQ(d.rows.back(), d.ring[d.ring.size() - 2]);  // one line further back
    // The thumb moves the whole way to its position: 1 + (4 - 1) lines back.
    ASSERT_GE(d.ring.size(), 6u);
    const std::string fourth_back = d.ring[d.ring.size() - 5];
    PostMessageA(text, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 4), 0);
    d = wait_text([&](const text_dump& t) { return !t.rows.empty() && t.rows.back() == fourth_back; });
    ASSERT_FALSE(d.rows.empty());
    EXPECT_EQ(d.rows.back(), fourth_back);
    PostMessageA(text, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(exit_code(), 0u);
}

TEST_F(Tolmar, RowsLeftEmptyByTheThumbAreClearedToWhite) {
    start();
    answer("The atom definition file", work + "\\atoms.def");
    answer("Find me a template", work + "\\dicts\\ETH");
    answer("Find me the input coordinates", work + "\\mol.pdb");
    answer("Output ORVA file", work + "\\out.orq");
    offsets_and_finish();
    text_dump d = dump();
    const int cy = text_row_height();
    const int full_rows = static_cast<int>(d.rows.size());
    const int lines = static_cast<int>(d.ring.size());
    ASSERT_GE(full_rows, 10);
    EXPECT_TRUE(eventually([&] { return stained_below(client_picture(text), (full_rows - 1) * cy, d, cy) > 0; }));
    // The thumb dragged far back, as the bar reports a drag: only the three
    // oldest lines are left.
    for (int at = 1; at <= lines - 3; at++) PostMessageA(text, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, at), 0);
    PostMessageA(text, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, lines - 3), 0);
    PostMessageA(text, WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), 0);
    d = wait_text([&](const text_dump& t) { return t.rows.size() == 3u; });
    ASSERT_EQ(d.rows.size(), 3u);
    EXPECT_EQ(d.rows.front(), d.ring.front());
    int stained = -1;
    EXPECT_TRUE(eventually([&] { return (stained = stained_below(client_picture(text), 3 * cy, d, cy)) == 0; }))
        << stained << " pixels below the third row are not white";
    PostMessageA(text, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(exit_code(), 0u);
}

TEST_F(Tolmar, AFatalStopEndsTheProgramWithStatusZero) {
    start();
    cancel("The atom definition file");
    wait_line(" atom definition file:>");
    type(work + "\\missing.def\n");
    EXPECT_EQ(exit_code(), 0u);
}

TEST_F(Tolmar, ClosingDuringTheRunEndsTheProgramWithStatusZero) {
    start();
    ASSERT_NE(wait_dialog("The atom definition file"), nullptr);
    PostMessageA(text, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(exit_code(), 0u);
}
}  // namespace
