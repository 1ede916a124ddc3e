// Painting layout, caret cell, scroll steps and the scrolling keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/text/text_ring.h"
#include "frontend/text/text_view.h"

namespace {
constexpr int CX = 8, CY = 16;

std::vector<std::string> row_texts(const text_layout& l) {
    std::vector<std::string> t;
    for (const text_row& r : l.rows) t.emplace_back(r.text, static_cast<size_t>(r.length));
    return t;
}

class TextLayout : public ::testing::Test {
protected:
    void SetUp() override { textinit(); }
    text_layout layout;
};

TEST_F(TextLayout, NewestLinesFillTheRowsAndTheCaretFollowsTheText) {
    textappend("one\ntwo\nthree\n");
    text_lay_out(2, 0, 0, CX, CY, layout);
    EXPECT_EQ(row_texts(layout), (std::vector<std::string>{"two", "three"}));
    EXPECT_EQ(layout.rows[1].y, CY);
    // Empty partial line: the caret sits one character in on the row below.
    EXPECT_EQ(layout.caret_left, CX);
    EXPECT_EQ(layout.caret_top, 2 * CY);

    textappend("ab");
    text_lay_out(3, 0, 0, CX, CY, layout);
    EXPECT_EQ(row_texts(layout), (std::vector<std::string>{"two", "three", "ab"}));
    EXPECT_EQ(layout.caret_left, 2 * CX);
    EXPECT_EQ(layout.caret_top, 2 * CY);
    EXPECT_EQ(layout.bottom, 3 * CY);
}

TEST_F(TextLayout, ScrolledBackAndShiftedText) {
    textappend("one\ntwo\nthree\nfour\n");
    text_lay_out(2, 1, -2 * CX, CX, CY, layout);
    EXPECT_EQ(row_texts(layout), (std::vector<std::string>{"two", "three"}));
    EXPECT_EQ(layout.rows[0].x, -2 * CX);
    // More rows than lines: the rows start at the top, empty entries take none.
    text_lay_out(10, 0, 3 * CX, CX, CY, layout);
    EXPECT_EQ(row_texts(layout), (std::vector<std::string>{"one", "two", "three", "four"}));
    EXPECT_EQ(layout.rows[0].x, 3 * CX);
}

TEST_F(TextLayout, LongLineIsShownCut) {
    textappend((std::string(300, 'z') + "\n").c_str());
    text_lay_out(1, 0, 0, CX, CY, layout);
    ASSERT_EQ(layout.rows.size(), 1u);
    EXPECT_EQ(layout.rows[0].length, 255);
}

TEST_F(TextLayout, TallWindowPaintsAtMostTheTableOfStarts) {
    // Short lines, so the ring holds more lines than the table has places.
    for (int i = 0; i < 400; i++) {
        char line[8];
        std::snprintf(line, sizeof line, "%d\n", i % 10);
        textappend(line);
    }
    text_lay_out(1000, 0, 0, CX, CY, layout);
    ASSERT_EQ(layout.rows.size(), static_cast<size_t>(MAXROWS));
    EXPECT_EQ(row_texts(layout).back(), "9");  // the newest line is the last row
    EXPECT_EQ(layout.caret_top, MAXROWS * CY);
}

struct vstep {
    scroll_request request;
    int thumb, nsv_before, py;
    int step, nsv_after;
};

TEST(TextScroll, VerticalSteps) {
    const vstep cases[] = {
        {SCROLL_LINE_UP, 0, 5, 15, -1, 4},
        {SCROLL_LINE_UP, 0, 0, 15, -1, 0},       // held at the newest text, still repaints
        {SCROLL_LINE_DOWN, 0, 256, 15, 1, 256},  // held at the oldest
        {SCROLL_PAGE_UP, 0, 20, 15, -12, 8},
        {SCROLL_PAGE_DOWN, 0, 20, 15, 12, 32},
        {SCROLL_PAGE_DOWN, 0, 250, 15, 12, 256},
        {SCROLL_PAGE_DOWN, 0, 10, 1, -2, 8},  // a one-row window pages backwards
        {SCROLL_THUMB, 100, 20, 15, 8, 28},
        {SCROLL_THUMB, 25, 20, 15, 0, 20},  // less than ten: no step
        {SCROLL_THUMB, 0, 95, 15, -9, 86},
        {SCROLL_TOP, 0, 77, 15, 1, 0},
        {SCROLL_TOP, 0, 0, 15, 1, 0},
        {SCROLL_OTHER, 30, 20, 15, 0, 20},
    };
    for (const vstep& c : cases) {
        int nsv = c.nsv_before;
        EXPECT_EQ(text_vscroll(c.request, c.thumb, nsv, c.py), c.step) << c.request << " from " << c.nsv_before;
        EXPECT_EQ(nsv, c.nsv_after) << c.request << " from " << c.nsv_before;
    }
}

TEST(TextScroll, ThumbStepOfTheWholeDifference) {
    // The preprocessor's window moves the whole way to the thumb, within the
    // same clamps.
    int nsv = 20;
    EXPECT_EQ(text_vscroll(SCROLL_THUMB, 25, nsv, 15, 1), 5);
    EXPECT_EQ(nsv, 25);
    EXPECT_EQ(text_vscroll(SCROLL_THUMB, 300, nsv, 15, 1), 275);
    EXPECT_EQ(nsv, 256);
    int nsh = 0;
    EXPECT_EQ(text_hscroll(SCROLL_THUMB, 70, nsh, 60, 1), 70);
    EXPECT_EQ(nsh, 60);
    EXPECT_EQ(text_hscroll(SCROLL_THUMB, 3, nsh, 60, 1), -57);
    EXPECT_EQ(nsh, 3);
}

struct hstep {
    scroll_request request;
    int thumb, nsh_before, px;
    int step, nsh_after;
};

TEST(TextScroll, HorizontalSteps) {
    const hstep cases[] = {
        {SCROLL_LINE_UP, 0, 0, 60, -1, -1},     {SCROLL_LINE_DOWN, 0, 60, 60, 1, 60},
        {SCROLL_PAGE_UP, 0, -55, 60, -10, -60}, {SCROLL_PAGE_DOWN, 0, 3, 60, 10, 13},
        {SCROLL_THUMB, 80, 0, 60, 8, 8},  // the bar position minus nsh, not minus nsh + 40
        {SCROLL_THUMB, 40, 0, 60, 4, 4},        {SCROLL_TOP, 0, -7, 60, 7, 0},
        {SCROLL_TOP, 0, 0, 60, 0, 0},           {SCROLL_PAGE_DOWN, 0, 0, 4, 10, 4},  // narrow window: held to px
        {SCROLL_OTHER, 0, 5, 60, 0, 5},
    };
    for (const hstep& c : cases) {
        int nsh = c.nsh_before;
        EXPECT_EQ(text_hscroll(c.request, c.thumb, nsh, c.px), c.step) << c.request << " from " << c.nsh_before;
        EXPECT_EQ(nsh, c.nsh_after) << c.request << " from " << c.nsh_before;
    }
}

TEST(TextScroll, KeysSendScrollRequests) {
    key_scroll out[2];
    ASSERT_EQ(text_key_scrolls(KEY_UP, 0, 0, out), 1);
    EXPECT_TRUE(out[0].vertical);
    EXPECT_EQ(out[0].request, SCROLL_LINE_DOWN);  // one line into older text
    ASSERT_EQ(text_key_scrolls(KEY_DOWN, 0, 0, out), 1);
    EXPECT_EQ(out[0].request, SCROLL_LINE_UP);
    ASSERT_EQ(text_key_scrolls(KEY_PAGE_UP, 0, 0, out), 1);
    EXPECT_EQ(out[0].request, SCROLL_PAGE_UP);
    ASSERT_EQ(text_key_scrolls(KEY_LEFT, 0, 0, out), 1);
    EXPECT_FALSE(out[0].vertical);
    EXPECT_EQ(out[0].request, SCROLL_LINE_UP);
    EXPECT_EQ(text_key_scrolls(KEY_HOME, 0, 0, out), 0);
    ASSERT_EQ(text_key_scrolls(KEY_HOME, 3, -2, out), 2);
    EXPECT_TRUE(out[0].vertical);
    EXPECT_EQ(out[0].request, SCROLL_TOP);
    EXPECT_FALSE(out[1].vertical);
    EXPECT_EQ(out[1].request, SCROLL_TOP);
    ASSERT_EQ(text_key_scrolls(KEY_HOME, 0, 5, out), 1);
    EXPECT_FALSE(out[0].vertical);
    EXPECT_EQ(text_key_scrolls(KEY_OTHER, 3, 3, out), 0);
}
}  // namespace
