// The back half of the interpreter: the keyword table that the first word of
// a statement is tested against, the mapping of words onto the arguments of
// the routine that does the work, and the small statements of the core.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "core/atoms.h"
#include "interpreter/command_files.h"
#include "interpreter/eval.h"
#include "interpreter/math.h"
#include "core/tailor.h"
#include "core/variable.h"
#include "host/host.h"
#include "methods/analyze.h"
#include "methods/animate.h"
#include "methods/bfgs.h"
#include "methods/dgeom.h"
#include "methods/gene.h"
#include "methods/gsdg.h"
#include "methods/mom.h"
#include "methods/monitor.h"
#include "methods/normal.h"
#include "methods/optimist.h"
#include "methods/simplex.h"
#include "methods/tgroup.h"
#include "methods/trunc.h"
#include "methods/trust.h"
#include "methods/tset.h"
#include "terms/fourd.h"
#include "terms/term_index.h"

namespace {
using keyword_handler = int (*)(statement_words& w);
struct keyword_row {
    const char* keyword;
    keyword_handler run;
};

// A record that cannot be made ends the run after its box.
[[noreturn]] void fatal_record(const char* kind) {
    char text[96];
    std::snprintf(text, sizeof text, " cannot add to %s structure -data structure error", kind);
    aaerror(text);
    ORVA_fatal_exit();
}

#define T(n) w.token[n]
#define I(n) w.ivalue[n]
#define F(n) static_cast<double>(w.fvalue[n])

// Whether statements are echoed, as the computations that print take it.
int echo() { return interpreter().eval_echo; }

int do_atom(statement_words& w) {
    if (!atom(F(1), F(2), F(3), I(4), F(6), F(7), F(8), F(9), T(5))) fatal_record("atom");
    return 1;
}

int do_velocity(statement_words& w) {
    if (!a_readvelocity(I(1), F(2), F(3), F(4))) {
        aaerror(" cannot update velocity -is this atom defined? ");
        ORVA_fatal_exit();
    }
    return 1;
}

int do_tgroup(statement_words& w) { return tgroup(I(1), I(2), I(3), I(4), I(5), F(6), I(7)), 1; }
int do_tsearch(statement_words& w) { return tsearch(I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8)), 1; }
// The angle in degrees becomes radians in double precision, with the factor
// 3.1415265 / 180: not quite pi, but the system's own value, kept on purpose
// so that tset sets the angles it always has (not a typing error to mend).
int do_tset(statement_words& w) {
    return tset(w.op, echo(), I(1), I(2), I(3), I(4), F(5) * 3.1415265 / 180.0), 1;
}
int do_tmin(statement_words& w) {
    term_table& t = active_terms();
    return tmin(w.op, echo(), I(1), I(2), I(3), I(4), I(5), t.potentials, t.nused), 1;
}

int do_monitor(statement_words& w) {
    term_table& t = active_terms();
    return monitor(t.potentials, t.forces, t.nused, w.op), 1;
}

int do_mompar(statement_words& w) { return mom_param(I(1), F(2), F(3)), 1; }
int do_momadd(statement_words& w) { return mom_add(I(1), I(2)), 1; }
int do_mom(statement_words& w) { return mom(w.op, F(1), I(2)), 1; }

int do_nzinactive(statement_words& w) { return inactivate_non_zero(I(1), I(2)), 1; }
int do_inactive(statement_words& w) { return inactivate(I(1), I(2)), 1; }
int do_active(statement_words& w) { return activate(I(1), I(2)), 1; }
int do_init4d(statement_words& w) { return init_fourd(F(1)), 1; }

int do_analyze(statement_words& w) {
    term_table& t = active_terms();
    return analyze(t.potentials, t.nused, I(1), I(2), w.op), 1;
}
int do_dipole(statement_words& w) { return dipole(w.op, I(1), I(2)), 1; }

int do_tailor(statement_words& w) {
    if (std::strcmp(T(1), "qab") == 0) {
        tailor_qab(I(2), F(3), F(4), F(5));
    } else if (std::strcmp(T(1), "include") == 0) {
        tailor_include(I(2), I(3));
    } else if (std::strcmp(T(1), "exclude") == 0) {
        tailor_exclude(I(2), I(3));
    } else {
        aaerror(" undefined tailor option ");
        aaerror(T(1));
    }
    return 1;
}

struct dump_row {
    const char* word;
    void (*write)(FILE* where);
};
void dump_pdb_100(FILE* where) { dump_pdb(where, 100); }
// The writers of the core and the methods; the term families' writers are
// found in the term registry.
const dump_row dump_rows[] = {
    {"atom", dump_atoms},        {"pdb", dump_pdb_100}, {"variable", dump_variable},
    {"velocity", dump_velocity}, {"force", dump_force}, {"tgroup", dump_tgroup},
};

