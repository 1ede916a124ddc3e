// The text ring: entries, line ends, backspace, wrapping and cut lines.
#include "host/temp_file.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/text/text_ring.h"

namespace {
// The newest `count` entries of the ring as strings, oldest first.
std::vector<std::string> newest(int count) {
    std::vector<int> starts(static_cast<size_t>(count));
    textget(count, count, starts.data());
    std::vector<std::string> lines;
    for (int s : starts) {
        char line[TEXTRING + 1];
        textline(line, s, sizeof line);
        lines.emplace_back(line);
    }
    return lines;
}

class TextRing : public ::testing::Test {
protected:
    void SetUp() override {
        textinit();
        textisnew();
    }
};

TEST_F(TextRing, LinesKeepTheirEndsAndThePartialLineCountsOnlyWhenNotEmpty) {
    textappend("first\nsecond\r");
    EXPECT_EQ(newest(2), (std::vector<std::string>{"first\n", "second\r"}));
    textappend("par");
    EXPECT_EQ(newest(2), (std::vector<std::string>{"second\r", "par"}));
    EXPECT_EQ(newest(1), (std::vector<std::string>{"par"}));
}

TEST_F(TextRing, BackspaceErasesWithinTheLineOnly) {
    textappend("before\n");
    textappend("ab\bc");
    EXPECT_EQ(newest(2), (std::vector<std::string>{"before\n", "ac"}));
    textappend("\b\b\b\b");  // more backspaces than characters
    EXPECT_EQ(newest(1), (std::vector<std::string>{"before\n"}));
    textappend("top\n\b\bnext");  // backspaces on an empty partial line change nothing
    EXPECT_EQ(newest(2), (std::vector<std::string>{"top\n", "next"}));
}

TEST_F(TextRing, WrapOverwritesTheOldestTextAndKeepsASplitLineWhole) {
    // 500 lines of 10 characters take 11 slots each (the line end is followed
    // by its NUL and the NUL of the next line): 5500 slots, more than the ring
    // holds. Line 372 occupies slots 4092 to 4102, across the end of the array.
    for (int i = 0; i < 500; i++) {
        char line[16];
        std::snprintf(line, sizeof line, "line%05d\n", i);
        textappend(line);
    }
    const auto lines = newest(300);
    for (int k = 0; k < 300; k++) {
        char want[16];
        std::snprintf(want, sizeof want, "line%05d\n", 200 + k);
        EXPECT_EQ(lines[static_cast<size_t>(k)], want) << "entry " << k;
    }
}

TEST_F(TextRing, LongEntriesAreCutByTheCopy) {
    textappend(std::string(300, 'x').c_str());
    int start;
    textget(1, 1, &start);
    char row[256];
    textline(row, start, sizeof row);
    EXPECT_EQ(std::string(row), std::string(255, 'x'));
    textline(row, start, 1);
    EXPECT_EQ(row[0], '\0');
}

TEST_F(TextRing, FewerEntriesThanAskedGiveEmptyStarts) {
    // One line of 4000 characters leaves the ring with a few NULs only.
    textappend(std::string(4000, 'y').c_str());
    std::vector<int> starts(20, -7);
    textget(20, 20, starts.data());
    int full = 0;
    for (int s : starts) {
        ASSERT_GE(s, 0);
        ASSERT_LT(s, TEXTRING);
        char row[256];
        textline(row, s, sizeof row);
        if (row[0]) full++;
    }
    EXPECT_EQ(full, 1);
}

TEST_F(TextRing, EntriesAreWrittenOldestFirst) {
    textappend("one\r\ntwo\nthr");
    std::FILE* f = orva_tmpfile();
    ASSERT_NE(f, nullptr);
    text_write_entries(f);
    std::rewind(f);
    char text[64] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(text, n), "one\n\ntwo\nthr\n");  // CR and LF each end a line
}

TEST_F(TextRing, PrintedTextIsNewUntilAsked) {
    EXPECT_EQ(textisnew(), 0);
    textmarknew();
    EXPECT_EQ(textisnew(), 1);
    EXPECT_EQ(textisnew(), 0);
}
}  // namespace
