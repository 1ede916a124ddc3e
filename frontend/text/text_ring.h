// The text ring: the circular character store from which the text window
// paints. Every carriage return or line feed is kept and followed by one NUL,
// which separates it from the next line; the partial last line ends at the
// NUL under the write position. When the write position wraps, the oldest
// text is overwritten.
#pragma once
#include <cstdio>

// Characters of the ring: 4096 for the engine; a program with a smaller
// window store builds this code with ORVA_TEXTRING set.
#ifndef ORVA_TEXTRING
#define ORVA_TEXTRING 4096
#endif
constexpr int TEXTRING = ORVA_TEXTRING;

// Empties the ring.
void textinit();
// 1 if text was printed since the last call (and forgets it), else 0.
int textisnew();
// Notes that the printers added text (read and cleared by textisnew).
void textmarknew();
// Appends a NUL-ended string. A backspace erases the last character of the
// partial line and never crosses the start of a line.
void textappend(const char* string);
// Fills strings[0..imany-1] with the ring offsets at which the imany entries
// starting iback entries back from the end begin.
void textget(int iback, int imany, int* strings);
// Copies the entry that starts at textoffset into where (at most maxim
// characters, NUL included; a longer entry is cut).
void textline(char* where, int textoffset, int maxim);

// Test aid: writes every entry of the ring, oldest first, as one line each
// (its characters before the line end, then "\n"); the partial line comes last.
void text_write_entries(std::FILE* to);
