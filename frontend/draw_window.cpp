// The drawing window: the model as a wire-frame of its bonds, seen through the
// view and limited to a depth slab. The scroll bars turn the view or set the
// scale and the slab; a double click picks an atom; the menu shows distances
// and angles, prints the energy terms of the last pick, sends torsion
// statements and copies the picture to the clipboard. The window is created
// hidden at start-up, shown and hidden by the main menu, never destroyed, and
// projects the atoms again only on its own events.
#include "frontend/draw_window.h"

#include <cstdio>
#include <cstdlib>

#include "interpreter/eval.h"
#include "frontend/text_window.h"
#include "frontend/draw/draw_state.h"
#include "methods/tset.h"
#include "terms/angles.h"
#include "terms/anonbon.h"
#include "terms/bonds.h"
#include "terms/hybrid.h"
#include "terms/torsions.h"

HWND ORVAdrawhWnd = nullptr;

// One record serves the window procedure across all messages. It is built on the first call, with
// the picks and lists still marked as not cleared until WM_CREATE.
draw_window_state& draw_state() {
    static draw_window_state state;
    return state;
}

namespace {
// The values from IDM_A_BONDS to IDM_A_NONBONDED must stay consecutive, because enable_analyze
// loops over them. dump_draw repeats the ids as plain numbers, so a change here has to be made
// there as well.
enum : UINT {
    IDM_PASTE = 100,
    IDM_DOWN_X = 101,
    IDM_DOWN_Y = 102,
    IDM_DOWN_Z = 103,
    IDM_YX = 201,
    IDM_YZ = 202,
    IDM_SCALESLAB = 203,
    IDM_CENTER_LAST = 204,
    IDM_CENTER_MEAN = 205,
    IDM_CLEAR_PICKED = 206,
    IDM_AUTOSCALE = 207,
    IDM_AUTOCENTER = 208,
    IDM_YTORSION = 209,
    IDM_DISTANCE = 301,
    IDM_ANGLE = 302,
    IDM_CLEAR_DISTANCE = 304,
    IDM_CLEAR_ANGLE = 305,
    IDM_A_BONDS = 310,
    IDM_A_ANGLES = 311,
    IDM_A_TORSION = 312,
    IDM_A_HYBRID = 313,
    IDM_A_NONBONDED = 314,
    IDM_SIDE_CHAIN = 321,
    IDM_ANY = 322,
    IDM_TORSION_0 = 323,
    IDM_TORSION_180 = 325,
};

void repaint_now(HWND hWnd) {
    // No background erase is asked for, since paint covers the whole client area itself; erasing
    // first would flicker. UpdateWindow then paints at once instead of waiting for the message
    // queue.
    InvalidateRect(hWnd, nullptr, FALSE);
    UpdateWindow(hWnd);
}

void check(HMENU m, UINT id, bool on) { CheckMenuItem(m, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED)); }
void enable(HMENU m, UINT id, bool on) { EnableMenuItem(m, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); }
void enable_analyze(HMENU m, bool on) {
    for (UINT id = IDM_A_BONDS; id <= IDM_A_NONBONDED; id++) enable(m, id, on);
}

void caution(const char* text) { MessageBoxA(nullptr, text, "ORVA caution", MB_ICONEXCLAMATION | MB_OK); }

// The serial numbers of the last four picks, oldest first, when a torsion
// can be set on them; the user hears of a repeated atom.
bool torsion_atoms(const pick_ring& picks, int s[4]) {
    const int got = picks_torsion(picks, s);
    // A negative result comes after all four numbers are filled in, so they can be printed. Too
    // few picks give 0 and pass without a message.
    if (got < 0) {
        char text[128];
        std::snprintf(text, sizeof text, "Please pick 4 unique atoms %d %d %d %d", s[0], s[1], s[2], s[3]);
        caution(text);
    }
    return got > 0;
}

