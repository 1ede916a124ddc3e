// Math statements. Operand A (word 1) is also the destination, operand B is
// word 2; each is a variable, a field of an atom ("12.x", "k.q") or a literal,
// with a type (int or float) and both values. Int arithmetic runs in 64 bits
// and wraps to 32, so no overflow is undefined; division by zero leaves A as
// it was after a message.
#include "interpreter/math.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "core/numeric.h"
#include "core/random.h"
#include "core/variable.h"
#include "host/host.h"
#include "methods/optimist.h"

namespace {
// Runs one statement per call of math: words 1 and 2 are resolved into operands, the branch for
// the first word works on those copies, and a shared tail writes A back according to its kind and
// echoes it. Resolving comes before the first word is tested, so a missing atom ends the call
// early. Jumps change no value; they move the input stream to just after a label. Atom references
// pass through validatom, getatomdata and field_of, which share the property codes.
enum class kind { variable, field, literal };

struct operand {
    kind k = kind::literal;
    VARIABLE* var = nullptr;
    float* field = nullptr;
    int type = 0;  // 0 int, 1 float
    int i = 0;
    float f = 0.0f;
};

struct property {
    const char* name;
    int code;
};
// The codes must stay in step with the cases of field_of: a name whose code has no case there
// resolves to a null field.
const property properties[] = {
    {"x", 1},   {"y", 2},   {"z", 3},   {"fx", 4}, {"fy", 5}, {"fz", 6}, {"dx", 7}, {"dy", 8},   {"dz", 9},
    {"vx", 10}, {"vy", 11}, {"vz", 12}, {"q", 13}, {"a", 14}, {"b", 15}, {"m", 16}, {"chi", 17}, {"jaa", 18},
};

float* field_of(orvaATOM* a, int code) {
    switch (code) {
    case 1: return &a->x;
    case 2: return &a->y;
    case 3: return &a->z;
    case 4: return &a->fx;
    case 5: return &a->fy;
    case 6: return &a->fz;
    case 7: return &a->dx;
    case 8: return &a->dy;
    case 9: return &a->dz;
    case 10: return &a->vx;
    case 11: return &a->vy;
    case 12: return &a->vz;
    case 13: return &a->q;
    case 14: return &a->a;
    case 15: return &a->b;
    case 16: return &a->mass;
    case 17: return &a->chi;
    case 18: return &a->jaa;
    default: return nullptr;
    }
}

// The serial a reference's prefix names: a variable's int value, else the
// number it spells.
int prefix_serial(const char* who) {
    char prefix[WORDLEN];
    // Needs a '.' in who, which callers ensure by calling validatom first. The precision copies
    // only what stands before it: for "12.x" the dot is at offset 2, giving "12".
    std::snprintf(prefix, sizeof prefix, "%.*s", static_cast<int>(std::strchr(who, '.') - who), who);
    if (match_variable(prefix)) return get_i_variable(prefix);
    // atoi gives 0 for text that spells no number, so an unknown name is looked up as serial 0.
    return std::atoi(prefix);
}

// Resolves one operand; false when the word references a missing atom.
bool resolve(const char* word, float fv, int iv, operand& o) {
    // Variables are tried first, so one whose name looks like "12.x" hides the atom field.
    if (VARIABLE* v = match_variable(word)) {
        o.k = kind::variable;
        o.var = v;
        o.type = v->type;
        if (v->type == 0)
            o.i = v->value.i;
        else
            o.f = v->value.f;
    } else if (validatom(word)) {
        float* field = getatomdata(word);
        if (!field) return false;
        o.k = kind::field;
        o.field = field;
        o.type = 1;
        o.f = *field;
    } else {
        o.k = kind::literal;
        // "12" is an int literal and "12." a float one. A word that is no number, such as a new
        // name, also lands here as float until an operation sets another type.
        o.type = tisint(word) ? 0 : 1;
        o.i = iv;
        o.f = fv;
        return true;
    }
    // Fills in the value of the other type, because the operations read B in A's type, whatever
    // B's own type is.
    if (o.type == 0)
        o.f = static_cast<float>(o.i);
    else
        o.i = trunc_to_int(o.f);
    return true;
}

// 2147483647 + 1 arrives as 2147483648 and comes back as -2147483648.
inline int wrap(std::int64_t v) { return static_cast<int>(static_cast<std::uint32_t>(v)); }

void jump(FILE* ip, const char* label) {
    // Typed input is no file: a jump there finds no label and reading goes on.
    if (ip == stdin) return;
    // The search starts at the top, so a label may stand before or after the jump, and the first
    // match wins. If there is none, the stream is left at its end.
    std::rewind(ip);
    math_findlabel(ip, label);
}

// The comparison of a conditional jump in A's type.
bool compare(const char* op, const operand& a, const operand& b) {
    if (a.type == 0) {
        if (!std::strcmp(op, "jne")) return a.i != b.i;
        if (!std::strcmp(op, "je")) return a.i == b.i;
        if (!std::strcmp(op, "jg")) return a.i > b.i;
        return a.i < b.i;
    }
    // With a NaN on either side only jne holds; the other three comparisons are false.
    if (!std::strcmp(op, "jne")) return a.f != b.f;
    if (!std::strcmp(op, "je")) return a.f == b.f;
    if (!std::strcmp(op, "jg")) return a.f > b.f;
    return a.f < b.f;
}

// The operations, in the order they are tested; a first word that is none of
// them is no math statement.
const char* const operations[] = {"add", "sub",   "mul",    "div",   "fix", "sqrt", "linmin", "nop", "mov", "max",
                                  "min", "randf", "serial", "index", "jes", "jnes", "jne",    "je",  "jg",  "jl"};

bool one_of(const char* word, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (!std::strcmp(word, n)) return true;
    return false;
}
bool is_operation(const char* word) {
    for (const char* op : operations)
        if (!std::strcmp(word, op)) return true;
    return false;
}
}  // namespace

