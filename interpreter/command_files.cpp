// Command files (read), output redirection (output ... close) and the integer
// and real loops with their captured bodies. Nesting is recursion of the
// statement reader, bounded so that a file that reads itself cannot exhaust
// the stack or the open files; a file that is open for output is not read.
// The files of output are written out after every statement and checked, so
// that a full disk is reported, not hidden.
#include "interpreter/command_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/variable.h"
#include "host/host.h"

namespace {
// The files opened by output that are still being written, innermost last.
struct output_file {
    FILE* file;
    char name[WORDLEN + 16];
    bool failed;  // its write failure has been reported
};

// The nested readers of the run and its files of output.
struct command_files_state {
    int nesting = 0;  // nested readers now running
    output_file outputs[MAXNEST];
    int noutputs = 0;
    int failures = 0;  // output files of the run that could not be written
};
command_files_state files;

// Takes one more nesting level, or reports why not.
bool enter_level(const char* what) {
    if (files.nesting >= MAXNEST) {
        char text[WORDLEN + 96];
        std::snprintf(text, sizeof text, " too many nested readers (%d): %s not run ", MAXNEST, what);
        aaerror(text);
        return false;
    }
    files.nesting++;
    return true;
}

void leave_level() { files.nesting--; }

output_file* find_output(FILE* file) {
    for (int k = files.noutputs - 1; k >= 0; k--)
        if (files.outputs[k].file == file) return &files.outputs[k];
    return nullptr;
}

// Reports the first failure of a file with the system's reason.
void report_failure(output_file& out, int err) {
    if (out.failed) return;
    out.failed = true;
    files.failures++;
    char text[WORDLEN + 160];
    std::snprintf(text, sizeof text, " cannot write file %s: %s ", out.name, std::strerror(err != 0 ? err : EIO));
    aaerror(text);
}

// Writes out what the file holds; a failed write now or earlier is reported.
// A write that failed inside a statement has left its reason in errno, which
// the reader clears before every statement.
void flush_output(output_file& out) {
    const int before = errno;
    if (std::fflush(out.file) != 0) {
        report_failure(out, errno);
        return;
    }
    if (std::ferror(out.file)) report_failure(out, before);
}

// Whether two names name one file: by the file's identity where the system
// can tell it (so another spelling of the path or a link is the same file),
// else by the names made absolute and normal.
bool same_file(const char* a, const char* b) {
    namespace fs = std::filesystem;
    std::error_code failed;
    const bool same = fs::equivalent(a, b, failed);
    if (!failed) return same;
    const fs::path pa = fs::absolute(a, failed).lexically_normal();
    if (failed) return std::strcmp(a, b) == 0;
    const fs::path pb = fs::absolute(b, failed).lexically_normal();
    if (failed) return std::strcmp(a, b) == 0;
    return pa == pb;
}

// A file of output being written at any level that is the file named name.
const output_file* being_written(const char* name) {
    for (int k = 0; k < files.noutputs; k++)
        if (same_file(name, files.outputs[k].name)) return &files.outputs[k];
    return nullptr;
}

// The first word of a captured line: leading blanks skipped, up to ';', a
// blank or the end, lower-cased.
bool first_word_is(const char* line, const char* label) {
    while (*line == ' ') line++;
    char word[256];
    int n = 0;
    for (; *line && *line != ';' && *line != ' ' && n < 255; line++) {
        char c = *line;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        word[n++] = c;
    }
    word[n] = '\0';
    return std::strcmp(word, label) == 0;
}

// One pass over the captured body.
void run_pass(FILE* tmp, FILE* op) {
    std::rewind(tmp);
    read_eval_do(tmp, op);
}
}  // namespace

int read_statement(statement_words& w) {
    const char* name = w.token[1];
    FILE* file = std::fopen(name, "r");
    if (!file) {
        char text[WORDLEN + 40];
        std::snprintf(text, sizeof text, " Cannot open file %s for read ", name);
        aaerror(text);
        return 1;
    }
    // Reading a file while writing to it would feed every echoed statement
    // back to the reader, without end.
    if (being_written(name)) {
        std::fclose(file);
        char text[WORDLEN + 48];
        std::snprintf(text, sizeof text, " cannot read file %s: it is open for output", name);
        aaerror(text);
        return 1;
    }
    if (enter_level(name)) {
        read_eval_do(file, w.op);
        leave_level();
    }
    std::fclose(file);
    return 1;
}

