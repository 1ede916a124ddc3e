// The drawing window of orva32.exe driven from outside: it is shown, resized,
// read back from the screen and from the clipboard, clicked and scrolled, and
// its state is read through its dump message, the text window's through its
// own.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/draw_window.h"
#include "frontend/text_window.h"
#include "tests/frontend/wine/wine_drive.h"

namespace {
using namespace std::chrono_literals;

using namespace wine_drive;

const std::string program = windows_path(ORVA32_EXE);
const std::string work_root = windows_path(WORK_DIR);

struct projected {
    int serial, ix, iy, iz;
};

struct draw_dump {
    float scale = 0;
    int slab = 0, nsH = 0, nsV = 0, inpicked = 0, autoscale = 0, autocenter = 0, pageH = 0, pageV = 0;
    std::vector<std::string> picks;
    std::vector<projected> atoms;
    std::vector<std::vector<int>> menu;  // id, checked, grayed
    bool read = false;
    const projected& atom(int serial) const {
        for (const projected& a : atoms)
            if (a.serial == serial) return a;
        static const projected none = {-1, 0, 0, 0};
        return none;
    }
    int checked(int id) const { return item(id, 1); }
    int grayed(int id) const { return item(id, 2); }
    int item(int id, int k) const {
        for (const auto& m : menu)
            if (m[0] == id) return m[k];
        return -1;
    }
};

// A model of three atoms in the xy plane with two bonds of 1.54 A: a right
// angle at atom 2, and a fourth atom off the plane bonded to atom 3.
const char* model =
    "atom 0 0 0 1 m.a 0 0 0 12;\n"
    "atom 1.54 0 0 2 m.b 0 0 0 12;\n"
    "atom 1.54 1.54 0 3 m.c 0 0 0 12;\n"
    "atom 1.54 1.54 1.54 4 m.d 0 0 0 12;\n"
    "bond 1 2 1.54 100;\n"
    "bond 2 3 1.54 100;\n"
    "bond 3 4 1.54 100;\n";

class Draw : public ::testing::Test {
protected:
    std::string dir;
    PROCESS_INFORMATION pi = {};
    HWND text = nullptr, draw = nullptr;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        CreateDirectoryA(work_root.c_str(), nullptr);
        dir = work_root + "\\" + info->name();
        CreateDirectoryA(dir.c_str(), nullptr);
    }
    void TearDown() override { end_process(pi); }

    void start(const std::string& file) {
        std::ofstream(dir + "\\start.orq", std::ios::binary) << file;
        SetEnvironmentVariableA("ORVA_TEXT_DUMP", (dir + "\\text.txt").c_str());
        SetEnvironmentVariableA("ORVA_DRAW_DUMP", (dir + "\\draw.txt").c_str());
        ASSERT_TRUE(start_process(program, " start.orq", dir, pi));
        ASSERT_TRUE(
            eventually([&] { return (text = window_of(pi.dwProcessId, "ORVA_main", "ORVA", true)) != nullptr; }));
        // The drawing window is made just after the text window is shown.
        ASSERT_TRUE(eventually([&] {
            return (draw = window_of(pi.dwProcessId, "ORVA_draw", "ORVA Draw Window", false)) != nullptr;
        }));
        EXPECT_FALSE(IsWindowVisible(draw));  // created hidden
    }

    // Shows the drawing window on top at a known place and size.
    void show() {
        ShowWindow(draw, SW_SHOWNORMAL);
        SetWindowPos(draw, HWND_TOPMOST, 40, 40, 420, 360, SWP_SHOWWINDOW);
        ASSERT_TRUE(eventually([&] { return dump_draw().pageH > 0; }));
    }

    std::vector<std::string> text_ring() { return read_dump(text, ORVA_WM_DUMPTEXT, dir + "\\text.txt").ring; }
    bool text_has(const std::string& prefix) {
        for (const std::string& l : text_ring())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }

    draw_dump dump_draw() {
        draw_dump d;
        DWORD_PTR written = 0;
        if (!SendMessageTimeoutA(draw, ORVA_WM_DUMPDRAW, 0, 0, SMTO_NORMAL, 5000, &written) || written != 1)
            return d;
        std::ifstream in(dir + "\\draw.txt", std::ios::binary);
        for (std::string l; std::getline(in, l);) {
            std::istringstream w(l);
            std::string kind;
            w >> kind;
            if (kind == "view") {
                w >> d.scale >> d.slab >> d.nsH >> d.nsV >> d.inpicked >> d.autoscale >> d.autocenter >>
                    d.pageH >> d.pageV;
                d.read = true;
            } else if (kind == "menu") {
                std::vector<int> m(3);
                w >> m[0] >> m[1] >> m[2];
                d.menu.push_back(m);
            } else if (kind == "pick") {
                d.picks.push_back(l.substr(5));
            } else if (kind == "atom") {
                projected p;
                w >> p.serial >> p.ix >> p.iy >> p.iz;
                d.atoms.push_back(p);
            }
        }
        return d;
    }