// Asked before a statement or tset is started from this window; on true the caller gives up, and
// the user has already been told.
bool engine_busy() {
    if (!interpreter().ORVAexecineval) return false;
    caution("Please wait for the main process to finish");
    return true;
}

// The bonds, each drawn with the pen in use and clipped to the slab.
void bondwalker(HDC hdc, int slab) {
    orvaATOM *a1 = nullptr, *a2 = nullptr;
    // An argument of 0 starts the walk and 1 continues it. The result tells whether another bond
    // follows the one just delivered, so the current bond is drawn before it is tested.
    int more = bond_next(0, &a1, &a2);
    while (a1) {
        bond_line l;
        if (clip_bond(a1->ix, a1->iy, a1->iz, a2->ix, a2->iy, a2->iz, slab, l)) {
            MoveToEx(hdc, l.x1, l.y1, nullptr);
            LineTo(hdc, l.x2, l.y2);
        }
        if (!more) break;
        more = bond_next(1, &a1, &a2);
    }
}

POINT midpoint(const orvaATOM& a, const orvaATOM& b) {
    // The half is dropped towards zero: 10 and 13 give 11.
    return {static_cast<int>((a.ix + b.ix) * 0.5), static_cast<int>((a.iy + b.iy) * 0.5)};
}

void distdraw(HDC hdc, const dist_entry* distlist, int slab) {
    for (int k = 0; k < NPICKED && distlist[k].a1; k++) {
        const orvaATOM &a = *distlist[k].a1, &b = *distlist[k].a2;
        // Unlike a bond, a distance line is not clipped at the slab; it disappears as soon as one
        // of its atoms is outside. Pen and text colour are those set by the caller.
        if (!in_slab(a, slab) || !in_slab(b, slab)) continue;
        char text[32];
        const int n = distance_text(a, b, text);
        MoveToEx(hdc, a.ix, a.iy, nullptr);
        LineTo(hdc, b.ix, b.iy);
        const POINT at = midpoint(a, b);
        TextOutA(hdc, at.x, at.y, text, n);
    }
}

void angledraw(HDC hdc, const angle_entry* anglist, int slab) {
    for (int k = 0; k < NPICKED && anglist[k].a1; k++) {
        const orvaATOM &a = *anglist[k].a1, &v = *anglist[k].vertex, &b = *anglist[k].a3;
        if (!in_slab(a, slab) || !in_slab(v, slab) || !in_slab(b, slab)) continue;
        char text[32];
        const int n = angle_text(a, v, b, text);
        // With an arm too short for an angle, neither line nor label is drawn.
        if (n == 0) continue;
        MoveToEx(hdc, a.ix, a.iy, nullptr);
        // The line joins the two outer atoms, not the arms, and the label sits at its middle.
        LineTo(hdc, b.ix, b.iy);
        const POINT at = midpoint(a, b);
        TextOutA(hdc, at.x, at.y, text, n);
    }
}

// The picture: labels of the picks inside the slab, the bonds with the pen in
// use, then the distances in red and the angles in violet, dotted.
void draw_picture(HDC dc, const draw_window_state& st) {
    const pick_ring& picks = st.picks;
    const geometry_lists& lists = st.lists;
    const int slab = st.slab;
    SetTextColor(dc, RGB(0, 0, 0));
    // Slots fill from 0 upwards, so the first null ends the used part; once the ring has wrapped,
    // all slots are shown.
    for (int k = 0; k < NPICKED && picks.picked[k]; k++) {
        const orvaATOM& a = *picks.picked[k];
        if (in_slab(a, slab)) TextOutA(dc, a.ix, a.iy, picks.labels[k], picks.inlabels[k]);
    }
    bondwalker(dc, slab);
    if (lists.distlist[0].a1) {
        HPEN red = CreatePen(PS_DOT, 1, RGB(255, 0, 0));
        HGDIOBJ old = SelectObject(dc, red);
        SetTextColor(dc, RGB(255, 0, 0));
        distdraw(dc, lists.distlist, slab);
        SetTextColor(dc, RGB(0, 0, 0));
        // GDI does not delete a pen that is still selected into a device context, so the old one
        // goes back first.
        SelectObject(dc, old);
        DeleteObject(red);
    }
    if (lists.anglist[0].a1) {
        HPEN violet = CreatePen(PS_DOT, 1, RGB(124, 0, 255));
        HGDIOBJ old = SelectObject(dc, violet);
        SetTextColor(dc, RGB(124, 0, 255));
        angledraw(dc, lists.anglist, slab);
        SelectObject(dc, old);
        DeleteObject(violet);
    }
}

