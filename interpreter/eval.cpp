// The front half of the interpreter: entry, echo, splitting a statement into
// at most ten words, comments, and the int and float value of every word.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "interpreter/command_files.h"
#include "interpreter/eval.h"
#include "core/numeric.h"
#include "core/variable.h"
#include "host/host.h"

namespace {
interpreter_state state;

// The default term table of a run, installed by its first statement; a family
// that is not built has no entry in the term index and is passed over.
const char* const default_terms[] = {"bond", "angle", "nonbon", "torsion", "hybrid"};

void install_default_terms(term_table& table) {
    table.nused = 0;
    for (const char* word : default_terms) {
        const term_routines* t = find_term(word);
        if (!t) continue;
        table.potentials[table.nused] = t->v;
        table.forces[table.nused] = t->f;
        table.nused++;
    }
}

// Both values of one word: a name gives its variable's value, a number its own.
void word_values(const char* word, float& f, int& i) {
    if (tisvariable(word)) {
        f = get_f_variable(word);
        i = get_i_variable(word);
    } else if (tisint(word)) {
        // A literal beyond the int range saturates at its bound, as a 32-bit
        // long does, so it never changes sign.
        const long long v = std::strtoll(word, nullptr, 10);
        i = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
        f = static_cast<float>(i);
    } else {
        f = static_cast<float>(std::atof(word));
        i = trunc_to_int(f);
    }
}
}  // namespace

interpreter_state& interpreter() { return state; }

term_table& active_terms() { return state.table; }

int eval(FILE* ip, FILE* op, const char* line) {
    state.ORVAexecineval = 1;
    if (state.table.nused == -1) install_default_terms(state.table);
    BE_NICE();

    char token[NWORDS][WORDLEN];
    float fvalue[NWORDS];
    int ivalue[NWORDS];
    for (int k = 0; k < NWORDS; k++) {
        token[k][0] = '\0';
        fvalue[k] = 0.0f;
        ivalue[k] = 0;
    }

    if (state.eval_echo) ORVAfprintf(op, "%s;\n", line);

    const char* p = line;
    for (int k = 0; k < NWORDS; k++) {
        while (*p == ' ') p++;
        if (k == 0 && *p == '#') {  // a comment runs to the ';'
            state.ORVAexecineval = 0;
            return 1;
        }
        // File names after read and output keep their case.
        const bool lower = k == 0 ||
                           !(std::strcmp(token[0], "read") == 0 || std::strcmp(token[0], "output") == 0);
        int n = 0;
        for (; *p && *p != ' '; p++) {
            if (n >= WORDLEN - 1) continue;  // a longer word keeps its first 79 characters
            char c = *p;
            if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            token[k][n++] = c;
        }
        token[k][n] = '\0';
        word_values(token[k], fvalue[k], ivalue[k]);
        if (!*p) break;
    }

    if (token[0][0] == '\0') {
        state.ORVAexecineval = 0;
        return 1;
    }
    statement_words w{token, fvalue, ivalue, ip, op};
    const int result = dispatch(w);
    // close leaves the flag set when it ends its reader.
    if (!(result == -1 && std::strcmp(token[0], "close") == 0)) state.ORVAexecineval = 0;
    return result;
}

void eval_reset() { state = interpreter_state{}; }

void interpreter_reset() {
    eval_reset();
    command_files_reset();
}
