// Atom labels of the term sections, and the bond section: explicit bonds
// copied as written, bonds given by their order with UFF parameters. The bond
// list built here feeds every generated term of the residue.
#include <cmath>

#include "prep_host.h"
#include "prep_terms.h"
#include "prep_text.h"

// Turns atom labels into indices of the residue's atoms and builds the bond list that the other
// sections work from. A term line is read and split, its labels are matched, and a term with an
// unknown label is skipped. The bond section stores atoms, order and length for each bond it
// accepts, and the partner search later reads them back from there.
int match_label(const PREP& p, const char* who) {
    std::string label = prep_lower(who);
    for (int i = 0; i < p.inres; ++i) {
        // Only the label is lowered, so stored names must be lower case to match. The lowest index
        // wins if a name occurs twice.
        if (label == p.name[i]) return i;
    }
    preorva_fprintf(stderr, "warning atom >%s< in geometry but not defined", who);
    return -1;
}

int prep_term_line(FILE* dict, std::string* words, int count) {
    std::string line;
    if (!prep_read_line(dict, line, 255)) {
        preorva_fprintf(stderr, " FATAL error, end of file in a dictionary ");
        return 0;
    }
    prep_term_words(line, words, count);
    return 1;
}

int prep_match_all(const PREP& p, const std::string* words, int n, int* atoms, const char* what) {
    bool all = true;
    // The loop goes on after a miss so that each unknown label gets its warning. Those warnings
    // carry no line feed; the skipped message ends the line.
    for (int i = 0; i < n; ++i) {
        atoms[i] = match_label(p, words[i].c_str());
        if (atoms[i] < 0) all = false;
    }
    // A term with an atom the residue lacks has no serial to write.
    if (!all) preorva_fprintf(stderr, " - %s skipped\n", what);
    return all ? 1 : 0;
}

// Partners come in bond list order, and a bond listed twice yields its far atom twice. The index
// in skip lets a caller leave out the bond it is working about.
void prep_partners(const PREP& p, int c, int skip, std::vector<int>& atoms, std::vector<float>* lengths) {
    atoms.clear();
    if (lengths) lengths->clear();
    for (int b = 0; b < p.inbondlist; ++b) {
        if (b == skip) continue;
        int other = -1;
        if (p.bondlist[b][0] == c) {
            other = p.bondlist[b][1];
        } else if (p.bondlist[b][1] == c) {
            other = p.bondlist[b][0];
        }
        if (other < 0) continue;
        atoms.push_back(other);
        if (lengths) lengths->push_back(p.rijlist[b]);
    }
}

std::string prep_term_name(const PREP& p, const char* what, const int* atoms, int n) {
    std::string name = what;
    for (int i = 0; i < n; ++i) name.append(" ").append(std::to_string(p.serial[atoms[i]]));
    return name;
}

int do_bonds(PREP& p, FILE* data, int nbond, FILE* output) {
    p.inbondlist = 0;
    std::string w[5];
    for (int l = 0; l < nbond; ++l) {
        if (!prep_term_line(data, w, 5)) return 0;
        bool explicit_form = w[0] == "bond";
        // In "bond n ca 1.45 300." the labels start at the second word and the last two words are
        // copied as text; in "n ca 1.5" they start at the first and 1.5 is the order.
        const std::string* labels = explicit_form ? w + 1 : w;
        int ij[2];
        if (!prep_match_all(p, labels, 2, ij, "bond")) continue;
        if (p.inbondlist >= PREP_MAXLIST) return prep_table_full(p, "bonds", PREP_MAXLIST);
        int i = ij[0], j = ij[1];
        int ki = p.mykind[i], kj = p.mykind[j];
        bool kinds = ki >= 0 && kj >= 0;

        float order = 1.0f;
        // A missing, unreadable or smaller order becomes 1, so 0.5 counts as 1. The logarithm of
        // the order taken for torsions is therefore never negative.
        if (!explicit_form && (!prep_word_float(w[2], order) || order < 1.0f)) order = 1.0f;
        // The generators take the UFF length at this order, also for explicit
        // bonds (order 1); a bond with an atom of no kind has none (0).
        float rij = kinds ? uff_bondlength(p, ki, kj, order) : 0.0f;

        if (explicit_form) {
            preorva_fprintf(output, " bond %d %d %s %s ;\n", p.serial[i], p.serial[j], w[3].c_str(),
                            w[4].c_str());
        } else if (!kinds) {
            preorva_fprintf(stderr, " warning - %s not written, atom %s has no kind\n",
                            prep_term_name(p, "bond", ij, 2).c_str(), p.name[ki < 0 ? i : j]);
        } else {
            float k = uff_bondforce(p, ki, kj, rij);
            if (std::isfinite(rij) && std::isfinite(k)) {
                preorva_fprintf(output, " bond %d %d %f %f ;\n", p.serial[i], p.serial[j], rij, k);
            } else {
                preorva_fprintf(stderr, " warning - %s not written, its parameters are not finite\n",
                                prep_term_name(p, "bond", ij, 2).c_str());
            }
        }

        // A repeat in either direction is only reported. It still gets its own entry below, so the
        // generators must cope with doubled partners.
        for (int b = 0; b < p.inbondlist; ++b) {
            if ((p.bondlist[b][0] == i && p.bondlist[b][1] == j) ||
                (p.bondlist[b][0] == j && p.bondlist[b][1] == i)) {
                preorva_fprintf(stderr, " warning - bond %s %s is duplicated\n", labels[0].c_str(),
                                labels[1].c_str());
            }
        }
        // Bonds that were not written are recorded too, since they still connect atoms. Their
        // length may be 0 or not finite, so users of rijlist must check kinds and results.
        int b = p.inbondlist++;
        p.bondlist[b][0] = i;
        p.bondlist[b][1] = j;
        p.orderlist[b] = order;
        p.rijlist[b] = rij;
    }
    return 1;
}