// Prepares a device context from scratch. A new memory bitmap has undefined content and its
// context the default font, so background, font and text mode are set for each picture. The
// transparent mode keeps label boxes from blotting out the bonds beneath. Stock objects need no
// deletion.
void fill_page(HDC dc, const draw_window_state& st) {
    RECT r = {0, 0, st.pageH, st.pageV};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SelectObject(dc, GetStockObject(SYSTEM_FIXED_FONT));
    SetBkMode(dc, TRANSPARENT);
}

// Draws into a bitmap in memory and copies it to the window in one step, so the half-drawn picture
// is not seen. If the memory context or bitmap cannot be made, it draws straight into the window.
void paint(HWND hWnd, const draw_window_state& st) {
    const int pageH = st.pageH, pageV = st.pageV;
    PAINTSTRUCT ps;
    // BeginPaint also marks the area as painted; without it Windows would keep sending WM_PAINT.
    HDC win = BeginPaint(hWnd, &ps);
    HDC mem = CreateCompatibleDC(win);
    // Made to match the window and not mem, because a new memory context holds a monochrome bitmap
    // and would yield another one.
    HBITMAP bitmap = mem ? CreateCompatibleBitmap(win, pageH, pageV) : nullptr;
    HDC dc = win;
    HGDIOBJ old_bitmap = nullptr;
    if (mem && bitmap) {
        old_bitmap = SelectObject(mem, bitmap);
        dc = mem;
    }
    fill_page(dc, st);
    draw_picture(dc, st);
    SetBkMode(dc, OPAQUE);
    if (dc == mem) {
        BitBlt(win, 0, 0, pageH, pageV, mem, 0, 0, SRCCOPY);
        // The bitmap must be out of the context before it is deleted.
        SelectObject(mem, old_bitmap);
    }
    if (bitmap) DeleteObject(bitmap);
    if (mem) DeleteDC(mem);
    EndPaint(hWnd, &ps);
}

// The picture as a metafile on the clipboard; one pixel is 0.5 mm.
void copy_to_clipboard(const draw_window_state& st) {
    const int pageH = st.pageH, pageV = st.pageV;
    HDC mf = CreateMetaFileA(nullptr);
    if (!mf) return;
    // The extent stored in the metafile makes pixel coordinates scale to whatever size the picture
    // is played at.
    SetWindowExtEx(mf, pageH, pageV, nullptr);
    fill_page(mf, st);
    // Selected explicitly, so that the bonds do not take on the pen of the context in which the
    // metafile is later played.
    HPEN black = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HGDIOBJ old = SelectObject(mf, black);
    draw_picture(mf, st);
    SelectObject(mf, old);
    DeleteObject(black);
    HMETAFILE picture = CloseMetaFile(mf);
    if (!picture) return;
    // The clipboard requires movable global memory.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(METAFILEPICT));
    if (!block) {
        DeleteMetaFile(picture);
        return;
    }
    auto* mfp = static_cast<METAFILEPICT*>(GlobalLock(block));
    mfp->mm = MM_ANISOTROPIC;
    // The extents count hundredths of a millimetre, so 50 per pixel makes 800 pixels 40000, or 400
    // mm.
    mfp->xExt = pageH * 50;
    mfp->yExt = pageV * 50;
    mfp->hMF = picture;
    GlobalUnlock(block);
    if (!OpenClipboard(ORVAdrawhWnd)) {
        DeleteMetaFile(picture);
        GlobalFree(block);
        return;
    }
    EmptyClipboard();
    // On success the system owns the block and the metafile inside it, and they must not be freed
    // here. On failure both still belong to this function.
    if (!SetClipboardData(CF_METAFILEPICT, block)) {
        DeleteMetaFile(picture);
        GlobalFree(block);
    }
    CloseClipboard();
}

