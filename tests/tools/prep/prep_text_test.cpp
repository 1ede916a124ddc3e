// Line and word readers of the preprocessor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prep_test_host.h"
#include "prep_text.h"

namespace {

// Checks the readers against literal expected results: how atom lines and term lines are cut into
// words, how a stream is cut into lines, and how numbers are scanned. The two splitters fill
// arrays, so small wrappers turn their results into vectors that a table of cases can compare row
// by row.
std::vector<std::string> atom_words(const std::string& line) {
    std::string words[PREP_ATOM_WORDS];
    int n = prep_atom_words(line, words, PREP_ATOM_WORDS);
    return std::vector<std::string>(words, words + n);
}

// The vector has its full size before the call, so words the line does not supply stay in the
// result as empty strings. atom_words instead returns just the number of words found.
std::vector<std::string> term_words(const std::string& line, int count) {
    std::vector<std::string> words(count);
    prep_term_words(line, words.data(), count);
    return words;
}

using word_list = std::vector<std::string>;

TEST(PrepText, AtomLineWords) {
    struct row {
        std::string line;
        word_list words;
    };
    // A comma with blanks around it separates once, but a tab stays inside its word. A leading
    // blank gives an empty first word, while trailing blanks add none.
    const row cases[] = {
        {"Name, ALA.CA, Type, C_3, Charge, 0.1", {"name", "ala.ca", "type", "c_3", "charge", "0.1"}},
        {"name a  type   b", {"name", "a", "type", "b"}},
        {" name a", {"", "name", "a"}},
        {"name\ta type b", {"name\ta", "type", "b"}},
        {"name a type b   ", {"name", "a", "type", "b"}},
        {"", {""}},
    };
    for (const row& c : cases) EXPECT_EQ(atom_words(c.line), c.words) << c.line;
}

TEST(PrepText, AtomLineBounds) {
    // A word keeps 38 characters, a line 20 words, and 255 characters count.
    std::string long_word(50, 'x');
    word_list w = atom_words("name " + long_word + " type b");
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[1], std::string(38, 'x'));
    // The 12 characters cut from the long word are dropped, not handed on as a word of their own.
    EXPECT_EQ(w[2], "type");

    std::string many;
    for (int i = 0; i < 25; ++i) many.append("w").append(std::to_string(i)).append(" ");
    w = atom_words(many);
    ASSERT_EQ(w.size(), 20u);
    EXPECT_EQ(w[19], "w19");

    // The x takes position 0 and the blanks 1 to 250, so a stands at 251 and d at 254, the last
    // position that counts.
    std::string padded = std::string(250, ' ') + "abcdefghij";
    w = atom_words("x" + padded);
    EXPECT_EQ(w.back(), "abcd");  // characters 251 to 254 of the line
}

TEST(PrepText, TermLineWords) {
    struct row {
        std::string line;
        int count;
        word_list words;
    };
    // Unlike atom lines, leading separators are skipped here and letters keep their case.
    const row cases[] = {
        {"ala.n ala.ca 1.5", 5, {"ala.n", "ala.ca", "1.5", "", ""}},
        {" \t,bond,n ca 1.45  300. extra", 5, {"bond", "n", "ca", "1.45", "300."}},
        {"a\tb c", 3, {"a\tb", "c", ""}},
        {"A B C D 6.0 0.0", 6, {"A", "B", "C", "D", "6.0", "0.0"}},
        {"", 2, {"", ""}},
    };
    for (const row& c : cases) EXPECT_EQ(term_words(c.line, c.count), c.words) << c.line;
    word_list w = term_words(std::string(100, 'y') + " z", 2);
    EXPECT_EQ(w[0], std::string(79, 'y'));
    EXPECT_EQ(w[1], "z");
}

TEST(PrepText, LinesWithoutTheirEnds) {
    FILE* f = text_stream("first\r\nsecond\n" + std::string(300, 'L') + "\nlast");
    std::string line;
    ASSERT_TRUE(prep_read_line(f, line, 255));
    EXPECT_EQ(line, "first");
    ASSERT_TRUE(prep_read_line(f, line, 255));
    EXPECT_EQ(line, "second");
    ASSERT_TRUE(prep_read_line(f, line, 255));
    EXPECT_EQ(line, std::string(255, 'L'));  // cut, and its rest is no line of its own
    ASSERT_TRUE(prep_read_line(f, line, 255));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(prep_read_line(f, line, 255));
    std::fclose(f);
}

TEST(PrepText, NumbersAsScanned) {
    float v = -1.0f;
    EXPECT_TRUE(prep_word_float("0.1", v));
    EXPECT_FLOAT_EQ(v, 0.1f);
    EXPECT_TRUE(prep_word_float("5x", v));
    EXPECT_FLOAT_EQ(v, 5.0f);
    v = 7.0f;
    // A refused word must leave v untouched, which the 7 shows; 1e99 is a number but too large for
    // a float.
    for (const char* bad : {"", "x5", "nan", "inf", "-inf", "1e99"}) {
        EXPECT_FALSE(prep_word_float(bad, v)) << bad;
        EXPECT_EQ(v, 7.0f);
    }
    const char* p = "  12 x";
    int i = 0;
    EXPECT_TRUE(prep_scan_int(p, i));
    EXPECT_EQ(i, 12);
    // The first scan moved p past 12, so this one meets the x.
    EXPECT_FALSE(prep_scan_int(p, i));
    p = "99999999999";
    EXPECT_FALSE(prep_scan_int(p, i));
}

}  // namespace
