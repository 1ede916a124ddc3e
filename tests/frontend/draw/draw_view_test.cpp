// The drawing window's view, projection, clipping, picking and bar arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "interpreter/eval.h"
#include "frontend/draw/draw_picks.h"
#include "frontend/draw/draw_state.h"
#include "frontend/draw/draw_view.h"

namespace {
// Checks projection, clipping, picking, measurement texts and bar steps by building tiny scenes
// with known answers. The projection tests place atoms in the interpreter's global table, set
// angles, scale or centre on a View, call project, and read the results back from the atoms' ix,
// iy and iz and from the view itself. Because the table is shared, SetUp empties it before each
// DrawView test. The clipping and bar tests need no atoms and work on plain numbers. The picking
// test writes screen positions straight into the atoms, so it does not depend on projection.
struct View : draw_view {
    void project(int autoscale, int autocenter, int w, int h, int force = 0) {
        atomwalker(*this, autoscale, autocenter, w, h, force);
    }
};

class DrawView : public ::testing::Test {
protected:
    void SetUp() override { orva_reset_state(); }
    // Goes through the interpreter's own atom call and then looks the atom up by serial, so the
    // pointer refers to the stored atom and a test can move it or read its screen position. The
    // pointers belong to the table and must not be used after orva_reset_state.
    static orvaATOM* add(int serial, float x, float y, float z, const char* name = "res.a") {
        EXPECT_EQ(atom(x, y, z, serial, 0, 0, 0, 12, name), 1);
        return a_m_serial(serial);
    }
    // A view whose applied angles are taken as its own.
    static View synced() {
        // The forced projection takes the angles as applied only if there is an atom to project,
        // hence the temporary atom 999. The reset then removes it along with all other atoms, so
        // call synced() before adding a test's own atoms, or they are lost.
        View v;
        add(999, 0, 0, 0);
        v.project(0, 0, 10, 10, 1);
        orva_reset_state();
        return v;
    }
};

// A tolerance of 0 asks for exact equality, which the tests use where no rotation should have been
// multiplied in.
void expect_matrix(const float m[3][3], const float want[3][3], float tol) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(m[i][j], want[i][j], tol) << "row " << i << " column " << j;
}

void expect_orthonormal(const float m[3][3], float tol) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            // Dot product of columns i and j: 1 on the diagonal means unit length, 0 elsewhere
            // means right angles. Columns are tested because concatview mends columns.
            const float d = m[0][i] * m[0][j] + m[1][i] * m[1][j] + m[2][i] * m[2][j];
            EXPECT_NEAR(d, i == j ? 1.0f : 0.0f, tol) << "columns " << i << " " << j;
        }
}

const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

TEST_F(DrawView, FixedScaleAndCentreGiveKnownScreenPositions) {
    View v = synced();
    v.scale = 10.0f;
    v.xc = 1.0f;
    // Traced for x: (2 - 1) * 10 = 10 left of the middle, so 90. For y: 2 * 10 = 20 above the
    // middle, so 30. Depth is 3 * 10 with no window offset.
    orvaATOM* a = add(1, 2.0f, 2.0f, 3.0f);
    // The fractions probe truncation: y gives -5.5, which becomes -5, and z gives -2.5, which
    // becomes -2. Rounding down would give -6 and -3.
    orvaATOM* b = add(2, -1.0f, -0.55f, -0.25f);
    v.project(0, 0, 201, 101);
    // Half sizes 100 and 50; a positive horizontal coordinate lands left.
    EXPECT_EQ(a->ix, 100 - 10);
    EXPECT_EQ(a->iy, 50 - 20);
    EXPECT_EQ(a->iz, 30);
    EXPECT_EQ(b->ix, 100 + 20);
    EXPECT_EQ(b->iy, 50 + 5);  // -5.5 truncates towards zero
    EXPECT_EQ(b->iz, -2);
    EXPECT_FLOAT_EQ(v.scale, 10.0f);  // kept without autoscale
    v.project(0, 0, 201, 101);
    EXPECT_FLOAT_EQ(v.scale, 10.0f);
}