// The energy terms of one kind that touch the last pick, on the text window.
void analyze(const pick_ring& picks, UINT id) {
    const orvaATOM* last = picks_back(picks, 0);
    if (!last) return;
    // The calls need a place for the sum, but the value is dropped; what counts is the listing
    // they print. Passing s twice limits the range to one atom.
    float sum = 0.0f;
    const int s = last->serial;
    switch (id) {
    case IDM_A_BONDS: a_bond(&sum, 0.0, s, s, stdout); break;
    case IDM_A_ANGLES: a_angle(&sum, 0.0, s, s, stdout); break;
    case IDM_A_TORSION: a_torsion(&sum, 0.0, s, s, stdout); break;
    case IDM_A_HYBRID: a_hybrid(&sum, 0.0, s, s, stdout); break;
    case IDM_A_NONBONDED: a_nonbon(&sum, 0.0, s, s, stdout); break;
    default: break;
    }
}

// The torsion statements on the last four picks, sent to the interpreter.
void torsion_statement(HWND hWnd, draw_window_state& st, UINT id) {
    if (engine_busy()) return;
    int s[4];
    if (!torsion_atoms(st.picks, s)) return;
    // Four numbers of at most 11 characters each and the fixed words stay below 70 characters, so
    // no statement is cut.
    char line[256];
    switch (id) {
    case IDM_SIDE_CHAIN:
        std::snprintf(line, sizeof line, "tgroup 1 %d %d %d %d 0. 24 ", s[0], s[1], s[2], s[3]);
        eval(stdin, stdout, line);
        eval(stdin, stdout, "tsearch 1 ");
        break;
    case IDM_ANY:
        std::snprintf(line, sizeof line, "tmin %d %d %d %d 12 ", s[0], s[1], s[2], s[3]);
        eval(stdin, stdout, line);
        break;
    case IDM_TORSION_0:
        std::snprintf(line, sizeof line, "tset %d %d %d %d 0 ", s[0], s[1], s[2], s[3]);
        eval(stdin, stdout, line);
        break;
    case IDM_TORSION_180:
        std::snprintf(line, sizeof line, "tset %d %d %d %d 180 ", s[0], s[1], s[2], s[3]);
        eval(stdin, stdout, line);
        break;
    default: break;
    }
    // The statement may have moved atoms, and the pixel fields follow the coordinates only through
    // a new projection.
    draw_project(st);
    repaint_now(hWnd);
}

// Shows the stored values on the bars. SetScrollPos sends no scroll message, so the view does not
// move.
void set_bars(HWND hWnd, const draw_window_state& st) {
    SetScrollPos(hWnd, SB_HORZ, st.nsH, TRUE);
    SetScrollPos(hWnd, SB_VERT, st.nsV, TRUE);
}