    // Double clicks near an atom's projection and waits for the pick.
    void pick(int serial) {
        const draw_dump before = dump_draw();
        const projected& a = before.atom(serial);
        PostMessageA(draw, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(a.ix + 3, a.iy - 2));
        ASSERT_TRUE(eventually([&] {
            return dump_draw().picks.size() > before.picks.size() || dump_draw().inpicked != before.inpicked;
        }));
    }

    // The colour of a client pixel as the screen shows it.
    COLORREF pixel(int x, int y) {
        POINT p = {x, y};
        ClientToScreen(draw, &p);
        HDC screen = GetDC(nullptr);
        const COLORREF c = GetPixel(screen, p.x, p.y);
        ReleaseDC(nullptr, screen);
        return c;
    }

    HWND wait_box(const char* caption) {
        HWND box = nullptr;
        eventually([&] { return (box = window_of(pi.dwProcessId, "#32770", caption, true)) != nullptr; });
        return box;
    }
    static void press_ok(HWND box) { press(box, IDOK); }

    void close_program() {
        PostMessageA(text, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    }
};

TEST_F(Draw, ShowsTheFittedModelPicksAtomsAndAnalysesTheLastPick) {
    ASSERT_NO_FATAL_FAILURE(start(std::string(model) + "dump variable;\n"));
    ASSERT_TRUE(eventually([&] { return text_has("#done ;"); }));
    ASSERT_NO_FATAL_FAILURE(show());
    draw_dump d = dump_draw();
    RECT client;
    GetClientRect(draw, &client);
    EXPECT_EQ(d.pageH, client.right);
    EXPECT_EQ(d.pageV, client.bottom);
    EXPECT_EQ(d.checked(201), 1);
    EXPECT_EQ(d.checked(207), 1);
    EXPECT_EQ(d.checked(208), 1);
    for (int id : {209, 301, 302, 310, 311, 312, 313, 314}) EXPECT_EQ(d.grayed(id), 1) << id;
    EXPECT_EQ(d.grayed(204), 0);

    // Seen down z, centred on the mean and fitted: x and y spans are equal,
    // so the height is fitted, the extent being half of it.
    const projected a1 = d.atom(1), a2 = d.atom(2), a3 = d.atom(3), a4 = d.atom(4);
    EXPECT_EQ(a1.iy, a2.iy);
    EXPECT_EQ(a2.ix, a3.ix);
    EXPECT_EQ(a3.ix, a4.ix);
    EXPECT_GT(a1.ix, a2.ix);  // x grows to the left
    EXPECT_NEAR(a1.iy - a3.iy, d.pageV / 2, 1);
    EXPECT_NEAR((a1.ix + a2.ix + a3.ix + a4.ix) / 4, d.pageH / 2, 1);
    EXPECT_NEAR((a1.iy + a2.iy + a3.iy + a4.iy) / 4, d.pageV / 2, 1);
    EXPECT_GT(a4.iz, a3.iz);

    // The bonds are black lines on white.
    const int mx = (a1.ix + a2.ix) / 2, my = a1.iy;
    EXPECT_TRUE(eventually([&] { return pixel(mx, my) == RGB(0, 0, 0); })) << std::hex << pixel(mx, my);
    EXPECT_EQ(pixel(mx, my + 20), RGB(255, 255, 255));

    // The label of a pick is written right of and below its atom, where no
    // bond runs.
    auto label_drawn = [&] {
        for (int y = a2.iy + 3; y < a2.iy + 14; y++)
            for (int x = a2.ix + 2; x < a2.ix + 40; x++)
                if (pixel(x, y) == RGB(0, 0, 0)) return true;
        return false;
    };
    EXPECT_FALSE(label_drawn());
    pick(2);
    EXPECT_TRUE(eventually(label_drawn));
    d = dump_draw();
    ASSERT_EQ(d.picks, std::vector<std::string>{"m.b 2"});
    for (int id : {310, 311, 312, 313, 314}) EXPECT_EQ(d.grayed(id), 0) << id;
    EXPECT_EQ(d.grayed(301), 1);
    PostMessageA(draw, WM_COMMAND, 310, 0);
    EXPECT_TRUE(
        eventually([&] { return text_has("Bond m.a 1 m.b 2 E 0.000000 value 1.540000 error 0.000000"); }));
    EXPECT_TRUE(text_has("Bond m.b 2 m.c 3 E "));
    EXPECT_FALSE(text_has("Bond m.c 3 m.d 4 E "));
    PostMessageA(draw, WM_COMMAND, 314, 0);
    EXPECT_TRUE(eventually([&] { return text_has("Vnonbon total    m.b 2 Eq "); }));
    EXPECT_FALSE(text_has("Vnonbon total    m.a 1 Eq "));

    // A click 10 or more away from every atom picks nothing.
    PostMessageA(draw, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(mx, my + 30));
    PostMessageA(draw, WM_LBUTTONDBLCLK, MK_LBUTTON | MK_SHIFT, MAKELPARAM(a1.ix, a1.iy));
    pick(1);
    d = dump_draw();
    ASSERT_EQ(d.picks, (std::vector<std::string>{"m.b 2", "m.a 1"}));
    EXPECT_EQ(d.grayed(301), 0);

    // The distance: a red dotted line over the bond.
    PostMessageA(draw, WM_COMMAND, 301, 0);
    EXPECT_TRUE(eventually([&] {
        for (int x = a2.ix + 1; x < a1.ix; x++)
            if (pixel(x, my) == RGB(255, 0, 0)) return true;
        return false;
    }));

    // A thin slab: atoms 1, 2 and 3 lie behind it, so their bonds, the
    // distance and the labels go.
    ASSERT_LT(a2.iz, -20);
    ASSERT_LT(a3.iz, -20);
    PostMessageA(draw, WM_COMMAND, 203, 0);
    PostMessageA(draw, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 10), 0);
    ASSERT_TRUE(eventually([&] { return dump_draw().slab == 10; }));
    EXPECT_TRUE(eventually([&] { return pixel(mx, my) == RGB(255, 255, 255) && !label_drawn(); }));
    EXPECT_EQ(pixel(a2.ix, (a2.iy + a3.iy) / 2), RGB(255, 255, 255));

