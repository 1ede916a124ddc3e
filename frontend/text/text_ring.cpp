#include "frontend/text/text_ring.h"

#include <string>

namespace {
char textbuffer[TEXTRING];
int textpointer = -1;  // rests on the NUL that ends the partial last line
int textmodify = 0;

int next_slot(int p) { return p == TEXTRING - 1 ? 0 : p + 1; }
int previous_slot(int p) { return p == 0 ? TEXTRING - 1 : p - 1; }
}  // namespace

void textinit() {
    textpointer = 0;
    for (char& c : textbuffer) c = '\0';
}

int textisnew() {
    if (!textmodify) return 0;
    textmodify = 0;
    return 1;
}

void textmarknew() { textmodify = 1; }

void textappend(const char* string) {
    if (textpointer < 0) textinit();
    for (const char* s = string; *s; s++) {
        const char c = *s;
        if (c == '\b') {
            const int p = previous_slot(textpointer);
            if (textbuffer[p] != '\0') {
                textbuffer[textpointer] = '\0';
                textbuffer[p] = '\0';
                textpointer = p;
            }
        } else if (c == '\r' || c == '\n') {
            // The line end, its separating NUL, then the NUL of the new empty line.
            textbuffer[textpointer] = c;
            textpointer = next_slot(textpointer);
            textbuffer[textpointer] = '\0';
            textpointer = next_slot(textpointer);
            textbuffer[textpointer] = '\0';
        } else {
            textbuffer[textpointer] = c;
            textpointer = next_slot(textpointer);
            textbuffer[textpointer] = '\0';
        }
    }
}

void textget(int iback, int imany, int* strings) {
    if (textpointer < 0) textinit();
    if (imany <= 0) return;
    // Walk back from two slots before the write position, so that the partial
    // line counts only when it holds a character, to the iback-th NUL.
    int p = previous_slot(previous_slot(textpointer));
    int nuls = 0;
    for (int walked = 0; walked < TEXTRING; walked++) {
        if (textbuffer[p] == '\0' && ++nuls >= iback) break;
        p = previous_slot(p);
    }
    int q = next_slot(p);
    strings[0] = q;
    int filled = 1;
    for (int walked = 0; filled < imany && walked < TEXTRING; walked++) {
        if (textbuffer[q] == '\0') strings[filled++] = next_slot(q);
        q = next_slot(q);
    }
    // A ring with fewer entries than asked: the rest start at the write position.
    while (filled < imany) strings[filled++] = textpointer;
}

void textline(char* where, int textoffset, int maxim) {
    where[0] = '\0';
    if (maxim < 2) return;
    if (textpointer < 0) textinit();
    int p = ((textoffset % TEXTRING) + TEXTRING) % TEXTRING;
    for (int i = 0; i < maxim - 1; i++) {
        where[i] = textbuffer[p];
        if (where[i] == '\0') return;
        p = next_slot(p);
    }
    where[maxim - 1] = '\0';
}

void text_write_entries(std::FILE* to) {
    if (textpointer < 0) textinit();
    // From just after the write position round to it: oldest text first.
    std::string entry;
    bool started = false;  // the entry holds a character (a lone line end counts)
    int p = textpointer;
    for (int walked = 0; walked < TEXTRING; walked++) {
        p = next_slot(p);
        const char c = textbuffer[p];
        if (c == '\0') {
            if (started) std::fprintf(to, "%s\n", entry.c_str());
            entry.clear();
            started = false;
        } else {
            started = true;
            if (c != '\r' && c != '\n') entry += c;
        }
    }
}
