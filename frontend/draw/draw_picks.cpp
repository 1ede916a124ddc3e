/*
 * Keeps the picked atoms in a ring of fixed size, builds distance and angle entries from the
 * newest picks, and turns scroll-bar and key requests into steps. A pick goes in through
 * picks_add, and the functions needing recent picks read them through picks_back. The rings must
 * be cleared before the first add, because their next slot starts at -1. For the bars, a step
 * function changes the value first and a wrap function then brings it back into range.
 */
#include "frontend/draw/draw_picks.h"

#include <cstdio>

void picks_clear(pick_ring& r) {
    for (int k = 0; k < NPICKED; k++) r.picked[k] = nullptr;
    r.inpicked = 0;
}

void picks_add(pick_ring& r, orvaATOM* a) {
    const int k = r.inpicked;
    // snprintf returns the length the full label would have, not what it stored, so a long name is
    // cut back below to the 19 characters present.
    int n = std::snprintf(r.labels[k], LABELLEN, "%s %d", a->name, a->serial);
    if (n < 0) n = 0;
    if (n > LABELLEN - 1) n = LABELLEN - 1;
    r.inlabels[k] = static_cast<char>(n);
    r.picked[k] = a;
    r.inpicked = k + 1 == NPICKED ? 0 : k + 1;
}

orvaATOM* picks_back(const pick_ring& r, int back) {
    // With inpicked 2 and back 3, k starts at -2 and becomes 18, a slot filled before the ring
    // wrapped, or null if it has not.
    int k = r.inpicked - 1 - back;
    while (k < 0) k += NPICKED;
    return r.picked[k];
}

int picks_torsion(const pick_ring& r, int s[4]) {
    for (int k = 0; k < 4; k++) {
        const orvaATOM* a = picks_back(r, 3 - k);
        // A missing pick leaves s partly filled; on -1 and 1 all four numbers are set.
        if (!a) return 0;
        s[k] = a->serial;
    }
    for (int i = 0; i < 4; i++)
        for (int j = i + 1; j < 4; j++)
            if (s[i] == s[j]) return -1;
    return 1;
}

void distances_clear(geometry_lists& g) {
    // Readers stop at a null a1, so the other pointers may stay.
    for (dist_entry& e : g.distlist) e.a1 = nullptr;
    g.indistlist = 0;
}

void angles_clear(geometry_lists& g) {
    for (angle_entry& e : g.anglist) e.a1 = nullptr;
    g.inanglist = 0;
}

bool distances_add(geometry_lists& g, const pick_ring& r) {
    orvaATOM* last = picks_back(r, 0);
    orvaATOM* before = picks_back(r, 1);
    if (!last || !before) return false;
    g.distlist[g.indistlist] = {before, last};
    // After entry 19 the next one replaces entry 0, the oldest.
    g.indistlist = g.indistlist + 1 == NPICKED ? 0 : g.indistlist + 1;
    return true;
}

bool angles_add(geometry_lists& g, const pick_ring& r) {
    orvaATOM* last = picks_back(r, 0);
    orvaATOM* second = picks_back(r, 1);
    orvaATOM* third = picks_back(r, 2);
    if (!last || !second || !third) return false;
    g.anglist[g.inanglist] = {third, second, last};
    g.inanglist = g.inanglist + 1 >= NPICKED ? 0 : g.inanglist + 1;
    return true;
}

int hbar_step(bar_request q, int thumb, int& ns) {
    int d = 0;
    switch (q) {
    case BAR_LINE_BACK: d = -1; break;
    case BAR_LINE_ON: d = 1; break;
    case BAR_PAGE_BACK: d = -10; break;
    case BAR_PAGE_ON: d = 10; break;
    // The difference makes ns land on thumb: from 300 to 450 gives d = 150.
    case BAR_THUMB: d = thumb - ns; break;
    case BAR_TOP: d = -ns; break;
    case BAR_OTHER: break;
    }
    ns += d;
    return d;
}

int vbar_step(bar_request q, int thumb, int& ns) {
    if (q == BAR_TOP) {
        ns = 0;  // moved to -1, then the step of +1
        // A step of 0 would make the caller ignore the request.
        return 1;
    }
    return hbar_step(q, thumb, ns);
}

int hbar_wrap(int ns) {
    // One turn is added: -10 becomes 990.
    if (ns < 0) return ns + 1000;
    if (ns >= 1000) return ns - 1000;
    return ns;
}

int vbar_wrap(int ns) {
    if (ns < 0) return ns + 1000;
    // Here 1000 itself stays, while hbar_wrap turns it into 0.
    if (ns > 1000) return ns - 1000;
    return ns;
}

int draw_key_requests(draw_key k, int nsV, int nsH, bar_send out[2]) {
    switch (k) {
    case DKEY_PAGE_UP: out[0] = {true, BAR_PAGE_ON}; return 1;
    case DKEY_PAGE_DOWN: out[0] = {true, BAR_PAGE_BACK}; return 1;
    case DKEY_HOME: {
        int n = 0;
        // A bar already at 0 gets no request, so Home sends none, one or two.
        if (nsV != 0) out[n++] = {true, BAR_TOP};
        if (nsH != 0) out[n++] = {false, BAR_TOP};
        return n;
    }
    case DKEY_LEFT: out[0] = {false, BAR_PAGE_BACK}; return 1;
    case DKEY_RIGHT: out[0] = {false, BAR_PAGE_ON}; return 1;
    case DKEY_UP: out[0] = {true, BAR_LINE_ON}; return 1;
    case DKEY_DOWN: out[0] = {true, BAR_LINE_BACK}; return 1;
    case DKEY_OTHER: break;
    }
    return 0;
}