TEST_F(DrawView, AutoscaleAndAutocenterFitTheLargerExtentToHalfTheWindow) {
    View v = synced();
    orvaATOM* a = add(1, 0, 0, 0);
    orvaATOM* b = add(2, 2, 0, 0);
    orvaATOM* c = add(3, 0, 1, 0);
    v.project(1, 1, 200, 100);
    // The centre is the mean of the atoms, not the middle of their extent: (0 + 2 + 0) / 3 for x,
    // where the middle would be 1.
    EXPECT_FLOAT_EQ(v.xc, 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(v.yc, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(v.zc, 0.0f);
    // At scale 100: x from -33 to 166 (span 199), y from -16 to 83 (span 99);
    // the wider x extent becomes half the width: scale 100 * 100 / 199.
    EXPECT_FLOAT_EQ(v.scale, 100.0f * 100.0f / 199.0f);
    EXPECT_EQ(b->ix, 33);
    EXPECT_EQ(a->ix, 133);
    EXPECT_EQ(c->ix, 133);
    EXPECT_EQ(a->iy, 66);
    EXPECT_EQ(c->iy, 16);
    EXPECT_EQ(a->ix - b->ix, 100);

    // Equal spans fit the height.
    orva_reset_state();
    View t = synced();
    add(1, 0, 0, 0);
    add(2, 1, 1, 0);
    // Both spans are 100 at the measuring scale of 100, so the height decides: 100 * 50 / 100 =
    // 50. Fitting the width of 400 would give 200 instead.
    t.project(1, 1, 400, 100);
    EXPECT_FLOAT_EQ(t.scale, 50.0f);
}

TEST_F(DrawView, OneAtomSitsAtTheCentreAndNoAtomsChangeNothing) {
    View v = synced();
    v.xc = 5;
    v.scale = 3;
    // With an empty table there is no mean and no extent, so the centre and scale set above must
    // survive even with both automatic flags on.
    v.project(1, 1, 300, 200);
    EXPECT_FLOAT_EQ(v.xc, 5.0f);
    EXPECT_FLOAT_EQ(v.scale, 3.0f);
    orvaATOM* a = add(7, 4, -2, 9);
    v.project(1, 1, 300, 200);
    EXPECT_EQ(a->ix, 150);
    EXPECT_EQ(a->iy, 100);
    EXPECT_EQ(a->iz, 0);
    // A single atom has zero extent, which cannot be divided into the window size; the scale is
    // then 100.
    EXPECT_FLOAT_EQ(v.scale, 100.0f);
}

TEST_F(DrawView, QuarterTurnsFoldIntoThePresetsAndStepsBackRestoreTheView) {
    View v = synced();
    add(1, 1, 2, 3);
    v.yr = HALFPI;
    v.project(0, 0, 100, 100);
    float want[3][3], xr, yr, zr;
    // view_preset writes a matrix and three angles. Comparing with it ties the two routes to the
    // same view together: turning a bar by a quarter and choosing the preset must agree in matrix
    // and in angle.
    view_preset(DOWN_X, want, &xr, &yr, &zr);
    expect_matrix(v.orient, want, 1e-6f);
    EXPECT_FLOAT_EQ(yr, HALFPI);

    View w = synced();
    add(1, 1, 2, 3);
    w.xr = HALFPI;
    w.project(0, 0, 100, 100);
    view_preset(DOWN_Y, want, &xr, &yr, &zr);
    expect_matrix(w.orient, want, 1e-6f);
    EXPECT_FLOAT_EQ(xr, HALFPI);

    // A small step and back again.
    View s = synced();
    add(1, 1, 2, 3);
    // One bar unit is a thousandth of a full turn, since 250 units make a quarter. The cosine is
    // about 0.99998, still distinguishable from 1 in single precision.
    s.yr = bar_angle(1);
    s.project(0, 0, 100, 100);
    EXPECT_LT(s.orient[0][0], 1.0f);
    // Projection turns the matrix by the change since the applied angles, so returning the angle
    // to 0 must undo the step rather than leave the matrix turned.
    s.yr = 0;
    s.project(0, 0, 100, 100);
    expect_matrix(s.orient, identity, 1e-6f);
}

TEST_F(DrawView, ManyStepsKeepTheViewOrthonormal) {
    View v = synced();
    add(1, 1, 2, 3);
    // The factors 7 and 13 make the three bars run at different rates and jump back past 999 at
    // different moments, so small steps and large backward jumps are mixed. Rounding errors would
    // build up over 3000 products if the columns were not mended each time.
    for (int k = 1; k <= 3000; k++) {
        v.xr = bar_angle(k % 1000);
        v.yr = bar_angle((7 * k) % 1000);
        v.zr = bar_angle((13 * k) % 1000);
        v.project(0, 0, 100, 100);
    }
    expect_orthonormal(v.orient, 2e-6f);
    // Down Z restores the identity and the angles, folding nothing.
    view_preset(DOWN_Z, v.orient, &v.xr, &v.yr, &v.zr);
    // Force makes the current angles the applied ones without multiplying a turn into the matrix,
    // so the preset's matrix stays exact. The unforced projection after it then finds no change of
    // angle and must leave the matrix alone too.
    v.project(0, 0, 100, 100, 1);
    expect_matrix(v.orient, identity, 0.0f);
    EXPECT_EQ(v.xr + v.yr + v.zr, 0.0f);
    v.project(0, 0, 100, 100);
    expect_matrix(v.orient, identity, 0.0f);
}

TEST_F(DrawView, EachViewKeepsItsOwnAppliedAngles) {
    add(1, 1, 2, 3);
    // These views are not passed through synced(): a new view already starts with the identity and
    // zero applied angles, so the first projection of a folds the whole quarter turn.
    View a, b;
    a.yr = HALFPI;
    a.project(0, 0, 100, 100);
    EXPECT_EQ(a.yrk, HALFPI);
    b.project(0, 0, 100, 100);  // turning one view leaves another as it was
    expect_matrix(b.orient, identity, 0.0f);
    EXPECT_EQ(b.yrk, 0.0f);
    // Without atoms nothing is folded nor taken as applied, even when forced.
    orva_reset_state();
    View c;
    c.xr = HALFPI;
    c.project(0, 0, 100, 100, 1);
    EXPECT_EQ(c.xrk, 0.0f);
    expect_matrix(c.orient, identity, 0.0f);
}

TEST_F(DrawView, TheWindowStateStartsAsTheWindowDoesAndProjectsWithItsFlags) {
    draw_window_state s;
    expect_matrix(s.view.orient, identity, 0.0f);
    EXPECT_EQ(s.view.xr + s.view.yr + s.view.zr + s.view.xrk + s.view.yrk + s.view.zrk, 0.0f);
    EXPECT_EQ(s.view.xc + s.view.yc + s.view.zc, 0.0f);
    EXPECT_EQ(s.view.scale, 1.0f);
    EXPECT_EQ(s.autoscale, 1);
    EXPECT_EQ(s.autocenter, 1);
    EXPECT_EQ(s.pageH + s.pageV, 0);
    EXPECT_EQ(s.slab, 1000);
    EXPECT_EQ(s.picks.inpicked, -1);  // emptied when the window is created
    EXPECT_EQ(s.lists.indistlist, -1);
    EXPECT_EQ(s.lists.inanglist, -1);
    // Each pair is the actual value followed by the expected one.
    const int modes[][2] = {{s.hisy, 1},    {s.hisscale, 0}, {s.visx, 1}, {s.visz, 0},
                            {s.visslab, 0}, {s.vistor, 0},   {s.nsH, 0},  {s.nsV, 0}};
    for (const auto& m : modes) EXPECT_EQ(m[0], m[1]);

    orvaATOM* a = add(1, 4, -2, 9);
    orvaATOM* b = add(2, 6, -2, 9);
    s.pageH = 300;
    s.pageV = 200;
    s.autoscale = 0;
    s.autocenter = 0;
    s.view.scale = 10;
    // The mean x is 5, so at scale 10 the atoms land 10 either side of 150, the one with the
    // larger x on the left.
    draw_project(s, 1);  // centred once on the mean; the flag stays off
    EXPECT_EQ(s.autocenter, 0);
    EXPECT_FLOAT_EQ(s.view.xc, 5.0f);
    EXPECT_EQ(a->ix, 160);
    EXPECT_EQ(b->ix, 140);
    EXPECT_EQ(a->iy, 100);
    // The mean would now be 6 and put b at 130. Keeping the centre at 5 gives 150 - 3 * 10 = 120,
    // which shows that the earlier centring was for one call only.
    b->x = 8;
    draw_project(s);  // the centre is kept
    EXPECT_FLOAT_EQ(s.view.xc, 5.0f);
    EXPECT_EQ(b->ix, 120);
}

TEST_F(DrawView, ConcatviewMultipliesAndMendsTheColumns) {
    const float r1[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    float rout[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
    // The result is r1 times rout, written over rout. The order matters: with the factors
    // exchanged the first row would be 0, 1, 0 instead of 0, 0, 1.
    concatview(r1, rout);
    const float product[3][3] = {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}};
    expect_matrix(rout, product, 0.0f);
    // Multiplying by the identity changes nothing by itself, so any improvement comes from the
    // mending step alone.
    float skewed[3][3] = {{1.001f, 0.002f, 0}, {0.001f, 0.999f, 0.003f}, {0, 0, 1.002f}};
    concatview(identity, skewed);
    expect_orthonormal(skewed, 1e-5f);
    // The first column is divided by its length; multiplying by the
    // reciprocal rounds both of these entries differently.
    float tilted[3][3] = {{0.1f, -0.2f, 0}, {0.2f, 0.1f, 0}, {0, 0, 1}};
    // The length must be formed just as here, a float sum, a double square root and a narrowing to
    // float, because the checks below compare for exact equality.
    const float len = static_cast<float>(std::sqrt(static_cast<double>(0.1f * 0.1f + 0.2f * 0.2f)));
    concatview(identity, tilted);
    EXPECT_EQ(tilted[0][0], 0.1f / len);
    EXPECT_EQ(tilted[1][0], 0.2f / len);
    EXPECT_EQ(tilted[2][0], 0.0f);
}

TEST_F(DrawView, ProjectionStaysUntilTheWindowProjectsAgain) {
    View v = synced();
    orvaATOM* a = add(1, 1, 1, 1);
    v.scale = 10;
    v.project(0, 0, 100, 100);
    const int ix = a->ix;
    // Moving an atom leaves its stored screen position stale; only the next projection refreshes
    // it, here by 3 * 10 to the left.
    a->x += 3;  // a method moving the atom
    EXPECT_EQ(a->ix, ix);
    v.project(0, 0, 100, 100);
    EXPECT_EQ(a->ix, ix - 30);
}

TEST(DrawClip, BondsAreCutAtTheSlabFaces) {
    // The two bond ends with their depths, whether any part is drawn, and the cut line, which is
    // compared only for drawn bonds.
    struct row {
        int x1, y1, z1, x2, y2, z2;
        bool drawn;
        bond_line line;
    };
    // The slab reaches from -10 to 10 in depth. In the last row depth runs from -20 to 20, so the
    // faces lie a quarter and three quarters along the bond: (10, 20) and (30, 60).
    const row rows[] = {
        {0, 0, 0, 10, 20, 5, true, {0, 0, 10, 20}},       // inside
        {0, 0, -20, 10, 20, 0, true, {5, 10, 10, 20}},    // one end behind the back face
        {10, 20, 0, 0, 0, 20, true, {10, 20, 5, 10}},     // second end beyond the front
        {0, 0, -30, 0, 0, -10, false, {}},                // both behind
        {0, 0, 15, 0, 0, 10, false, {}},                  // both in front, one on the face
        {0, 0, -10, 100, 40, 10, true, {0, 0, 100, 40}},  // both ends on the faces
        {0, 0, -20, 40, 80, 20, true, {10, 20, 30, 60}},  // across the whole slab
    };
    for (const row& r : rows) {
        bond_line got = {-1, -1, -1, -1};
        EXPECT_EQ(clip_bond(r.x1, r.y1, r.z1, r.x2, r.y2, r.z2, 10, got), r.drawn) << r.z1 << " " << r.z2;
        if (!r.drawn) continue;
        EXPECT_EQ(got.x1, r.line.x1);
        EXPECT_EQ(got.y1, r.line.y1);
        EXPECT_EQ(got.x2, r.line.x2);
        EXPECT_EQ(got.y2, r.line.y2);
    }
}

TEST_F(DrawView, PickingTakesTheNearestAtomInsideTheSlab) {
    orvaATOM* a = add(1, 0, 0, 0);
    orvaATOM* b = add(2, 0, 0, 0);
    orvaATOM* c = add(3, 0, 0, 0);
    orvaATOM* d = add(4, 0, 0, 0);
    // Sets screen positions by hand; no projection may follow, as it would overwrite them.
    auto place = [](orvaATOM* p, int x, int y, int z) { p->ix = x, p->iy = y, p->iz = z; };
    place(a, 100, 100, 500);  // the first atom counts whatever its depth
    place(b, 50, 50, 0);
    place(c, 52, 50, 0);
    place(d, 51, 50, 20);                    // nearest of all, outside the slab
    EXPECT_EQ(pick_nearest(51, 50, 10), b);  // tie between b and c: the earlier
    EXPECT_EQ(pick_nearest(53, 50, 10), c);
    // With a half thickness of 20 the atom at depth 20 counts, so the slab includes its faces.
    EXPECT_EQ(pick_nearest(51, 50, 20), d);
    EXPECT_EQ(pick_nearest(103, 104, 10), a);
    // Distance is the sum of the horizontal and vertical offsets, 5 + 5 = 10, and must stay below
    // 10. A straight-line distance of about 7.1 would have found the atom.
    EXPECT_EQ(pick_nearest(105, 105, 10), nullptr);  // 10 away
    EXPECT_EQ(pick_nearest(50, 59, 10), b);          // 9 away
    EXPECT_EQ(pick_nearest(50, 60, 10), nullptr);
    orva_reset_state();
    EXPECT_EQ(pick_nearest(0, 0, 10), nullptr);
}

TEST_F(DrawView, DistanceAndAngleTexts) {
    orvaATOM* a = add(1, 0, 0, 0);
    orvaATOM* b = add(2, 1.54f, 0, 0);
    char t[32];
    int n = distance_text(*a, *b, t);
    // The string is built from the returned length, so these checks cover the length as well as
    // the digits.
    EXPECT_EQ(std::string(t, n), "1.540");
    // The tetrahedral angle, 109.4712 degrees.
    orvaATOM* c = add(3, 1, 1, 1);
    orvaATOM* d = add(4, 0, 0, 0);
    orvaATOM* e = add(5, 1, -1, -1);
    // The second atom is the vertex. The arms (1, 1, 1) and (1, -1, -1) have the cosine -1/3.
    n = angle_text(*c, *d, *e, t);
    EXPECT_EQ(std::string(t, n), "109.471");
    orvaATOM* f = add(6, -0.3f, -0.3f, -0.3f);
    n = angle_text(*c, *d, *f, t);
    EXPECT_EQ(std::string(t, n), "180.000");
    n = angle_text(*c, *d, *c, t);
    EXPECT_EQ(std::string(t, n), "0.00000");
    // The arc cosine is taken in double: in single precision these angles,
    // 144.758997 and 158.044999 degrees, would show one unit too high.
    orvaATOM* ux = add(8, 1, 0, 0);
    orvaATOM* h = add(9, -1.7f, 1.2f, 0.05f);
    orvaATOM* k = add(10, -1.0f, 0.4f, 0.05f);
    // Digits beyond the seven characters are cut, not rounded: 144.758997 shows as 144.758.
    n = angle_text(*ux, *d, *h, t);
    EXPECT_EQ(std::string(t, n), "144.758");
    n = angle_text(*ux, *d, *k, t);
    EXPECT_EQ(std::string(t, n), "158.044");
    orvaATOM* g = add(7, 0.0005f, 0, 0);      // |a| |b| = 0.00087
    EXPECT_EQ(angle_text(*c, *d, *g, t), 0);  // an arm too short
}

TEST_F(DrawView, ThePickRingWrapsAndFeedsTheListsAndTorsions) {
    // A ring of the last 20 picks. After the first pick, inpicked is the slot to be filled next,
    // and -1 marks an empty ring. The distance and angle lists take their atoms from the newest
    // picks, oldest first.
    pick_ring r;
    geometry_lists g;
    picks_clear(r);
    distances_clear(g);
    angles_clear(g);
    int s[4];
    EXPECT_EQ(picks_torsion(r, s), 0);
    EXPECT_FALSE(distances_add(g, r));
    orvaATOM* atoms[22];
    for (int k = 0; k < 22; k++) atoms[k] = add(k + 1, 0, 0, 0, k == 0 ? "a-very-long.name" : "res.ca");
    picks_add(r, atoms[0]);
    EXPECT_STREQ(r.labels[0], "a-very-l 1");  // names hold at most 8 characters
    EXPECT_FALSE(distances_add(g, r));
    picks_add(r, atoms[1]);
    EXPECT_TRUE(distances_add(g, r));
    EXPECT_EQ(g.distlist[0].a1, atoms[0]);
    EXPECT_EQ(g.distlist[0].a2, atoms[1]);
    EXPECT_FALSE(angles_add(g, r));
    picks_add(r, atoms[2]);
    EXPECT_EQ(picks_torsion(r, s), 0);
    EXPECT_TRUE(angles_add(g, r));
    EXPECT_EQ(g.anglist[0].a1, atoms[0]);
    EXPECT_EQ(g.anglist[0].vertex, atoms[1]);
    EXPECT_EQ(g.anglist[0].a3, atoms[2]);
    // The last four picks are now atoms 1, 2, 3 and 2. A repeated atom gives no torsion, so the
    // result is -1, yet the serials are still filled in.
    picks_add(r, atoms[1]);
    EXPECT_EQ(picks_torsion(r, s), -1);
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(s[3], 2);
    // Sixteen more picks bring the total to 20, so the next slot wraps to 0 while the newest pick
    // sits in slot 19.
    for (int k = 4; k < 20; k++) picks_add(r, atoms[k]);
    EXPECT_EQ(r.inpicked, 0);
    EXPECT_EQ(picks_back(r, 0), atoms[19]);
    EXPECT_EQ(picks_torsion(r, s), 1);
    EXPECT_EQ(s[0], 17);
    picks_add(r, atoms[20]);  // the twenty-first overwrites the first
    EXPECT_EQ(r.picked[0], atoms[20]);
    EXPECT_STREQ(r.labels[0], "res.ca 21");
    EXPECT_EQ(r.inlabels[0], 9);
    EXPECT_EQ(picks_back(r, 1), atoms[19]);
    // Repeated pairs are stored again, not merged. With the one added earlier this makes 26
    // entries, and 26 - 20 leaves 6 as the next slot.
    for (int k = 0; k < 25; k++) distances_add(g, r);
    EXPECT_EQ(g.indistlist, 6);
}

TEST(DrawBars, StepsWrapsAndKeys) {
    int ns = 0;
    // The step functions return the movement and update ns through the reference: 250 to the
    // thumb, then 249 after a line back and 259 after a page on.
    EXPECT_EQ(hbar_step(BAR_THUMB, 250, ns), 250);
    EXPECT_FLOAT_EQ(bar_angle(ns), HALFPI);
    EXPECT_EQ(angle_bar(HALFPI), 250);
    EXPECT_EQ(hbar_step(BAR_LINE_BACK, 0, ns), -1);
    EXPECT_EQ(hbar_step(BAR_PAGE_ON, 0, ns), 10);
    EXPECT_EQ(ns, 259);
    EXPECT_EQ(hbar_step(BAR_TOP, 0, ns), -259);
    EXPECT_EQ(ns, 0);
    EXPECT_EQ(hbar_step(BAR_OTHER, 77, ns), 0);
    // The vertical bar reports 1 for the top request even when it is already there, unlike the
    // horizontal bar, which returns the distance moved.
    EXPECT_EQ(vbar_step(BAR_TOP, 0, ns), 1);
    EXPECT_EQ(ns, 0);
    ns = 5;
    EXPECT_EQ(vbar_step(BAR_PAGE_BACK, 0, ns), -10);
    // The step may leave the range; bringing the value back is the job of the wrap functions.
    EXPECT_EQ(ns, -5);
    // Columns are the position, its horizontal wrap and its vertical wrap. They differ at 1000,
    // which the horizontal bar folds to 0 and the vertical one keeps.
    const int wraps[][3] = {{-5, 995, 995}, {999, 999, 999}, {1000, 0, 1000}, {1009, 9, 9}, {0, 0, 0}};
    for (const auto& w : wraps) {
        EXPECT_EQ(hbar_wrap(w[0]), w[1]) << w[0];
        EXPECT_EQ(vbar_wrap(w[0]), w[2]) << w[0];
    }
    bar_send out[2];
    EXPECT_EQ(draw_key_requests(DKEY_HOME, 0, 0, out), 0);
    // The two numbers are the vertical and horizontal positions. Home sends a request only for a
    // bar away from zero, the vertical one first. The count is asserted before out is read, as it
    // tells how many entries were filled.
    ASSERT_EQ(draw_key_requests(DKEY_HOME, 3, 4, out), 2);
    EXPECT_TRUE(out[0].vertical);
    EXPECT_EQ(out[0].request, BAR_TOP);
    EXPECT_FALSE(out[1].vertical);
    ASSERT_EQ(draw_key_requests(DKEY_HOME, 0, 4, out), 1);
    EXPECT_FALSE(out[0].vertical);
    ASSERT_EQ(draw_key_requests(DKEY_PAGE_UP, 0, 0, out), 1);
    EXPECT_EQ(out[0].request, BAR_PAGE_ON);
    ASSERT_EQ(draw_key_requests(DKEY_UP, 0, 0, out), 1);
    EXPECT_EQ(out[0].request, BAR_LINE_ON);
    EXPECT_TRUE(out[0].vertical);
    ASSERT_EQ(draw_key_requests(DKEY_LEFT, 0, 0, out), 1);
    EXPECT_EQ(out[0].request, BAR_PAGE_BACK);
    EXPECT_FALSE(out[0].vertical);
    EXPECT_EQ(draw_key_requests(DKEY_OTHER, 0, 0, out), 0);
}
}  // namespace