void command(HWND hWnd, draw_window_state& st, UINT id) {
    draw_view& v = st.view;
    HMENU m = GetMenu(hWnd);
    switch (id) {
    case IDM_PASTE: copy_to_clipboard(st); return;
    case IDM_DOWN_X:
    case IDM_DOWN_Y:
    case IDM_DOWN_Z:
        view_preset(id == IDM_DOWN_X   ? DOWN_X
                    : id == IDM_DOWN_Y ? DOWN_Y
                                       : DOWN_Z,
                    v.orient, &v.xr, &v.yr, &v.zr);
        // The preset has written both orient and the angles, so force is 1 here; a plain
        // projection would turn the view by the new angles once more.
        draw_project(st, st.autocenter, 1);
        repaint_now(hWnd);
        return;
    case IDM_YX:
        // One flag per bar is set and the others cleared, since hscroll and vscroll act on the
        // first flag they find.
        st.hisy = 1, st.hisscale = 0, st.visx = 1, st.visz = 0, st.visslab = 0, st.vistor = 0;
        // The bars take over the angles in force, so that the next step continues from the present
        // view and does not jump.
        st.nsH = angle_bar(v.yr);
        st.nsV = angle_bar(v.xr);
        check(m, IDM_YX, true);
        check(m, IDM_YZ, false);
        check(m, IDM_SCALESLAB, false);
        check(m, IDM_YTORSION, false);
        set_bars(hWnd, st);
        return;
    case IDM_YZ:
        st.hisy = 1, st.hisscale = 0, st.visx = 0, st.visz = 1, st.visslab = 0, st.vistor = 0;
        st.nsH = angle_bar(v.yr);
        st.nsV = angle_bar(v.zr);
        check(m, IDM_YZ, true);
        check(m, IDM_YX, false);
        check(m, IDM_SCALESLAB, false);
        check(m, IDM_YTORSION, false);
        set_bars(hWnd, st);
        return;
    case IDM_YTORSION:
        check(m, IDM_YX, false);
        check(m, IDM_YZ, false);
        check(m, IDM_SCALESLAB, false);
        check(m, IDM_YTORSION, true);
        st.visx = 0, st.visz = 0, st.visslab = 0, st.vistor = 1;
        st.nsH = angle_bar(v.yr);
        st.nsV = angle_bar(v.zr);
        return;
    case IDM_SCALESLAB:
        st.hisy = 0, st.hisscale = 1, st.visx = 0, st.visz = 0, st.visslab = 1, st.vistor = 0;
        // The bar counts tenths: a scale of 25.5 stands at 255, matching the division by 10 in
        // hscroll.
        st.nsH = static_cast<int>(v.scale * 10);
        st.nsV = st.slab;
        check(m, IDM_SCALESLAB, true);
        check(m, IDM_YX, false);
        check(m, IDM_YZ, false);
        check(m, IDM_YTORSION, false);
        set_bars(hWnd, st);
        return;
    case IDM_CENTER_LAST: {
        check(m, IDM_AUTOCENTER, false);
        // Must be off before the projection below, which would otherwise put the centre back on
        // the mean. It goes off even when there is no pick to centre on.
        st.autocenter = 0;
        const orvaATOM* last = picks_back(st.picks, 0);
        if (!last) return;
        v.xc = last->x;
        v.yc = last->y;
        v.zc = last->z;
        draw_project(st);
        repaint_now(hWnd);
        return;
    }
    case IDM_CENTER_MEAN:
        // With the flag on, each projection already centres on the mean.
        if (st.autocenter) return;
        // Centres this once; the flag stays off, so later projections keep the centre found here.
        draw_project(st, 1);
        repaint_now(hWnd);
        return;
    case IDM_CLEAR_PICKED:
        // The distance and angle lists hold their own atom pointers and stay on the picture.
        picks_clear(st.picks);
        draw_project(st);
        repaint_now(hWnd);
        // A torsion needs four picks, so the vertical bar goes back to the angle about x, with its
        // value taken from that angle.
        if (st.vistor) {
            st.vistor = 0;
            st.visx = 1;
            st.nsH = angle_bar(v.yr);
            st.nsV = angle_bar(v.xr);
            check(m, IDM_YX, true);
            check(m, IDM_YTORSION, false);
        }
        enable(m, IDM_YTORSION, false);
        enable(m, IDM_DISTANCE, false);
        enable(m, IDM_ANGLE, false);
        enable_analyze(m, false);
        return;
    case IDM_AUTOSCALE:
        // Takes effect with the next projection; nothing is redrawn here.
        st.autoscale = !st.autoscale;
        check(m, IDM_AUTOSCALE, st.autoscale);
        return;
    case IDM_AUTOCENTER:
        st.autocenter = !st.autocenter;
        check(m, IDM_AUTOCENTER, st.autocenter);
        return;
    case IDM_DISTANCE:
        // With fewer than two picks nothing was added, so there is nothing to redraw.
        if (!distances_add(st.lists, st.picks)) return;
        draw_project(st);
        repaint_now(hWnd);
        return;
    case IDM_ANGLE:
        if (!angles_add(st.lists, st.picks)) return;
        draw_project(st);
        repaint_now(hWnd);
        return;
    case IDM_CLEAR_DISTANCE:
        distances_clear(st.lists);
        draw_project(st);
        repaint_now(hWnd);
        return;
    case IDM_CLEAR_ANGLE:
        angles_clear(st.lists);
        draw_project(st);
        repaint_now(hWnd);
        return;
    case IDM_A_BONDS:
    case IDM_A_ANGLES:
    case IDM_A_TORSION:
    case IDM_A_HYBRID:
    case IDM_A_NONBONDED: analyze(st.picks, id); return;
    case IDM_SIDE_CHAIN:
    case IDM_ANY:
    case IDM_TORSION_0:
    case IDM_TORSION_180: torsion_statement(hWnd, st, id); return;
    default: return;
    }
}