std::vector<std::string> math_operations() { return {std::begin(operations), std::end(operations)}; }

int validatom(const char* who) {
    const char* dot = std::strchr(who, '.');
    // Exactly one '.' is allowed. "1.5" has one too but gives 0, since "5" is no property. The
    // prefix is not checked here.
    if (!dot || std::strchr(dot + 1, '.')) return 0;
    for (const property& p : properties)
        if (!std::strcmp(dot + 1, p.name)) return p.code;
    return 0;
}

float* getatomdata(const char* who) {
    const int code = validatom(who);
    if (!code) return nullptr;
    orvaATOM* a = a_m_serial(prefix_serial(who));
    return a ? field_of(a, code) : nullptr;
}

int math_match_atom(const char* who, const orvaATOM* atom) {
    // An atom named "ala.ca" matches "ca"; a name without a '.' matches nothing.
    const char* dot = std::strchr(atom->name, '.');
    return dot && std::strcmp(dot + 1, who) == 0 ? 1 : 0;
}

int math_findlabel(FILE* fp, const char* label) {
    char target[WORDLEN + 2];
    const size_t n = std::strlen(label);
    // "loop" and "loop:" both become "loop:", so a jump may give its label with or without the
    // colon.
    std::snprintf(target, sizeof target, "%s%s", label, (n > 0 && label[n - 1] == ':') ? "" : ":");
    char collected[WORDLEN];
    int k = 0;
    for (int c; (c = std::fgetc(fp)) != EOF;) {
        // Blanks are dropped before comparing, so "loop : ;" also matches. The label must be a
        // statement of its own, ended by ';'.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
        if (c == ';') {
            collected[k] = '\0';
            if (!std::strcmp(collected, target)) return 1;
            k = 0;
            continue;
        }
        if (k >= WORDLEN - 1) k = 0;  // the collection holds 79 characters
        collected[k++] = static_cast<char>(c);
    }
    return 0;
}

