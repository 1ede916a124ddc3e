// Everything the drawing window keeps between its messages, in one record:
// the view with its flags and the client size, the depth slab, the picks and
// the distance and angle lists, and the modes and values of the scroll bars.
// A record made anew holds the values the window starts with.
#pragma once

#include "frontend/draw/draw_picks.h"
#include "frontend/draw/draw_view.h"

struct draw_window_state {
    draw_view view;
    int autoscale = 1;         // fit the model to the window at every projection
    int autocenter = 1;        // centre the view on the mean atom position likewise
    int pageH = 0, pageV = 0;  // client width and height, pixels

    int slab = 1000;  // half-thickness of the visible depth slab, projected pixels
    // The ring and the lists hold -1 as their next slot until the window is
    // first created, which empties them.
    pick_ring picks = {{}, {}, {}, -1};
    geometry_lists lists = {{}, -1, {}, -1};

    // What the bars drive: the horizontal one the angle about y or the scale;
    // the vertical one the angle about x or z, the slab or a torsion.
    int hisy = 1, hisscale = 0;
    int visx = 1, visz = 0, visslab = 0, vistor = 0;
    int nsH = 0, nsV = 0;  // the values behind the horizontal and vertical bars
};

// Projects the atoms with the window's view, flags and client size; centre
// stands for the autocenter flag, so that one projection can centre on the
// mean without turning the flag on.
inline void draw_project(draw_window_state& s, int centre, int force = 0) {
    atomwalker(s.view, s.autoscale, centre, s.pageH, s.pageV, force);
}
inline void draw_project(draw_window_state& s) { draw_project(s, s.autocenter); }
