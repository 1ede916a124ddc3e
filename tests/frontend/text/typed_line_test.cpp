// The typed line, the copy handed to the reader, print formatting and the
// messages the pump refuses while busy.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "frontend/text/text_ring.h"
#include "frontend/text/typed_line.h"

namespace {
// Feeds characters to a typed line one at a time, asks whether the reader's wait is over, and
// takes the copy the reader would receive. Taking the line also empties the buffer and ends the
// awaiting state, so inORVAfgets must be set to 1 again before another line is typed. The later
// tests cover printing into the shared text ring and the table of messages the pump refuses.
class TypedLine : public ::testing::Test {
protected:
    void SetUp() override {
        line.inORVA_fgetbuffer = 0;
        for (char& c : line.ORVA_fgetbuffer) c = '\0';
        line.inORVAfgets = 1;
    }
    void type(const std::string& s) {
        for (char c : s) typed_char(line, c);
    }
    std::string take(int much) {
        char where[FGETBUFFER + 1];
        return typed_line_take(line, where, much);
    }
    typed_line line;
};

TEST_F(TypedLine, EnterEndsTheLineAndComesBackAsABlank) {
    type("abc");
    EXPECT_FALSE(typed_line_complete(line, 512));
    type("\r");
    EXPECT_TRUE(typed_line_complete(line, 512));
    EXPECT_EQ(take(512), "abc ");
    EXPECT_EQ(line.inORVA_fgetbuffer, 0);
    EXPECT_EQ(line.inORVAfgets, 0);
}

TEST_F(TypedLine, ControlAndHighBytesBecomeBlanks) {
    type(
        "a\tb\x01"
        "c\xe9\xff"
        "d\n");
    EXPECT_EQ(take(512), "a b c  d ");
}

TEST_F(TypedLine, BackspaceRemovesTheLastCharacterAndNothingWhenEmpty) {
    // The first two backspaces meet an empty line and must not push the count below zero; the
    // third removes the y.
    type("\b\bxy\bz\r");
    EXPECT_EQ(take(512), "xz ");
}

TEST_F(TypedLine, OnlyTwoHundredFiftyFiveCharactersAreCountedAndEnterAlwaysEndsTheLine) {
    const std::string q255(255, 'q');
    struct row {
        std::string typed;  // before the final Enter
        int much;
        std::string line;  // what the reader receives
    } rows[] = {
        {std::string(300, 'q'), 512, q255 + " "},  // the characters past 255 are dropped
        {q255, 512, q255 + " "},
        {q255 + "xyz", 256, q255},  // the reader's room ends the copy
        {std::string(300, 'q') + "\b", 512, std::string(254, 'q') + " "},
        {q255 + "\bz", 512, std::string(254, 'q') + "z "},
    };
    for (const row& r : rows) {
        // The previous row's take ended the awaiting state, so the fixture is set up again;
        // otherwise the typed characters would not be stored.
        SetUp();
        type(r.typed);
        EXPECT_LE(line.inORVA_fgetbuffer, 255);
        EXPECT_FALSE(typed_line_complete(line, r.much)) << r.typed.size();
        type("\r");
        EXPECT_TRUE(typed_line_complete(line, r.much)) << r.typed.size();
        EXPECT_EQ(take(r.much), r.line) << r.typed.size();
        // Nothing of the long line is left for the next one.
        line.inORVAfgets = 1;
        type("ab\r");
        EXPECT_TRUE(typed_line_complete(line, r.much));
        EXPECT_EQ(take(r.much), "ab ");
        // The whole buffer is checked, not just the start, since remains of a long line could
        // otherwise show up behind a shorter one.
        for (int i = 0; i < FGETBUFFER; i++) ASSERT_EQ(line.ORVA_fgetbuffer[i], '\0') << i;
    }
}

TEST_F(TypedLine, TheWaitEndsWhenTheReaderIsFullAndTheCopyStaysWithinIt) {
    type("abcdef");
    EXPECT_FALSE(typed_line_complete(line, 7));
    EXPECT_TRUE(typed_line_complete(line, 6));
    // Room for 4 means three characters and the NUL.
    EXPECT_EQ(take(4), "abc");
}

TEST_F(TypedLine, CharactersAreOnlyEchoedWhileNoLineIsAwaited) {
    line.inORVAfgets = 0;
    type("abc\r");
    EXPECT_EQ(line.inORVA_fgetbuffer, 0);
}

TEST_F(TypedLine, EachWindowKeepsItsOwnLine) {
    typed_line other;
    other.inORVAfgets = 1;
    type("ab");
    typed_char(other, 'x');
    typed_char(other, '\r');
    EXPECT_FALSE(typed_line_complete(line, 512));
    EXPECT_TRUE(typed_line_complete(other, 512));
    char where[FGETBUFFER + 1];
    EXPECT_STREQ(typed_line_take(other, where, 512), "x ");
    type("\r");
    EXPECT_EQ(take(512), "ab ");
}

// Turns a plain argument list into the va_list that text_vprint takes.
int print(const char* form, ...) {
    va_list args;
    va_start(args, form);
    const int n = text_vprint(form, args);
    va_end(args);
    return n;
}

std::string last_entry() {
    int start;
    textget(1, 1, &start);
    char line[TEXTRING];
    textline(line, start, sizeof line);
    return line;
}

TEST(TextPrint, FormatsIntoTheRingAndKeepsTextPastTheBuffer) {
    textinit();
    // Asking clears the mark, so the later check can only see what print itself set.
    textisnew();
    EXPECT_EQ(print(" %d atoms %s\n", 12, "ok"), 13);
    EXPECT_EQ(last_entry(), " 12 atoms ok\n");
    EXPECT_EQ(textisnew(), 1);
    // Longer than one print buffer: the whole text, line end included.
    const std::string longer(400, 'w');
    // 400 letters, the semicolon and the line end make 402: the count covers the whole text.
    EXPECT_EQ(print("%s;\n", longer.c_str()), 402);
    EXPECT_EQ(last_entry(), longer + ";\n");
}

TEST(Pump, RefusesTypingAndMostMenuCommandsForTheTextWindow) {
    struct row {
        int to_text;
        pump_kind kind;
        int command;
        // The expected answer. Only messages to the text window can be refused, and among its menu
        // commands 601 and 602 still pass.
        int refused;
    } rows[] = {
        {1, PUMP_TYPED_CHAR, 0, 1},     {1, PUMP_MENU_COMMAND, 700, 1}, {1, PUMP_MENU_COMMAND, 600, 1},
        {1, PUMP_MENU_COMMAND, 601, 0}, {1, PUMP_MENU_COMMAND, 602, 0}, {1, PUMP_OTHER, 0, 0},
        {0, PUMP_TYPED_CHAR, 0, 0},     {0, PUMP_MENU_COMMAND, 700, 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(pump_refuses(r.to_text, r.kind, r.command), r.refused)
            << r.to_text << " " << r.kind << " " << r.command;
}
}  // namespace