    // Closing hides the window; the program goes on.
    PostMessageA(draw, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(eventually([&] { return !IsWindowVisible(draw); }));
    EXPECT_TRUE(IsWindow(draw));
    EXPECT_EQ(dump_draw().picks.size(), 2u);
    close_program();
}

TEST_F(Draw, BarsKeysModesTorsionChecksAndTheClipboard) {
    ASSERT_NO_FATAL_FAILURE(start(std::string(model) + "dump variable;\n"));
    ASSERT_TRUE(eventually([&] { return text_has("#done ;"); }));
    ASSERT_NO_FATAL_FAILURE(show());
    // A quarter turn about y from the horizontal thumb: x now runs in depth.
    PostMessageA(draw, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 250), 0);
    draw_dump d;
    ASSERT_TRUE(eventually([&] { return (d = dump_draw()).nsH == 250; }));
    EXPECT_NEAR(d.atom(1).ix, d.atom(2).ix, 1);
    EXPECT_NE(d.atom(1).iz, d.atom(2).iz);
    PostMessageA(draw, WM_KEYDOWN, VK_RIGHT, 1);
    PostMessageA(draw, WM_KEYDOWN, VK_UP, 1);
    ASSERT_TRUE(eventually([&] { return (d = dump_draw()).nsH == 260 && d.nsV == 1; }));
    PostMessageA(draw, WM_KEYDOWN, VK_HOME, 1);
    ASSERT_TRUE(eventually([&] { return (d = dump_draw()).nsH == 0 && d.nsV == 0; }));

    // Scale-Slab with autoscale off: a line step is a tenth, the scale stays.
    PostMessageA(draw, WM_COMMAND, 207, 0);
    PostMessageA(draw, WM_COMMAND, 203, 0);
    ASSERT_TRUE(eventually([&] { return (d = dump_draw()).checked(203) == 1; }));
    EXPECT_EQ(d.checked(201), 0);
    EXPECT_EQ(d.checked(207), 0);
    EXPECT_EQ(d.nsV, 1000);
    const float fitted = d.scale;
    PostMessageA(draw, WM_HSCROLL, SB_LINEDOWN, 0);
    PostMessageA(draw, WM_VSCROLL, SB_PAGEUP, 0);
    ASSERT_TRUE(eventually([&] { return (d = dump_draw()).slab == 990; }));
    EXPECT_NEAR(d.scale, fitted + 0.1f, 1e-4f);