void pick(HWND hWnd, draw_window_state& st, int x, int y) {
    orvaATOM* a = pick_nearest(x, y, st.slab);
    if (!a) return;
    picks_add(st.picks, a);
    HMENU m = GetMenu(hWnd);
    // inpicked has already advanced, so it equals the number of picks until the ring wraps: two
    // picks allow a distance, three an angle, four a torsion. After a wrap the same cases merely
    // enable items that are enabled already.
    switch (st.picks.inpicked) {
    case 1: enable_analyze(m, true); break;
    case 2: enable(m, IDM_DISTANCE, true); break;
    case 3: enable(m, IDM_ANGLE, true); break;
    case 4: enable(m, IDM_YTORSION, true); break;
    default: break;
    }
    // Picking moves nothing, so no new projection is needed.
    repaint_now(hWnd);
}

// The horizontal and vertical codes share their numbers, so one table serves both bars. Dragging
// codes (SB_THUMBTRACK) fall under BAR_OTHER, so the view changes when the thumb is released, not
// while it moves.
bar_request request_of(WPARAM wParam) {
    switch (LOWORD(wParam)) {
    case SB_LINEUP: return BAR_LINE_BACK;  // also line left
    case SB_LINEDOWN: return BAR_LINE_ON;
    case SB_PAGEUP: return BAR_PAGE_BACK;
    case SB_PAGEDOWN: return BAR_PAGE_ON;
    case SB_THUMBPOSITION: return BAR_THUMB;
    case SB_TOP: return BAR_TOP;  // also left
    default: return BAR_OTHER;
    }
}

// The inverse of request_of, used to send key presses as scroll messages. SB_ENDSCROLL is read
// back as BAR_OTHER, which gives a step of 0.
WPARAM code_of(bar_request q) {
    switch (q) {
    case BAR_LINE_BACK: return SB_LINEUP;
    case BAR_LINE_ON: return SB_LINEDOWN;
    case BAR_PAGE_BACK: return SB_PAGEUP;
    case BAR_PAGE_ON: return SB_PAGEDOWN;
    case BAR_THUMB: return SB_THUMBPOSITION;
    case BAR_TOP: return SB_TOP;
    case BAR_OTHER: break;
    }
    return SB_ENDSCROLL;
}

