// The preprocessor window's ring: 2048 characters, slot 2047 followed by 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "frontend/text/text_ring.h"
#include "host/temp_file.h"

namespace {
std::string entry(int back) {
    int start = 0;
    textget(back, 1, &start);
    char line[TEXTRING + 1];
    textline(line, start, sizeof line);
    return line;
}

TEST(PrepTextRing, HoldsTheLast2048Characters) {
    static_assert(TEXTRING == 2048);
    textinit();
    // 300 lines of "line NNN\n" and its NUL: 10 slots each, 3000 in all.
    char text[16];
    for (int i = 0; i < 300; i++) {
        std::snprintf(text, sizeof text, "line %03d\n", i);
        textappend(text);
    }
    EXPECT_EQ(entry(1), "line 299\n");
    // 2048 slots keep 204 whole lines and the cut end of the one before.
    EXPECT_EQ(entry(204), "line 096\n");
    EXPECT_EQ(entry(205), "e 095\n");
    std::FILE* f = orva_tmpfile();
    ASSERT_NE(f, nullptr);
    text_write_entries(f);
    std::rewind(f);
    char first[64] = {};
    ASSERT_NE(std::fgets(first, sizeof first, f), nullptr);
    std::fclose(f);
    // The first entry is a cut remnant or a line after the 95 overwritten ones.
    EXPECT_EQ(std::string(first).find("line 00"), std::string::npos);
    EXPECT_EQ(std::string(first).find("line 01"), std::string::npos);
}
}  // namespace