    // Four picks with a repeated atom: the torsion is refused with the serials.
    for (int s : {2, 1, 3, 2}) pick(s);
    d = dump_draw();
    EXPECT_EQ(d.grayed(209), 0);
    PostMessageA(draw, WM_COMMAND, 323, 0);
    HWND box = wait_box("ORVA caution");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box_text(box), "Please pick 4 unique atoms 2 1 3 2");
    press_ok(box);
    EXPECT_TRUE(eventually([&] { return !IsWindow(box); }));

    // Clearing the picks greys the pick items again.
    PostMessageA(draw, WM_COMMAND, 206, 0);
    ASSERT_TRUE(eventually([&] { return dump_draw().picks.empty(); }));
    d = dump_draw();
    EXPECT_EQ(d.inpicked, 0);
    for (int id : {209, 301, 302, 310, 314}) EXPECT_EQ(d.grayed(id), 1) << id;

    // The picture on the clipboard, read and played back here.
    PostMessageA(draw, WM_COMMAND, 103, 0);  // down z again
    PostMessageA(draw, WM_COMMAND, 100, 0);
    METAFILEPICT pict = {};
    ASSERT_TRUE(eventually([&] {
        if (!OpenClipboard(nullptr)) return false;
        bool got = false;
        if (HANDLE h = GetClipboardData(CF_METAFILEPICT)) {
            if (auto* p = static_cast<METAFILEPICT*>(GlobalLock(h))) {
                pict = *p;
                pict.hMF = CopyMetaFileA(p->hMF, nullptr);
                GlobalUnlock(h);
                got = pict.hMF != nullptr;
            }
        }
        CloseClipboard();
        return got;
    }));
    d = dump_draw();
    EXPECT_EQ(pict.mm, MM_ANISOTROPIC);
    EXPECT_EQ(pict.xExt, d.pageH * 50);
    EXPECT_EQ(pict.yExt, d.pageV * 50);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, d.pageH, d.pageV);
    HGDIOBJ old = SelectObject(mem, bmp);
    PatBlt(mem, 0, 0, d.pageH, d.pageV, BLACKNESS);
    ASSERT_TRUE(PlayMetaFile(mem, pict.hMF));
    const projected a1 = d.atom(1), a2 = d.atom(2);
    EXPECT_EQ(GetPixel(mem, (a1.ix + a2.ix) / 2, a1.iy), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(mem, (a1.ix + a2.ix) / 2, a1.iy + 20), RGB(255, 255, 255));  // filled white
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    DeleteMetaFile(pict.hMF);
    close_program();
}

// The "tset> original ..." lines of the text window, in order: the angle each
// torsion setting found before it turned the dihedral, and the one it left.
struct tset_report {
    float original, final;
};
std::vector<tset_report> tset_reports(const std::vector<std::string>& ring) {
    std::vector<tset_report> out;
    for (const std::string& l : ring) {
        tset_report r;
        float delta;
        if (std::sscanf(l.c_str(), "tset> original  %f delta %f final %f", &r.original, &delta, &r.final) == 3)
            out.push_back(r);
    }
    return out;
}