draw_key key_of(WPARAM vk) {
    switch (vk) {
    case VK_PRIOR: return DKEY_PAGE_UP;
    case VK_NEXT: return DKEY_PAGE_DOWN;
    case VK_HOME: return DKEY_HOME;
    case VK_LEFT: return DKEY_LEFT;
    case VK_RIGHT: return DKEY_RIGHT;
    case VK_UP: return DKEY_UP;
    case VK_DOWN: return DKEY_DOWN;
    default: return DKEY_OTHER;
    }
}

void hscroll(HWND hWnd, draw_window_state& st, WPARAM wParam) {
    // The thumb position arrives as 16 bits in the high word and is read as signed; it matters for
    // BAR_THUMB alone.
    const int d = hbar_step(request_of(wParam), static_cast<short>(HIWORD(wParam)), st.nsH);
    if (d == 0) return;
    if (st.hisy) {
        // Wrapped before the angle is taken: 995 plus a page of 10 gives 1005, then 5, a small
        // angle just past the full turn.
        st.nsH = hbar_wrap(st.nsH);
        st.view.yr = bar_angle(st.nsH);
    } else if (st.hisscale) {
        float& scale = st.view.scale;
        // A line step changes the scale by 0.1 and a page step by 1 pixel per Angstrom.
        scale = scale + static_cast<float>(d) / 10.0f;
        // A negative scale would show the model mirrored, so scale and bar stop together at 0.
        if (scale < 0.0f) {
            scale = 0.0f;
            st.nsH = 0;
        }
    }
    // Windows does not leave the thumb at its new place by itself; the program has to set it.
    SetScrollPos(hWnd, SB_HORZ, st.nsH, TRUE);
    draw_project(st);
    repaint_now(hWnd);
}

void vscroll(HWND hWnd, draw_window_state& st, WPARAM wParam) {
    const int d = vbar_step(request_of(wParam), static_cast<short>(HIWORD(wParam)), st.nsV);
    if (d == 0) return;
    if (st.visx) {
        st.nsV = vbar_wrap(st.nsV);
        st.view.xr = bar_angle(st.nsV);
    } else if (st.visz) {
        st.nsV = vbar_wrap(st.nsV);
        st.view.zr = bar_angle(st.nsV);
    } else if (st.vistor) {
        // tset must not run while the interpreter is at work.
        if (engine_busy()) return;
        int s[4];
        if (!torsion_atoms(st.picks, s)) return;
        // The dihedral s1-s2-s3-s4 takes the bar's absolute angle (not wrapped).
        tset(stdout, 0, s[0], s[1], s[2], s[3], bar_angle(st.nsV));
    } else if (st.visslab) {
        // The slab moves by the step instead of taking the bar's value.
        st.slab += d;
        // With a negative half-thickness in_slab would reject every atom.
        if (st.slab < 0) st.slab = 0;
    }
    SetScrollPos(hWnd, SB_VERT, st.nsV, TRUE);
    draw_project(st);
    repaint_now(hWnd);
}

// Writes the view, the menu states, the pick labels and the projected atoms as text to the file
// named by ORVA_DRAW_DUMP. Returns 1 when the file was written, and 0 when the variable is unset
// or empty or the file cannot be opened.
LRESULT dump_draw(HWND hWnd, const draw_window_state& st) {
    const char* name = std::getenv("ORVA_DRAW_DUMP");
    if (!name || !*name) return 0;
    // Binary mode keeps the line ends as a bare newline on Windows.
    std::FILE* to = std::fopen(name, "wb");
    if (!to) return 0;
    std::fprintf(to, "view %g %d %d %d %d %d %d %d %d\n", st.view.scale, st.slab, st.nsH, st.nsV,
                 st.picks.inpicked, st.autoscale, st.autocenter, st.pageH, st.pageV);
    HMENU m = GetMenu(hWnd);
    static const UINT ids[] = {201, 202, 209, 203, 204, 205, 206, 207, 208, 301, 302,
                               304, 305, 321, 322, 323, 325, 310, 311, 312, 313, 314};
    for (UINT id : ids) {
        // For an id that is not in the menu GetMenuState returns -1, which has all bits set, so
        // the line reads 1 1.
        const UINT state = GetMenuState(m, id, MF_BYCOMMAND);
        std::fprintf(to, "menu %u %d %d\n", id, (state & MF_CHECKED) ? 1 : 0, (state & MF_GRAYED) ? 1 : 0);
    }
    for (int k = 0; k < NPICKED && st.picks.picked[k]; k++) std::fprintf(to, "pick %s\n", st.picks.labels[k]);
    for (orvaATOM* a : all_atoms()) std::fprintf(to, "atom %d %d %d %d\n", a->serial, a->ix, a->iy, a->iz);
    std::fclose(to);
    return 1;
}
}  // namespace

