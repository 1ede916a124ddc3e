// The drawing window's test message and its state.
#pragma once
#include <windows.h>

// Test aid: sent to the drawing window, it writes its state into the file
// named by the environment variable ORVA_DRAW_DUMP and returns 1 (0 when the
// variable is not set or the file cannot be made). Lines:
//   "view SCALE SLAB NSH NSV INPICKED AUTOSCALE AUTOCENTER PAGEH PAGEV"
//   "menu ID CHECKED GRAYED" for each item of the Controls, Geometry and
//     Analyze popups that has an id
//   "pick LABEL" for each picked atom, slot 0 first, up to the first empty slot
//   "atom SERIAL IX IY IZ" for every atom, in list order
constexpr UINT ORVA_WM_DUMPDRAW = WM_APP + 0x50;

// The one record of everything the drawing window keeps between its messages
// (frontend/draw/draw_state.h).
struct draw_window_state;
draw_window_state& draw_state();
