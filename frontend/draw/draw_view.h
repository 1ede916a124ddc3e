// The drawing window's view: a rotation folded together from the view angles,
// a centre and a scale, and the projection of every atom into client pixels
// (the atom fields ix, iy, iz). Plain code, tested natively.
#pragma once

#include "core/atoms.h"

constexpr float TWOPI = 6.2831853f;  // one turn of a view angle
constexpr float HALFPI = 1.5707964f;
constexpr int BARSTEPS = 1000;  // scroll-bar steps of one turn

// The view: its rotation, the view angles wanted and those already folded into
// the rotation, the centre and the scale. orient row 0 maps a model vector to
// the screen's horizontal coordinate growing to the left, row 1 to the
// vertical one growing upwards, row 2 to the depth.
struct draw_view {
    float orient[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float xr = 0.0f, yr = 0.0f, zr = 0.0f;     // wanted view angles, radians
    float xrk = 0.0f, yrk = 0.0f, zrk = 0.0f;  // the angles folded into orient
    float xc = 0.0f, yc = 0.0f, zc = 0.0f;     // view centre, Angstrom
    float scale = 1.0f;                        // screen pixels per Angstrom
};

// Projects every atom through the view into a client area of pageH x pageV
// pixels. A change of a wanted angle is folded into orient as the rotation by
// (applied - wanted); force takes the wanted angles as applied, so orient is
// used as it stands. With autocenter the centre becomes the mean atom
// position; with autoscale the scale starts at 100 pixels per Angstrom and the
// larger projected extent is fitted to half the window. With no atoms nothing
// changes.
void atomwalker(draw_view& view, int autoscale, int autocenter, int pageH, int pageV, int force);

// rout = r1 x rout, with its columns made orthonormal again.
void concatview(const float r1[3][3], float rout[3][3]);

// The view presets: looking down x, y or z.
enum view_down { DOWN_X, DOWN_Y, DOWN_Z };
void view_preset(view_down which, float orient[3][3], float* xr, float* yr, float* zr);

// The ends of a bond drawn inside the depth slab -slab <= z <= slab: false when
// both ends lie beyond the same face; otherwise an end outside the slab is
// moved along the bond to the face on its side.
struct bond_line {
    int x1, y1, x2, y2;
};
bool clip_bond(int x1, int y1, int z1, int x2, int y2, int z2, int slab, bond_line& out);

inline bool in_slab(const orvaATOM& a, int slab) { return a.iz >= -slab && a.iz <= slab; }

// The atom nearest to the client point (x, y) in |dx| + |dy| of its projection:
// the first atom of the list whatever its depth, then every atom inside the
// slab strictly nearer. Null with no atoms or when the nearest is 10 pixels or
// more away.
orvaATOM* pick_nearest(int x, int y, int slab);

// The text shown on a distance (its first 5 characters of "%f") and on an
// angle in degrees (the first 7). Both return the number of characters; the
// angle gives 0 when an arm is too short to define it.
int distance_text(const orvaATOM& a1, const orvaATOM& a2, char text[32]);
int angle_text(const orvaATOM& a1, const orvaATOM& vertex, const orvaATOM& a3, char text[32]);

// Bar value and view angle: one turn is 1000 steps.
inline float bar_angle(int value) { return static_cast<float>(value) * TWOPI / BARSTEPS; }
inline int angle_bar(float angle) { return static_cast<int>(angle * BARSTEPS / TWOPI); }