LRESULT CALLBACK ORVAdrawwndproc(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam) {
    draw_window_state& st = draw_state();
    switch (wMessage) {
    case WM_CREATE: {
        // True at the first creation only, since clearing sets inpicked to 0; a later one would
        // keep picks and lists.
        if (st.picks.inpicked < 0) {
            picks_clear(st.picks);
            distances_clear(st.lists);
            angles_clear(st.lists);
        }
        // The range equals the 1000 steps of one turn.
        SetScrollRange(hWnd, SB_HORZ, 0, 1000, FALSE);
        SetScrollPos(hWnd, SB_HORZ, 0, FALSE);
        SetScrollRange(hWnd, SB_VERT, 0, 1000, FALSE);
        SetScrollPos(hWnd, SB_VERT, 0, FALSE);
        HMENU m = GetMenu(hWnd);
        // These marks repeat the starting values of the state record and must be changed along
        // with them.
        check(m, IDM_YX, true);
        check(m, IDM_AUTOSCALE, true);
        check(m, IDM_AUTOCENTER, true);
        enable(m, IDM_YTORSION, false);
        enable(m, IDM_DISTANCE, false);
        enable(m, IDM_ANGLE, false);
        enable_analyze(m, false);
        DrawMenuBar(hWnd);
        draw_project(st);
        return 0;
    }
    case WM_SIZE:
        // Stored before the projection, which centres on half of each. A minimised window reports
        // 0 x 0 and may bring the fitted scale to 0; with autoscale the next size starts again
        // from 100.
        st.pageH = LOWORD(lParam);
        st.pageV = HIWORD(lParam);
        draw_project(st);
        return 0;
    case WM_PAINT: paint(hWnd, st); return 0;
    case WM_LBUTTONDBLCLK:
        // The test is for equality, so a double click with Shift or Ctrl held does nothing.
        if (wParam == MK_LBUTTON)
            pick(hWnd, st, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
        return 0;
    case WM_COMMAND: command(hWnd, st, LOWORD(wParam)); return 0;
    case WM_HSCROLL: hscroll(hWnd, st, wParam); return 0;
    case WM_VSCROLL: vscroll(hWnd, st, wParam); return 0;
    case WM_KEYDOWN: {
        bar_send out[2];
        const int n = draw_key_requests(key_of(wParam), st.nsV, st.nsH, out);
        // SendMessageA returns after the scroll is handled, so for Home the vertical bar is
        // finished and drawn before the horizontal one starts.
        for (int k = 0; k < n; k++)
            SendMessageA(hWnd, out[k].vertical ? WM_VSCROLL : WM_HSCROLL, code_of(out[k].request), 0);
        return 0;
    }
    case WM_SYSCOMMAND:
        // Closing merely hides the window, which keeps its picks, view and menu for the next time
        // it is shown.
        if (wParam == SC_CLOSE) {
            ShowWindow(ORVAdrawhWnd, SW_HIDE);
            return 0;
        }
        return DefWindowProcA(hWnd, wMessage, wParam, lParam);
    case ORVA_WM_DUMPDRAW: return dump_draw(hWnd, st);
    default: return DefWindowProcA(hWnd, wMessage, wParam, lParam);
    }
}