// Each word that names a writer writes, in the order of the words.
int do_dump(statement_words& w) {
    for (int k = 1; k < NWORDS && T(k)[0]; k++) {
        for (const dump_row& d : dump_rows)
            if (std::strcmp(T(k), d.word) == 0) d.write(w.op);
        if (const term_family* t = find_dump(T(k))) t->dump(w.op);
    }
    return 1;
}

int do_use(statement_words& w) {
    term_table& table = active_terms();
    for (int k = 1; k < NWORDS && T(k)[0]; k++) {
        if (std::strcmp(T(k), "none") == 0) {
            table.nused = 0;
            continue;
        }
        const term_routines* t = find_term(T(k));
        if (!t) continue;  // an unknown word is passed over
        if (table.nused >= MAXTERMS) {
            char text[WORDLEN + 64];
            std::snprintf(text, sizeof text, " the term table is full (%d terms): %s not added ", MAXTERMS, T(k));
            aaerror(text);
            continue;
        }
        table.forces[table.nused] = t->f;
        table.potentials[table.nused] = t->v;
        table.nused++;
    }
    return 1;
}

int do_close(statement_words& w) { return w.op != stdout ? -1 : 1; }

int do_seti(statement_words& w) {
    if (!T(1)[0])
        aaerror("seti requires a variable name: seti <name> value");
    else
        set_i_variable(T(1), I(2));
    return 1;
}

int do_setf(statement_words& w) {
    if (!T(1)[0])
        aaerror("setf requires a variable name: setf <name> value");
    else
        set_f_variable(T(1), F(2));
    return 1;
}

// The computations marked (n) do nothing while the term table is empty.
int do_steep(statement_words& w) {
    term_table& t = active_terms();
    if (t.nused > 0) steep(t.potentials, t.forces, t.nused, I(1), F(2));
    return 1;
}

int do_trunc(statement_words& w) {
    term_table& t = active_terms();
    if (t.nused > 0) tncnewt(t.potentials, t.forces, t.nused, I(1), F(2), F(3));
    return 1;
}

int do_trust(statement_words& w) {
    term_table& t = active_terms();
    if (t.nused > 0) trust(t.potentials, t.forces, t.nused, I(1), F(2), F(3));
    return 1;
}

int do_bfgs(statement_words& w) {
    term_table& t = active_terms();
    if (t.nused > 0) bfgs(t.potentials, t.forces, t.nused, I(1), F(2));
    return 1;
}

int do_gsdg(statement_words& w) {
    term_table& t = active_terms();
    if (t.nused > 0) gsdg(t.potentials, t.nused, I(1), I(2), I(3));
    return 1;
}

int do_dgeom(statement_words& w) {
    term_table& t = active_terms();
    if (t.nused > 0) dgeom(echo(), w.op, t.potentials, t.nused, I(1), I(2), F(3));
    return 1;
}

int do_genetic(statement_words& w) {
    term_table& t = active_terms();
    if (t.nused > 0) gene(w.op, t.potentials, t.forces, t.nused, I(1), I(2), F(3), F(4), I(5));
    return 1;
}

int do_cngdel(statement_words& w) {
    term_table& t = active_terms();
    if (t.nused > 0) cngdel(t.potentials, t.forces, t.nused, I(1), I(2), F(3), echo());
    return 1;
}

// The normal modes run with an empty table too (and then do nothing).
int do_normal(statement_words& w) {
    term_table& t = active_terms();
    return FDnormal(t.forces, t.nused, echo(), w.op, I(1)), 1;
}

int do_polytope(statement_words& w) {
    term_table& t = active_terms();
    if (t.nused > 0) simplex(F(5), I(3), F(4), t.potentials, t.nused, I(1), I(2));
    return 1;
}

int do_rigid(statement_words& w) {
    term_table& t = active_terms();
    if (t.nused > 0) rigid(F(5), I(3), F(4), t.potentials, t.nused, I(1), I(2));
    return 1;
}

int do_time(statement_words& w) {
    ORVAfprintf(w.op, " %f CPU \n", static_cast<double>(std::clock()) / CLOCKS_PER_SEC);
    return 1;
}

int do_echo(statement_words& w) {
    interpreter().eval_echo = std::strcmp(T(1), "off") == 0 ? 0 : 1;
    return 1;
}

int do_exit(statement_words&) { ORVA_exit(); }