TEST_F(Draw, TorsionStatementsAndTheTorsionBarTakeTheLastFourPicksOldestFirst) {
    ASSERT_NO_FATAL_FAILURE(start(std::string(model) + "dump variable;\n"));
    ASSERT_TRUE(eventually([&] { return text_has("#done ;"); }));
    ASSERT_NO_FATAL_FAILURE(show());
    // Turned about y, so that atoms 3 and 4 (one above the other in z) part
    // on the screen and each can be picked.
    PostMessageA(draw, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 100), 0);
    draw_dump d;
    ASSERT_TRUE(eventually([&] { return (d = dump_draw()).nsH == 100; }));
    ASSERT_GE(std::abs(d.atom(3).ix - d.atom(4).ix) + std::abs(d.atom(3).iy - d.atom(4).iy), 20);
    for (int s : {1, 2, 3, 4}) ASSERT_NO_FATAL_FAILURE(pick(s));
    ASSERT_EQ(dump_draw().picks, (std::vector<std::string>{"m.a 1", "m.b 2", "m.c 3", "m.d 4"}));

    // A z angle of 100 bar steps, then the torsion set to 0 by its statement.
    PostMessageA(draw, WM_COMMAND, 202, 0);
    PostMessageA(draw, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 100), 0);
    ASSERT_TRUE(eventually([&] { return (d = dump_draw()).nsV == 100 && d.checked(202) == 1; }));
    PostMessageA(draw, WM_COMMAND, 323, 0);
    ASSERT_TRUE(
        eventually([&] { return text_has("tset 1 2 3 4 0 ;") && tset_reports(text_ring()).size() == 1; }));
    std::vector<tset_report> r = tset_reports(text_ring());
    EXPECT_NEAR(std::fabs(r[0].original), 90.0f, 0.01f);
    EXPECT_NEAR(r[0].final, 0.0f, 0.01f);

    // Y-torsion takes the bar value from the z angle; one line step sets the
    // dihedral to that value plus one, as an absolute angle of 2 pi / 1000
    // radians a step. The next "0" reports it as the original angle.
    const float zr = 100 * 6.2831853f / 1000;
    const int left = static_cast<int>(zr * 1000 / 6.2831853f);
    PostMessageA(draw, WM_COMMAND, 209, 0);
    ASSERT_TRUE(eventually([&] { return (d = dump_draw()).checked(209) == 1; }));
    EXPECT_EQ(d.checked(202), 0);
    EXPECT_EQ(d.nsV, left);
    PostMessageA(draw, WM_VSCROLL, SB_LINEDOWN, 0);
    ASSERT_TRUE(eventually([&] { return dump_draw().nsV == left + 1; }));
    EXPECT_EQ(tset_reports(text_ring()).size(), 1u);  // the bar's setting prints nothing
    PostMessageA(draw, WM_COMMAND, 323, 0);
    ASSERT_TRUE(eventually([&] { return tset_reports(text_ring()).size() == 2; }));
    r = tset_reports(text_ring());
    EXPECT_NEAR(r[1].original, (left + 1) * 360.0f / 1000.0f, 0.01f);

    PostMessageA(draw, WM_COMMAND, 325, 0);
    ASSERT_TRUE(
        eventually([&] { return text_has("tset 1 2 3 4 180 ;") && tset_reports(text_ring()).size() == 3; }));
    EXPECT_NEAR(std::fabs(tset_reports(text_ring())[2].final), 180.0f, 0.01f);
    PostMessageA(draw, WM_COMMAND, 322, 0);
    // tmin reports its start and end on one line of its own.
    auto reports = [&] {
        int n = 0;
        for (const std::string& l : text_ring()) n += l.rfind("tset> original  ", 0) == 0;
        return n;
    };
    ASSERT_TRUE(eventually([&] { return text_has("tmin 1 2 3 4 12 ;") && reports() == 4; }));
    PostMessageA(draw, WM_COMMAND, 321, 0);
    ASSERT_TRUE(eventually([&] { return text_has("tsearch 1 ;"); }));
    const std::vector<std::string> ring = text_ring();
    const auto side_chain = std::find(ring.begin(), ring.end(), "tgroup 1 1 2 3 4 0. 24 ;");
    ASSERT_NE(side_chain, ring.end());
    ASSERT_NE(side_chain + 1, ring.end());
    EXPECT_EQ(*(side_chain + 1), "tsearch 1 ;");
    close_program();
}

TEST_F(Draw, TorsionCommandsWaitForARunningStatement) {
    std::string file = model;
    for (int i = 0; i < 20000; i++) file += "seti x 1;\n";
    ASSERT_NO_FATAL_FAILURE(start(file + "dump variable;\n"));
    // The file's statements are pumped both inside a statement and between
    // two; between two the command runs (and with no picks does nothing), so
    // it is sent again until one arrives inside a statement.
    HWND box = nullptr;
    for (int k = 0; k < 200 && !box; k++) {
        PostMessageA(draw, WM_COMMAND, 325, 0);
        eventually([&] { return (box = window_of(pi.dwProcessId, "#32770", "ORVA caution", true)) != nullptr; },
                   50ms);
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box_text(box), "Please wait for the main process to finish");
    press_ok(box);
    // A command sent while the box was coming up gets a box of its own.
    EXPECT_TRUE(eventually([&] {
        if (HWND more = window_of(pi.dwProcessId, "#32770", "ORVA caution", true)) press_ok(more);
        return text_has("#done ;");
    }));
    close_program();
}
}  // namespace
