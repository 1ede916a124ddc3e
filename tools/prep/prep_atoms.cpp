// Atom kinds of the atom definition file and the atom section of a residue
// dictionary: matching dictionary atoms to the residue's atoms, their kinds
// and parameter overrides, and the atom and mompar statements.
#include <cctype>
#include <cmath>
#include <cstring>

#include "prep.h"
#include "prep_host.h"
#include "prep_text.h"

namespace {

// Copies text into a fixed field of size bytes, cut to fit.
void copy_field(char* field, size_t size, const std::string& text) {
    // One byte is kept for the terminator, so the 9-byte kind name holds at most 8 characters.
    // size must be at least 1, or size - 1 wraps round.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace

// Clears the per-atom tables only. The kinds, read once at the start of a run, and template_mode
// are left alone; convert sets template_mode after calling this.
void prep_reset_residue(PREP& p) {
    for (int i = 0; i < PREP_MAXRES; ++i) {
        p.mykind[i] = -1;
        // take_atom sets this to 0 for an atom of the coordinates. An atom that read_atoms appends
        // keeps -1, which later selects the milder warning.
        p.defined[i] = -1;
        p.name[i][0] = '\0';
        p.x[i] = p.y[i] = p.z[i] = 0.0f;
        p.a[i] = p.b[i] = p.q[i] = 0.0f;
        p.mass[i] = 1.0f;
        p.serial[i] = 0;
    }
    p.inres = 0;
}

// The result is always 0, so a reader can return this call directly as its own stop.
int prep_table_full(const PREP& p, const char* what, int most) {
    preorva_fprintf(stderr, " too many %s in residue %s, at most %d\n", what, p.resname.c_str(), most);
    return 0;
}

int prep_read_kinds(PREP& p, FILE* fp) {
    std::string line;
    p.inkinds = 0;
    while (prep_read_line(fp, line, 255)) {
        // Tested before the slot is taken, so 100 lines fit and the 101st stops the run. Blank
        // lines take a slot too and count towards the limit.
        if (p.inkinds >= PREP_MAXKINDS) {
            preorva_fprintf(stderr, " too many kinds of atoms in dictionary\n");
            return 0;
        }
        ATOMDATA& k = p.kinds[p.inkinds++];
        k = ATOMDATA{};
        // Fields: type r theta dr dtheta sigma emin Z X jaa mass charge V U, read
        // in order up to the first one that is no number; the rest stay 0.
        copy_field(k.type, sizeof k.type, prep_word_at(line.c_str(), 8));
        // Steps over the whole first word, even one longer than the 8 characters kept, so that the
        // number scan starts at r.
        const char* at = line.c_str();
        while (*at && std::isspace(static_cast<unsigned char>(*at))) ++at;
        while (*at && !std::isspace(static_cast<unsigned char>(*at))) ++at;
        // sigma and emin are not stored in the kind; they serve only to derive a and b below.
        float sigma = 0.0f, emin = 0.0f;
        float* field[13] = {&k.r, &k.theta, &k.dr,   &k.dtheta, &sigma, &emin, &k.Z,
                            &k.X, &k.jaa,   &k.mass, &k.charge, &k.V,   &k.U};
        if (!k.type[0]) continue;  // a blank line: a kind without name
        for (float* f : field) {
            if (!prep_scan_float(at, *f)) break;
        }
        // a = sqrt(2 emin sigma^6), b = sqrt(emin sigma^12), sigma^6 held as a float.
        float s6 = sigma * sigma * sigma * sigma * sigma * sigma;
        // With sigma 2 and emin 0.5, s6 is 64, a is sqrt(64) = 8 and b is sqrt(2048), about 45.25.
        double a = std::sqrt(2.0 * emin * s6);
        double b = std::sqrt(static_cast<double>(emin) * s6 * s6);
        // A negative emin gives NaN and a large sigma overflows. The test is made on the float
        // values because a finite double can still be too large for the float fields.
        if (std::isfinite(static_cast<float>(a)) && std::isfinite(static_cast<float>(b))) {
            k.a = static_cast<float>(a);
            k.b = static_cast<float>(b);
        } else {
            preorva_fprintf(stderr, " warning - kind %s: sigma and emin give no finite a and b, both 0\n",
                            k.type);
        }
    }
    return 1;
}

int prep_read_count(FILE* dict, int& count) {
    std::string line;
    if (!prep_read_line(dict, line, 79)) return 0;
    const char* at = line.c_str();
    return prep_scan_int(at, count) ? 1 : -1;
}

// Each line is matched by label to an atom already in the tables, or appended as a new one. The
// atom then takes its kind's parameters, and the line's own values replace them. With n of 0 or
// less no line is read, and only the closing warnings remain.
int read_atoms(PREP& p, FILE* fp, int n) {
    enum { NAME, TYPE, MASS, CHARGE, A, B, SIGMA, E, NKEYS };
    static const char* const keyword[NKEYS] = {"name", "type", "mass", "charge", "a", "b", "sigma", "e"};
    bool named[PREP_MAXRES] = {};
    std::string line;
    std::string words[PREP_ATOM_WORDS];

    for (int l = 0; l < n; ++l) {
        if (!prep_read_line(fp, line, 255)) {
            preorva_fprintf(stderr, " corrupt dictionary - not enough atoms \n");
            return 0;
        }
        int nw = prep_atom_words(line, words, PREP_ATOM_WORDS);
        // The value word of each keyword: the word after its first occurrence.
        int value[NKEYS];
        for (int k = 0; k < NKEYS; ++k) {
            value[k] = -1;
            for (int w = 0; w < nw; ++w) {
                if (words[w] == keyword[k]) {
                    value[k] = w + 1;
                    break;
                }
            }
        }
        if (value[NAME] < 0 || value[TYPE] < 0) {
            preorva_fprintf(stderr, " corrupt dictionary  name and type fields required\n");
            return 0;
        }
        // A keyword that ends the line has value[k] equal to nw and yields an empty word. value[k]
        // must not be negative here, so the optional keywords are tested before each call.
        auto word = [&](int k) -> std::string { return value[k] < nw ? words[value[k]] : std::string(); };
        // Cut to the length the name table can hold; a longer label could never equal a stored
        // name.
        std::string label = word(NAME).substr(0, PREP_LABEL - 1);
        std::string type = word(TYPE);

        int at = -1;
        for (int i = 0; i < p.inres; ++i) {
            if (label == p.name[i]) {
                at = i;
                named[i] = true;
                break;
            }
        }
        if (at < 0) {
            if (p.inres >= PREP_MAXRES) return prep_table_full(p, "atoms", PREP_MAXRES);
            at = p.inres++;
            copy_field(p.name[at], PREP_LABEL, label);
            // Serials run on from the atom before: after coordinates numbered 500 to 504 an added
            // atom gets 505. In template mode the table starts empty, so they run 1, 2, 3.
            p.serial[at] = at > 0 ? p.serial[at - 1] + 1 : 1;
        }

        int kind = -1;
        // The empty-type test keeps a line without a type value from matching a nameless kind left
        // by a blank line. The first kind of a given name wins.
        for (int k = 0; k < p.inkinds && !type.empty(); ++k) {
            if (type == p.kinds[k].type) {
                kind = k;
                break;
            }
        }
        if (kind < 0) {
            preorva_fprintf(stderr, "atom %s kind %s is undefined\n", word(NAME).c_str(), type.c_str());
            preorva_fprintf(stderr, " sorry - must exit ");
            return 0;
        }
        const ATOMDATA& kd = p.kinds[kind];
        p.mykind[at] = kind;
        // The kind's values go in first as defaults; an override below that is absent or no number
        // leaves them standing.
        p.a[at] = kd.a;
        p.b[at] = kd.b;
        p.q[at] = kd.charge;
        p.mass[at] = kd.mass;

        float v;
        if (value[CHARGE] >= 0 && prep_word_float(word(CHARGE), v)) p.q[at] = v;
        if (value[MASS] >= 0 && prep_word_float(word(MASS), v)) p.mass[at] = v;
        float sigma, e;
        if (value[SIGMA] >= 0 && value[E] >= 0 && prep_word_float(word(SIGMA), sigma) &&
            prep_word_float(word(E), e)) {
            // a = sqrt(4 e sigma^6), b = sqrt(4 e sigma^12), sigma^6 held as a float.
            float s6 = sigma * sigma * sigma * sigma * sigma * sigma;
            // The factors differ from those of the kinds: sigma 2 and e 0.25 give s6 = 64, a = 8
            // and b = 64.
            double a = std::sqrt(4.0 * e * s6);
            double b = std::sqrt(4.0 * e * s6 * s6);
            if (std::isfinite(static_cast<float>(a)) && std::isfinite(static_cast<float>(b))) {
                p.a[at] = static_cast<float>(a);
                p.b[at] = static_cast<float>(b);
            } else {
                preorva_fprintf(stderr, " warning - atom %s: sigma and e give no finite a and b, not used\n",
                                p.name[at]);
            }
        }
        // Applied after sigma and e, so an explicit a or b wins over the derived one, and either
        // can be given alone.
        if (value[A] >= 0 && prep_word_float(word(A), v)) p.a[at] = v;
        if (value[B] >= 0 && prep_word_float(word(B), v)) p.b[at] = v;
    }

    // Without coordinates every atom comes from the dictionary: nothing to warn.
    if (p.template_mode) return 1;
    // These warnings do not stop the run. An atom missing from the dictionary is still written,
    // with charge, a and b at 0 and mass 1; one missing from the coordinates is written at 0 0 0.
    for (int i = 0; i < p.inres; ++i) {
        if (named[i]) continue;
        if (p.defined[i] == 0) {
            preorva_fprintf(stderr, "Serious Warning atom %s in coordinates but not dictionary \n", p.name[i]);
        } else {
            preorva_fprintf(stderr, "Mild Warning atom %s in dictionary but not coordinates \n", p.name[i]);
        }
    }
    return 1;
}

void write_atoms(const PREP& p, FILE* fp) {
    for (int i = 0; i < p.inres; ++i) {
        preorva_fprintf(fp, "atom %f %f %f %d %s %f %f %f %f ; \n", p.x[i], p.y[i], p.z[i], p.serial[i],
                        p.name[i], p.q[i], p.a[i], p.b[i], p.mass[i]);
        int k = p.mykind[i];
        // mykind is -1 for atoms no dictionary line matched, and for the whole residue when its
        // dictionary was not found, so it must be tested before it is used as an index. A mompar
        // statement also needs both X and jaa above 0.
        if (k >= 0 && p.kinds[k].X > 0.0f && p.kinds[k].jaa > 0.0f) {
            preorva_fprintf(fp, "mompar %d %f %f ;\n", p.serial[i], p.kinds[k].X, p.kinds[k].jaa);
        }
    }
}