int do_v_maxwell(statement_words& w) { return v_maxwell(F(1), F(2), F(3), F(4)), 1; }
int do_v_rescale(statement_words& w) { return v_rescale(F(1)), 1; }
int do_verlet(statement_words& w) {
    term_table& t = active_terms();
    return verlet(t.forces, t.nused, I(1), F(2)), 1;
}
int do_pac(statement_words& w) {
    term_table& t = active_terms();
    return pac(t.forces, t.nused, I(1), F(2)), 1;
}
int do_tpac(statement_words& w) {
    term_table& t = active_terms();
    return tpac(t.forces, t.nused, I(1), F(2), F(3)), 1;
}
int do_hpac(statement_words& w) {
    term_table& t = active_terms();
    return hpac(t.forces, t.potentials, t.nused, I(1), F(2), F(3)), 1;
}
int do_pacpac(statement_words& w) {
    term_table& t = active_terms();
    return pacpac(t.forces, t.nused, I(1), F(2)), 1;
}

// Rows tested before the math step, in order; the definers of the term
// families (the term registry) are tested with them.
const keyword_row before_math[] = {
    {"atom", do_atom},
    {"velocity", do_velocity},
    {"tgroup", do_tgroup},
    {"tsearch", do_tsearch},
    {"tset", do_tset},
    {"tmin", do_tmin},
    {"mompar", do_mompar},
    {"momadd", do_momadd},
    {"mom", do_mom},
    {"monitor", do_monitor},
    {"nzinactive", do_nzinactive},
    {"inactive", do_inactive},
    {"active", do_active},
    {"init4d", do_init4d},
    {"analyze", do_analyze},
    {"dipole", do_dipole},
    {"tailor", do_tailor},
    {"read", read_statement},
    {"output", output_statement},
    {"dump", do_dump},
    {"use", do_use},
    {"close", do_close},
    {"seti", do_seti},
    {"setf", do_setf},
};

// Rows tested after the math step, in order.
const keyword_row after_math[] = {
    {"trunc", do_trunc},       {"v_maxwell", do_v_maxwell}, {"v_rescale", do_v_rescale}, {"verlet", do_verlet},
    {"pac", do_pac},           {"tpac", do_tpac},           {"hpac", do_hpac},           {"pacpac", do_pacpac},
    {"trust", do_trust},       {"steep", do_steep},         {"bfgs", do_bfgs},           {"gsdg", do_gsdg},
    {"dgeom", do_dgeom},       {"genetic", do_genetic},     {"cngdel", do_cngdel},       {"normal", do_normal},
    {"polytope", do_polytope}, {"rigid", do_rigid},         {"time", do_time},           {"echo", do_echo},
    {"exit", do_exit},         {"loopi", loopi_statement},  {"loopf", loopf_statement},
};

#undef T
#undef I
#undef F

int find_row(const keyword_row* begin, const keyword_row* end, statement_words& w, int& result) {
    for (const keyword_row* r = begin; r != end; ++r) {
        if (std::strcmp(w.token[0], r->keyword) == 0) {
            result = r->run(w);
            return 1;
        }
    }
    return 0;
}

// A term family's definer: its handler gets the statement's words; a record
// that cannot be made ends the run after its box.
int find_definer_row(statement_words& w) {
    const term_family* t = find_definer(w.token[0]);
    if (!t) return 0;
    const char* word[NWORDS];
    for (int k = 0; k < NWORDS; k++) word[k] = w.token[k];
    if (!t->define(word, w.ivalue, w.fvalue)) fatal_record(t->definer);
    return 1;
}
}  // namespace

std::vector<std::string> dispatch_keywords() {
    std::vector<std::string> words;
    for (const keyword_row& r : before_math) words.emplace_back(r.keyword);
    for (const term_family* t = term_families_begin(); t != term_families_end(); ++t)
        if (t->definer) words.emplace_back(t->definer);
    for (const keyword_row& r : after_math) words.emplace_back(r.keyword);
    return words;
}

std::vector<std::string> dump_words() {
    std::vector<std::string> words;
    for (const dump_row& d : dump_rows) words.emplace_back(d.word);
    for (const term_family* t = term_families_begin(); t != term_families_end(); ++t)
        if (t->dump_word) words.emplace_back(t->dump_word);
    return words;
}

int dispatch(statement_words& w) {
    int result = 1;
    if (find_row(std::begin(before_math), std::end(before_math), w, result)) return result;
    if (find_definer_row(w)) return 1;
    // Every statement that reaches the math step refreshes numatm, l2f and
    // lmaxf; a math statement, or one naming a field of a missing atom, ends here.
    if (math(w.token, w.fvalue, w.ivalue, w.ip, w.op, echo()) > 0) return 1;
    if (find_row(std::begin(after_math), std::end(after_math), w, result)) return result;

    // A first word ending with ':' is a label: it ends a loop pass.
    const size_t len = std::strlen(w.token[0]);
    if (len > 0 && w.token[0][len - 1] == ':') return interpreter().eval_inloop;

    ORVAfprintf(stderr, " unrecognized token >%s< \n", w.token[0]);
    return 1;
}
