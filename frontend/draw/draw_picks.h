// The drawing window's picked atoms with their labels, the distance and angle
// lists shown on the picture, and the arithmetic of its scroll bars and keys.
// Plain code, tested natively.
#pragma once

#include "core/atoms.h"

constexpr int NPICKED = 20;   // slots of the pick ring and of each list
constexpr int LABELLEN = 20;  // characters of a label, NUL included

struct pick_ring {
    orvaATOM* picked[NPICKED];
    char labels[NPICKED][LABELLEN];
    char inlabels[NPICKED];  // label lengths
    int inpicked;            // slot of the next pick; -1 before the first clear
};

struct dist_entry {
    orvaATOM* a1;  // the pick before the last; null ends the list
    orvaATOM* a2;  // the last pick
};
struct angle_entry {
    orvaATOM* a1;      // the third pick back; null ends the list
    orvaATOM* vertex;  // the second pick back
    orvaATOM* a3;      // the last pick
};
struct geometry_lists {
    dist_entry distlist[NPICKED];
    int indistlist;  // next entry; -1 before the first clear
    angle_entry anglist[NPICKED];
    int inanglist;
};

// Empties the ring: every slot null, the next pick in slot 0.
void picks_clear(pick_ring& r);
// Stores a pick and its label "name serial" in slot inpicked and advances.
void picks_add(pick_ring& r, orvaATOM* a);
// The pick `back` places before the last (0 the last), or null when that
// slot holds none.
orvaATOM* picks_back(const pick_ring& r, int back);

// The serial numbers of the last four picks, oldest first: 0 when one is
// missing, -1 when two are equal, 1 when they name four atoms.
int picks_torsion(const pick_ring& r, int s[4]);

void distances_clear(geometry_lists& g);
void angles_clear(geometry_lists& g);
// Adds (pick before the last, last pick); false when there are not two picks.
bool distances_add(geometry_lists& g, const pick_ring& r);
// Adds (third, second pick back, last pick); false with fewer than three.
bool angles_add(geometry_lists& g, const pick_ring& r);

// Scroll-bar requests of the drawing window.
enum bar_request { BAR_LINE_BACK, BAR_LINE_ON, BAR_PAGE_BACK, BAR_PAGE_ON, BAR_THUMB, BAR_TOP, BAR_OTHER };

// The step of the horizontal bar for a request: d is added to ns.
int hbar_step(bar_request q, int thumb, int& ns);
// The vertical bar: as the horizontal one, but the top request moves ns to 0
// with a step of +1.
int vbar_step(bar_request q, int thumb, int& ns);
// A view angle's bar value brought back into one turn: the horizontal bar
// into 0..999, the vertical one into 0..1000.
int hbar_wrap(int ns);
int vbar_wrap(int ns);

// The scroll requests a key sends to the window itself, in order.
enum draw_key { DKEY_PAGE_UP, DKEY_PAGE_DOWN, DKEY_HOME, DKEY_LEFT, DKEY_RIGHT, DKEY_UP, DKEY_DOWN, DKEY_OTHER };
struct bar_send {
    bool vertical;
    bar_request request;
};
int draw_key_requests(draw_key k, int nsV, int nsH, bar_send out[2]);