int math(char token[NWORDS][WORDLEN], float* fvalue, int* ivalue, FILE* ip, FILE* op, int echo) {
    // Refreshed before the operands are resolved, so a statement can read current values; anything
    // a statement stores in these three lasts only until the next call.
    set_i_variable("numatm", a_number());
    set_f_variable("l2f", a_l2_f());
    set_f_variable("lmaxf", a_max_f());

    operand A, B;
    if (!resolve(token[1], fvalue[1], ivalue[1], A)) return 1;
    if (!resolve(token[2], fvalue[2], ivalue[2], B)) return 1;

    const char* w0 = token[0];
    if (!is_operation(w0)) return -1;
    if (!std::strcmp(w0, "add")) {
        if (A.type == 0)
            A.i = wrap(std::int64_t{A.i} + B.i);
        else
            A.f = A.f + B.f;
    } else if (!std::strcmp(w0, "sub")) {
        if (A.type == 0)
            A.i = wrap(std::int64_t{A.i} - B.i);
        else
            A.f = A.f - B.f;
    } else if (!std::strcmp(w0, "mul")) {
        if (A.type == 0)
            A.i = wrap(std::int64_t{A.i} * B.i);
        else
            A.f = A.f * B.f;
    } else if (!std::strcmp(w0, "div")) {
        if (A.type == 0) {
            // The test is on B.i, so a float B whose int value is 0 stops the division even if B.f
            // is not 0.
            if (B.i == 0)
                aaerror(" integer division by zero in div: the value is kept ");
            else
                A.i = wrap(std::int64_t{A.i} / B.i);
        } else {
            A.f = A.f / B.f;
        }
    } else if (!std::strcmp(w0, "fix")) {
        // A field holds a float, and the shared store would write the unconverted A.f over it, so
        // this case stores, echoes as an int and returns by itself.
        if (A.k == kind::field) {
            const int t = trunc_to_int(*A.field);
            *A.field = static_cast<float>(t);
            if (echo) ORVAfprintf(op, "%d \n", t);
            return 1;
        }
        A.type = 0;
        A.i = trunc_to_int(A.f);
    } else if (!std::strcmp(w0, "sqrt")) {
        // The sign is kept and the root taken of the magnitude: -4 gives -2, not NaN.
        const float s = A.f > 0.0f ? std::sqrt(A.f) : -std::sqrt(-A.f);
        if (A.k == kind::field) {
            *A.field = s;
            if (echo) ORVAfprintf(op, "%f \n", *A.field);
            return 1;
        }
        A.type = 1;
        A.f = s;
    } else if (!std::strcmp(w0, "linmin")) {
        // One line search along the atoms' current direction d; A keeps its type.
        const float lambda = linmin(active_terms().potentials, active_terms().nused, std::sqrt(a_max_d()));
        if (echo) ORVAfprintf(op, "%f step to minimum\n", lambda);
        a_inc_d(lambda);
        A.f = lambda;
    } else if (!std::strcmp(w0, "nop")) {
    } else if (!std::strcmp(w0, "mov")) {
        // The type is copied too, so a variable A can change type; a field A takes B.f, which is
        // filled in for an int B as well.
        A.type = B.type;
        A.i = B.i;
        A.f = B.f;
    } else if (!std::strcmp(w0, "max")) {
        if (A.type == 0) {
            if (B.i > A.i) A.i = B.i;
        } else if (B.f > A.f)
            A.f = B.f;
    } else if (!std::strcmp(w0, "min")) {
        if (A.type == 0) {
            if (B.i < A.i) A.i = B.i;
        } else if (B.f < A.f)
            A.f = B.f;
    } else if (!std::strcmp(w0, "randf")) {
        A.type = 1;
        A.f = randf();
    } else if (!std::strcmp(w0, "serial")) {
        // The residue block of residue res holds the serials 100*res to 100*res + 98.
        const std::int64_t lo = std::int64_t{B.i} * 100, hi = lo + 98;
        A.type = 0;
        // Stays -1 when nothing matches; otherwise the first match in list order wins.
        A.i = -1;
        for (orvaATOM* a : all_atoms()) {
            if (a->serial >= lo && a->serial <= hi && math_match_atom(token[3], a)) {
                A.i = a->serial;
                break;
            }
        }
    } else if (!std::strcmp(w0, "index")) {
        // The n-th atom in list order from 1 (n <= 1 the first); -1 past the end.
        const int n = a_number();
        // A zero-based offset: B.i = 3 gives 2, and two increments reach the third atom. With no
        // atoms, 0 < 0 fails and A stays -1.
        const int want = B.i <= 1 ? 0 : B.i - 1;
        A.type = 0;
        A.i = -1;
        if (want < n) {
            atom_iterator a = all_atoms().begin();
            for (int k = 1; k <= want; k++) ++a;
            A.i = (*a)->serial;
        }
    } else if (one_of(w0, {"jes", "jnes"})) {
        if (!token[3][0]) {
            aaerror("label: required for a jump \n");
        } else {
            orvaATOM* a = a_m_serial(A.i);
            if (!a) return -1;
            // Word 2 is compared as written with the whole atom name; B's resolved value plays no
            // part.
            const bool same = !std::strcmp(a->name, token[2]);
            // For jes the right side is true, so equal names jump; for jnes it is false, so
            // different names do.
            if (same == !std::strcmp(w0, "jes")) jump(ip, token[3]);
        }
    } else if (one_of(w0, {"jne", "je", "jg", "jl"})) {
        if (!token[3][0])
            aaerror("label: required for a jump \n");
        else if (compare(w0, A, B))
            jump(ip, token[3]);
    } else {
        return -1;
    }

    // Store and echo.
    if (A.k == kind::literal && token[1][0] && tisvariable(token[1])) {
        set_i_variable(token[1], 0);
        A.k = kind::variable;
        A.var = match_variable(token[1]);
    }
    if (A.k == kind::variable && A.var) {
        // Type and value are written together, since resolve picks the value member by the type.
        A.var->type = A.type;
        if (A.type == 0)
            A.var->value.i = A.i;
        else
            A.var->value.f = A.f;
    } else if (A.k == kind::field) {
        *A.field = A.f;
    }
    // Jumps and nop that get this far echo A as well.
    if (echo) {
        if (A.type == 0)
            ORVAfprintf(op, "%d \n", A.i);
        else
            ORVAfprintf(op, "%f \n", A.f);
    }
    return 1;
}
