/*
 * Splits text lines into words and numbers for fixed-format and free-format input. The scanners
 * move the caller's pointer only on success, so a failed read can be retried as something else
 * from the same place. The word splitters drop characters beyond a word's limit but still step
 * over them, so the next word starts where it should. No state is kept between calls.
 */
#include "prep_text.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

// An empty line returns true with empty text, and so does a last line without a line feed; only
// end of file before any character gives false.
bool prep_read_line(FILE* fp, std::string& line, size_t keep) {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(fp)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line.size() < keep) line.push_back(static_cast<char>(c));
    }
    if (!any) return false;
    // A carriage return that ended a CRLF line (possibly cut off by keep).
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool prep_scan_float(const char*& p, float& value) {
    char* end = nullptr;
    errno = 0;
    float v = std::strtof(p, &end);
    // Overflow makes strtof return infinity, which is refused here along with nan.
    if (end == p || !std::isfinite(v)) return false;
    value = v;
    p = end;
    return true;
}

bool prep_scan_int(const char*& p, int& value) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(p, &end, 10);
    // Where long is as wide as int, strtol clamps an overflow to a value that passes the range
    // test, so ERANGE must be checked too.
    if (end == p || errno == ERANGE || v > INT_MAX || v < INT_MIN) return false;
    value = static_cast<int>(v);
    p = end;
    return true;
}

bool prep_word_float(const std::string& word, float& value) {
    const char* p = word.c_str();
    return prep_scan_float(p, value);
}

// The result points into line and is valid only until line changes or is destroyed.
const char* prep_column(const std::string& line, size_t col) {
    return col < line.size() ? line.c_str() + col : "";
}

std::string prep_word_at(const char* p, size_t most) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    std::string word;
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) {
        if (word.size() < most) word.push_back(*p);
        ++p;
    }
    return word;
}

// Returns the number of words stored and leaves later entries of words untouched. " CA,1.5" gives
// "", "ca" and "1.5"; an empty line gives one empty word.
int prep_atom_words(const std::string& line, std::string* words, int most_words) {
    int n = 0;
    size_t end = line.size() < 255 ? line.size() : 255;
    size_t i = 0;
    while (i <= end && n < most_words) {
        // One word: the characters up to the next blank (or the end).
        std::string word;
        while (i < end) {
            char c = line[i];
            if (c == ',') c = ' ';
            if (c == ' ' || c == '\n' || c == '\r') break;
            if (word.size() < PREP_ATOM_WORD_CHARS) {
                word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
            }
            ++i;
        }
        words[n++] = word;
        if (i >= end || line[i] == '\n' || line[i] == '\r') break;
        // Skip the run of blanks (commas count as blanks) to the next word.
        while (i < end && (line[i] == ' ' || line[i] == ',')) ++i;
        // Trailing blanks end the line here, so they add no empty last word.
        if (i >= end || line[i] == '\n' || line[i] == '\r') break;
    }
    return n;
}

// Case is kept, unlike in prep_atom_words. With count 3, "CA, CB" fills "CA", "CB" and "".
void prep_term_words(const std::string& line, std::string* words, int count) {
    size_t i = 0;
    size_t end = line.size();
    for (int k = 0; k < count; ++k) {
        words[k].clear();
        while (i < end && (line[i] == ' ' || line[i] == '\t' || line[i] == ',')) ++i;
        while (i < end && line[i] != ' ' && line[i] != ',' && line[i] != '\n' && line[i] != '\r') {
            if (words[k].size() < PREP_TERM_WORD_CHARS) words[k].push_back(line[i]);
            ++i;
        }
    }
}

std::string prep_lower(const std::string& text) {
    std::string out = text;
    // tolower is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