int output_statement(statement_words& w) {
    char name[WORDLEN + 16];
    if (w.ivalue[2] > 0)
        std::snprintf(name, sizeof name, "%s.%d", w.token[1], w.ivalue[2]);
    else
        std::snprintf(name, sizeof name, "%s", w.token[1]);
    FILE* file = std::fopen(name, "w");
    if (!file) {
        aaerror(" cannot open file for write ");
        aaerror(w.token[1]);
        return 1;
    }
    if (!enter_level(name)) {
        std::fclose(file);
        return 1;
    }
    output_file& out = files.outputs[files.noutputs++];
    out.file = file;
    std::snprintf(out.name, sizeof out.name, "%s", name);
    out.failed = false;
    read_eval_do(w.ip, file);
    flush_output(out);
    errno = 0;
    if (std::fclose(file) != 0) report_failure(out, errno);  // closing can be the first write that fails
    files.noutputs--;
    leave_level();
    return 1;
}

void statement_output_done(FILE* op) {
    if (output_file* out = find_output(op)) flush_output(*out);
}

int output_files_finish() {
    for (int k = files.noutputs - 1; k >= 0; k--) flush_output(files.outputs[k]);
    return files.failures;
}

int loadloop(FILE* ip, FILE* tp, const char* label) {
    char line[256];
    for (;;) {
        if (!ORVAfgets(line, 256, ip)) {
            aaerror(" must have a label for looping ");
            char text[WORDLEN + 32];
            std::snprintf(text, sizeof text, " where is >%s< label ?\n", label);
            aaerror(text);
            return 0;
        }
        std::fputs(line, tp);
        std::fputc('\n', tp);
        if (first_word_is(line, label)) return 1;
    }
}

namespace {
// Opens the body file and captures the body; null when the loop cannot run.
FILE* capture_body(statement_words& w) {
    if (!w.token[1][0]) {
        aaerror(" must have a label to loop to ");
        return nullptr;
    }
    FILE* tmp = ORVA_tmpfile();
    if (!tmp) {
        aaerror(" cannot open temporary file in loopi");
        return nullptr;
    }
    loadloop(w.ip, tmp, w.token[1]);
    return tmp;
}

// The start word names the loop variable when it is a non-empty name.
bool names_variable(const char* word) { return word[0] && tisvariable(word); }
}  // namespace

int loopi_statement(statement_words& w) {
    const int step = w.ivalue[4] != 0 ? w.ivalue[4] : 1;
    FILE* tmp = capture_body(w);
    if (!tmp) return 1;
    if (enter_level(w.token[1])) {
        // The counter runs in 64 bits: it stops at the end value before it
        // could leave the int range, so no loop wraps round forever.
        const long long end = w.ivalue[3];
        for (long long counter = w.ivalue[2]; step > 0 ? counter < end : counter > end; counter += step) {
            interpreter().eval_inloop = -1;
            BE_NICE();
            if (names_variable(w.token[2])) set_i_variable(w.token[2], static_cast<int>(counter));
            run_pass(tmp, w.op);
        }
        leave_level();
    }
    interpreter().eval_inloop = 1;
    std::fclose(tmp);
    return 1;
}

int loopf_statement(statement_words& w) {
    const float step = w.fvalue[4] != 0.0f ? w.fvalue[4] : 1.0f;
    FILE* tmp = capture_body(w);
    if (!tmp) return 1;
    if (enter_level(w.token[1])) {
        const float end = w.fvalue[3];
        for (float counter = w.fvalue[2]; step > 0.0f ? counter < end : counter > end;) {
            interpreter().eval_inloop = -1;
            BE_NICE();
            if (names_variable(w.token[2])) set_f_variable(w.token[2], counter);
            run_pass(tmp, w.op);
            const float next = counter + step;
            if (next == counter) {  // a step below the counter's precision never reaches the end
                aaerror(" loop step too small to change the counter: loop ended ");
                break;
            }
            counter = next;
        }
        leave_level();
    }
    interpreter().eval_inloop = 1;
    std::fclose(tmp);
    return 1;
}

void command_files_reset() {
    // A run ended inside an output stretch leaves its files open.
    for (int k = 0; k < files.noutputs; k++) std::fclose(files.outputs[k].file);
    files = command_files_state{};
}
