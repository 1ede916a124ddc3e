// Line and word reading shared by the preprocessor's readers. Every reader
// here is bounded: a long line is read whole and cut, a word is cut to its
// field, and a carriage return before the line feed is no part of the line.
#pragma once
#include <cstdio>
#include <string>

// Reads one line of fp without its line end ("\n", or "\r\n"). At most keep
// characters are kept; the rest of a longer line is read and dropped. False
// at the end of the file when nothing was read.
bool prep_read_line(FILE* fp, std::string& line, size_t keep);

// Reads a number as "%f" does from p on (white space skipped first) and
// advances p past it. False, with p unchanged, when no number is there or the
// number is not finite (nan and inf never enter the model).
bool prep_scan_float(const char*& p, float& value);
// Reads an int as "%d" does; false when there is none or it does not fit.
bool prep_scan_int(const char*& p, int& value);
// One number read from the start of a word ("%f" of sscanf on the word).
bool prep_word_float(const std::string& word, float& value);

// The line from column col on (counted from 0); empty when the line is shorter.
const char* prep_column(const std::string& line, size_t col);
// The first word from p on: leading white space skipped, ends at white space;
// at most most characters are kept.
std::string prep_word_at(const char* p, size_t most);

// Words of a dictionary atom line: commas count as blanks, the line is lower
// cased, runs of blanks separate words (a tab belongs to its word), a blank at
// the start makes an empty first word. At most 255 characters are examined,
// 20 words kept, 38 characters a word.
int prep_atom_words(const std::string& line, std::string* words, int most_words);
enum { PREP_ATOM_WORDS = 20, PREP_ATOM_WORD_CHARS = 38 };

// Words of a term line: blanks, tabs and commas before a word are skipped, a
// word ends at a blank, a comma or the end (a tab inside a word belongs to it),
// 79 characters a word. Exactly count words are filled; missing ones are empty.
void prep_term_words(const std::string& line, std::string* words, int count);
enum { PREP_TERM_WORD_CHARS = 79 };

// Lower-cased copy.
std::string prep_lower(const std::string& text);
