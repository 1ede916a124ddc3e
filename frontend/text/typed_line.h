// The typed line and the printers' text, without the window system: the
// buffer that collects the characters typed into the text window while the
// keyboard reader waits, the copy handed to the statement reader, the
// formatting of one print call, and which messages the one-message pump
// refuses while a statement runs.
#pragma once
#include <cstdarg>

constexpr int FGETBUFFER = 512;   // slots of the typed-line buffer
constexpr int TYPEDMAX = 255;     // characters counted in one typed line
constexpr int PRINTBUFFER = 256;  // characters of one print call, NUL included

// The typed line of one text window; each windowed program owns its own.
struct typed_line {
    char ORVA_fgetbuffer[FGETBUFFER] = {};
    int inORVA_fgetbuffer = 0;  // characters counted (0..255, 256 with the line end)
    int inORVAfgets = 0;        // 1 while a typed line is awaited
};

// A character typed into the text window while a line is awaited. Backspace
// removes the last counted character; any other character is stored at the
// count, which grows only while below 255, except that a carriage return or
// line feed is counted after 255 characters too, so Enter always ends the
// line (and the characters typed past the 255 are not part of it).
void typed_char(typed_line& t, char c);
// Whether the wait for a line of at most much-1 characters is over: at least
// one character is counted and the last one ends the line, or much are counted.
int typed_line_complete(const typed_line& t, int much);
// Hands the typed line to the reader: at most much-1 characters, every byte
// below the blank (control characters, and bytes from 0x80 up read as signed)
// turned into a blank; empties the buffer and ends the wait.
char* typed_line_take(typed_line& t, char* where, int much);

// Formats one print call into the ring (at most 255 characters: a longer text
// is cut) and notes that the ring holds new text. Returns the number of
// characters printed, or a negative value when the format is bad.
int text_vprint(const char* form, va_list args);

// What the one-message pump meets during a statement.
enum pump_kind { PUMP_TYPED_CHAR, PUMP_MENU_COMMAND, PUMP_OTHER };
constexpr int MENU_SHOW_DRAW = 601;  // the menu items that show and hide the
constexpr int MENU_HIDE_DRAW = 602;  // drawing window still work while busy
// 1 if the pump discards the message (and prints "Busy\n"): a typed character
// or a menu command other than 601 and 602, addressed to the text window.
int pump_refuses(int to_text_window, pump_kind kind, int command);
