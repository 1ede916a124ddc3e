// The statement reader: characters from a stream become statements ending in
// ';'. Every stream is read through one line buffer shared by all readers, so
// the rest of a line is served to whichever reader asks next.
#include <cerrno>
#include <cstring>

#include "interpreter/command_files.h"
#include "interpreter/eval.h"
#include "host/host.h"

namespace {
constexpr int STATEMENT = 256;  // 255 characters and the terminator
}  // namespace

int ORVA_fgetc(FILE* fp) {
    reader_line& l = interpreter().line;
    if (!(l.totalinbuffer != 0 && l.whereinbuffer != l.totalinbuffer &&
          l.fgetc_buffer[l.whereinbuffer] != '\0')) {
        if (!ORVAfgets(l.fgetc_buffer, LINEBUF, fp)) {
            l.totalinbuffer = l.whereinbuffer = 0;
            return -1;
        }
        l.totalinbuffer = static_cast<int>(strnlen(l.fgetc_buffer, LINEBUF));
        l.whereinbuffer = 0;
    }
    // Sign-extended from a signed byte: 0xFF in a file reads as -1, the end.
    const int c = static_cast<signed char>(l.fgetc_buffer[l.whereinbuffer]);
    if (l.whereinbuffer < l.totalinbuffer) l.whereinbuffer++;
    return c;
}

void reader_reset() { interpreter().line = reader_line{}; }

void read_eval_do(FILE* ip, FILE* op) {
    if (!ip) {
        aaerror(" cannot use input file \n");
        return;
    }
    if (!op) {
        aaerror(" cannot use output file \n");
        return;
    }
    char buffer[STATEMENT];
    int pos = 0;
    for (;;) {
        const int c = ORVA_fgetc(ip);
        if ((c & 0xFF) == 0xFF) return;  // end of input (text after the last ';' is dropped)
        signed char ch = static_cast<signed char>(c);
        // Commas, control characters and bytes from 0x80 up separate words.
        if (ch == ',' || ch < ' ') ch = ' ';
        buffer[pos] = ch;
        if (ch == ';') {
            buffer[pos] = '\0';
            errno = 0;  // a write that fails during the statement leaves its reason
            if (eval(ip, op, buffer) < 0) return;
            statement_output_done(op);  // a finished statement's text is in its file
            BE_NICE();
            pos = 0;
        } else if (pos < STATEMENT - 1) {
            pos++;  // past 255 characters the last place is overwritten
        }
    }
}

int tisint(const char* word) {
    if (std::strchr(word, '.')) return 0;
    if (!(word[0] == '+' || word[0] == '-' || (word[0] >= '0' && word[0] <= '9'))) return 0;
    for (const char* p = word + 1; *p; p++)
        if (!(*p >= '0' && *p <= '9')) return 0;
    return 1;
}

int tisvariable(const char* word) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const char* p = word;
    if (!(*p == '+' || *p == '-' || *p == '.' || digit(*p))) return 1;
    p++;
    while (digit(*p)) p++;
    if (!*p) return 0;
    if (!(*p == '.' || *p == 'e')) return 1;
    p++;
    if (!*p) return 0;
    if (!(*p == '+' || *p == '-' || *p == '.' || digit(*p))) return 1;
    p++;
    if (!*p) return 0;
    while (digit(*p) || *p == '.') p++;
    return *p ? 1 : 0;
}
