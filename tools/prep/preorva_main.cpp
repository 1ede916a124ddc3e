// The conversion run: the four file questions, the atom kinds, then the PDB
// coordinates residue by residue (or one dictionary alone in template mode),
// each residue's dictionary turned into its statements for the engine.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "prep.h"
#include "prep_host.h"
#include "prep_terms.h"
#include "prep_text.h"

namespace {

// The file questions, in the order they are asked; the fifth is the template
// of a run without coordinates.
const PREP_DIALOG question_dialog[5] = {
    {"The atom definition file", {"Atom dictionary", "atoms.*", " all files", "*.*"}, 1, 0},
    {"Find me a template", {"all files", "*.*", " Template", "*"}, 2, 0},
    {"Find me the input coordinates", {"PDB coordinate file", "*.pdb;*.ent", " all files", "*.*"}, 1, 0},
    {"Output ORVA file", {"ORVA file", "*.orq;*.orva", " all files", "*.*"}, 1, 1},
    {"Find me the template", {"Template", "*", " all files", "*.*"}, 1, 0},
};
const char* const windowed_prompt[4] = {" atom definition file:>\n", " Residue dictionary directory:>\n",
                                        " atom input coordinate file:<cr> if none:>\n", " ORVA file:>\n"};
const char* const console_prompt[4] = {" atom definition file:>\n", " Residue dictionary directory:>\n",
                                       " atom input coordinate file:>\n", " ORVA file:>\n"};

// Lines of the coordinate file are read as lines of up to 90 characters.
constexpr size_t PDB_LINE = 89;
// Residue and atom names of a coordinate line hold at most 19 characters.
constexpr size_t PDB_WORD = 19;

struct file_closer {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using file = std::unique_ptr<FILE, file_closer>;

// One typed line, read whole; false when no input is left.
bool typed_line(std::string& line) {
    char part[512];
    bool any = false;
    line.clear();
    while (preorva_fgets(part, sizeof part, stdin)) {
        any = true;
        line += part;
        if (!line.empty() && line.back() == '\n') break;
    }
    return any;
}

// The answer to a file question: the first word of the typed line, leading
// blanks skipped, ending at a blank or the line end; 80 characters examined.
std::string first_word(const std::string& line) {
    std::string head = line.substr(0, 80);
    size_t i = 0;
    while (i < head.size() && head[i] == ' ') ++i;
    size_t j = i;
    while (j < head.size() && head[j] != ' ' && head[j] != '\n' && head[j] != '\r') ++j;
    return head.substr(i, j - i);
}

struct answer {
    bool from_dialog;
    std::string name;
};

// Asks one question: the host's file dialog first; when it has none, or the
// dialog is cancelled, the prompt is shown and the answer typed.
answer ask(int question, const std::string& start, const char* prompt) {
    const PREP_HOST* host = preorva_host();
    if (host->ask_file) {
        char name[81] = "";
        if (host->ask_file(&question_dialog[question], start.c_str(), name, sizeof name)) return {true, name};
    }
    preorva_printf("%s", prompt);
    std::string line;
    typed_line(line);
    return {false, first_word(line)};
}

// One atom line of the coordinates, read by its columns.
struct atom_line {
    int res = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    std::string atype, aname;
    char chain = ' ';
    char altloc = ' ';  // alternate location, column 16; blank when the atom has one place
    char icode = ' ';   // insertion code, column 26: 9A is a residue of its own after 9
};

char column_char(const std::string& line, size_t col) { return col < line.size() ? line[col] : ' '; }

atom_line parse_atom_line(const std::string& line) {
    atom_line al;
    const char* at = prep_column(line, 22);
    if (!prep_scan_int(at, al.res)) al.res = 0;
    at = prep_column(line, 29);
    if (prep_scan_float(at, al.x) && prep_scan_float(at, al.y)) prep_scan_float(at, al.z);
    al.atype = prep_word_at(prep_column(line, 11), PDB_WORD);
    al.aname = prep_word_at(prep_column(line, 17), PDB_WORD);
    al.chain = column_char(line, 21);
    al.altloc = column_char(line, 16);
    al.icode = column_char(line, 26);
    // A location letter right after a name of four columns is no part of it.
    if (al.altloc != ' ') al.atype = prep_word_at(line.substr(11, 5).c_str(), PDB_WORD);
    return al;
}

// The atom part of a label: the first four characters of the atom name.
std::string atom_part(const atom_line& al) { return prep_lower(al.atype.substr(0, 4)); }

// A residue as the messages name it: its number and insertion code (9, 9A).
std::string residue_id(int res, char icode) {
    std::string id = std::to_string(res);
    if (icode != ' ') id.push_back(icode);
    return id;
}

struct run_state {
    PREP& p;
    bool windowed;
    char sep;
    FILE* coords;
    FILE* output;
    std::string dir;
    char chain_id = ' ';
    int ichain = 0;
    int last_myres = 0;
    int myres = 0;
    std::string pending{};  // a line read from the coordinates but not yet used
    bool has_pending = false;
    char icode = ' ';  // insertion code of the current residue

    // Serial blocks: one block of 100 serials per residue number. A residue
    // that shares its number with the residue before it (9A after 9) has no
    // block of its own; its serials follow those of that residue, shifted by
    // shift. The block of the last residue converted and its next free serial:
    bool have_block = false;
    int block_base = 0;
    int block_next = 0;
    std::string block_owner{};  // the residue the block was opened for (9)
    int shift = 0;

    // The atoms of the current residue by name, with the location each was
    // taken from; other locations of these atoms are passed over.
    std::vector<std::pair<std::string, char>> located{};
};

// The next line of the coordinates; false at their end.
bool next_line(run_state& r, std::string& line) {
    if (r.has_pending) {
        line = r.pending;
        r.has_pending = false;
        return true;
    }
    return prep_read_line(r.coords, line, PDB_LINE);
}

// Atoms are the ATOM and HETATM records; ANISOU and the other records are not.
bool is_atom_line(const std::string& line) {
    return line.compare(0, 4, "ATOM") == 0 || line.compare(0, 6, "HETATM") == 0;
}

// The console build ends its coordinates at a TER or END record (ENDMDL too).
bool ends_coordinates(const std::string& line) {
    return line.compare(0, 3, "TER") == 0 || line.compare(0, 3, "END") == 0;
}

// An atom line that gives another location of an atom the residue already
// holds: the first location seen of each atom is the one kept.
bool other_location(const run_state& r, const atom_line& al) {
    if (al.altloc == ' ') return false;
    std::string name = atom_part(al);
    for (const auto& [held, location] : r.located) {
        if (held == name && location != al.altloc) return true;
    }
    return false;
}

// The windowed build asks for the offset of every new chain.
void note_chain(run_state& r, const atom_line& al) {
    if (r.windowed && al.chain != r.chain_id) {
        preorva_printf(" New chain identifier found, %c, please enter the offset\n", al.chain);
        preorva_printf(" the last residue in the last chain was %d\n", r.last_myres);
        std::string line;
        typed_line(line);
        const char* at = line.c_str();
        int offset;
        if (prep_scan_int(at, offset)) r.ichain = offset;
        r.chain_id = al.chain;
    }
}

// The first serial of the block of residue number res in the current chain.
long long block_of(const run_state& r, int res) { return (static_cast<long long>(res) + r.ichain) * 100; }

// Puts one atom of the coordinates into the residue tables at index.
void take_atom(run_state& r, const atom_line& al, int index) {
    PREP& p = r.p;
    note_chain(r, al);
    r.last_myres = al.res;
    long long serial = block_of(r, al.res) + r.shift + index;
    p.serial[index] = static_cast<int>(serial);
    std::string label = prep_lower(al.aname.substr(0, 3)) + "." + prep_lower(al.atype.substr(0, 4));
    std::snprintf(p.name[index], PREP_LABEL, "%s", label.c_str());
    p.x[index] = al.x;
    p.y[index] = al.y;
    p.z[index] = al.z;
    p.a[index] = p.b[index] = p.q[index] = 0.0f;
    p.mass[index] = 1.0f;
    p.defined[index] = 0;
    p.mykind[index] = -1;
    r.located.emplace_back(atom_part(al), al.altloc);
}

// Starts a new residue at its first atom line: its serial block, or, when
// the residue before it holds the block of its number, the serials after
// that residue's.
void start_residue(run_state& r, const atom_line& head) {
    r.myres = head.res;
    r.icode = head.icode;
    r.located.clear();
    note_chain(r, head);
    long long base = block_of(r, head.res);
    if (r.have_block && base == r.block_base) {
        r.shift = r.block_next - r.block_base;
        preorva_fprintf(stderr,
                        " residue %s has no serial block of its own (residue %s holds %d to %d):"
                        " its atoms follow on from serial %d\n",
                        residue_id(head.res, head.icode).c_str(), r.block_owner.c_str(), r.block_base,
                        r.block_base + 99, r.block_next);
    } else {
        r.shift = 0;
        r.have_block = true;
        r.block_base = static_cast<int>(base);
        r.block_next = r.block_base;
        r.block_owner = residue_id(head.res, head.icode);
    }
}

// A residue that follows another in its block must end inside the block:
// one that would run into the next residue number's serials is not written.
bool fits_block(const run_state& r) {
    const PREP& p = r.p;
    if (p.template_mode || r.shift == 0) return true;
    for (int i = 0; i < p.inres; ++i) {
        if (p.serial[i] > r.block_base + 99) {
            preorva_fprintf(
                stderr, " residue %s does not fit after residue %s in the serials %d to %d: not written\n",
                residue_id(r.myres, r.icode).c_str(), r.block_owner.c_str(), r.block_base, r.block_base + 99);
            return false;
        }
    }
    return true;
}

// After a residue is written its block goes on after its last serial.
void close_residue(run_state& r) {
    const PREP& p = r.p;
    for (int i = 0; i < p.inres; ++i) r.block_next = std::max(r.block_next, p.serial[i] + 1);
}

// Reads the term sections of an open dictionary and writes their terms:
// bonds (the count line is required), then angles, hybrids and torsions (a
// missing count line, or one without a number, counts 0).
int convert_terms(run_state& r, FILE* dict) {
    PREP& p = r.p;
    int nbond;
    if (prep_read_count(dict, nbond) <= 0) {
        preorva_fprintf(stderr, "BAD DICTIONARY %s\n", p.resname.c_str());
        return 0;
    }
    // do_bonds leaves in the bond list the bonds it could record.
    if (!do_bonds(p, dict, nbond, r.output)) return 0;
    int nangle, nhybrid, ntorsion;
    if (prep_read_count(dict, nangle) <= 0) nangle = 0;
    if (!do_angle(p, dict, nangle, r.output)) return 0;
    if (prep_read_count(dict, nhybrid) <= 0) nhybrid = 0;
    if (!do_hybrid(p, dict, nhybrid, r.output)) return 0;
    if (prep_read_count(dict, ntorsion) <= 0) ntorsion = 0;
    return do_torsion(p, dict, ntorsion, r.output);
}

// Converts the residue in the tables with the dictionary named resname.
int convert_residue(run_state& r, const std::string& resname) {
    PREP& p = r.p;
    p.resname = resname;
    std::string path = r.dir + resname;
    file dict(preorva_fopen(path.c_str(), "r"));
    if (!dict) {
        preorva_fprintf(stderr, " dictionary %s not found \n", path.c_str());
        if (!fits_block(r)) return 1;
        write_atoms(p, r.output);
        close_residue(r);
        return 1;
    }
    int natoms;
    if (prep_read_count(dict.get(), natoms) <= 0) {
        preorva_fprintf(stderr, "BAD DICTIONARY %s\n", resname.c_str());
        return 0;
    }
    if (!read_atoms(p, dict.get(), natoms)) return 0;
    if (!fits_block(r)) return 1;
    write_atoms(p, r.output);
    close_residue(r);
    return convert_terms(r, dict.get());
}

// Walks the coordinates residue by residue, from the first atom line on.
int residue_loop(run_state& r, std::string first) {
    PREP& p = r.p;
    bool new_residue = true;
    for (;;) {
        prep_reset_residue(p);
        atom_line head = parse_atom_line(first);
        // A piece after a full table goes on with the residue's block.
        if (new_residue) start_residue(r, head);
        take_atom(r, head, 0);
        p.inres = 1;
        bool more = false;
        std::string line;
        while (next_line(r, line)) {
            if (!is_atom_line(line)) {
                if (!r.windowed) {
                    if (ends_coordinates(line)) break;
                    continue;  // other records are passed over
                }
                preorva_printf("%s\n", line.c_str());
                continue;
            }
            atom_line al = parse_atom_line(line);
            if (al.res != r.myres || al.icode != r.icode) {
                first = line;
                more = true;
                new_residue = true;
                break;
            }
            if (other_location(r, al)) continue;
            if (p.inres >= PREP_MAXRES) {
                // A full table: this piece is done, and the next one starts again
                // from the residue's first atom line, followed by this line.
                r.pending = line;
                r.has_pending = true;
                more = true;
                new_residue = false;
                break;
            }
            take_atom(r, al, p.inres);
            ++p.inres;
        }
        if (!convert_residue(r, head.aname)) return 0;
        if (!more) return 1;
    }
}

// Converts the coordinates residue by residue, or one dictionary alone when
// there are none. Returns 1, or 0 after the message of a fatal stop.
int convert(run_state& r) {
    PREP& p = r.p;
    const PREP_HOST* host = preorva_host();
    if (r.coords) {
        std::string line;
        bool found = false;
        while (prep_read_line(r.coords, line, PDB_LINE)) {
            if (line.compare(0, 4, "ATOM") == 0 || line.compare(0, 5, "HETAT") == 0) {
                found = true;
                break;
            }
        }
        if (found) return residue_loop(r, line);
        preorva_fprintf(stderr, " no atoms in input file ? \n");
    }

    // Template mode: one dictionary, every atom from it.
    std::string name;
    char picked[81] = "";
    if (host->ask_file && host->ask_file(&question_dialog[4], "", picked, sizeof picked)) {
        name = picked;
        size_t cut = name.rfind(r.sep);
        if (cut != std::string::npos) name = name.substr(cut + 1);
    } else {
        preorva_printf(" enter the dictionary name >\n");
        typed_line(name);
        name = name.substr(0, 89);
    }
    size_t i = 0;
    while (i < name.size() && (name[i] == ' ' || name[i] == '\t')) ++i;
    std::string resname;
    for (; i < name.size() && resname.size() < 3 && name[i] != '\n' && name[i] != '\r'; ++i) {
        resname.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(name[i]))));
    }
    prep_reset_residue(p);
    p.template_mode = 1;
    return convert_residue(r, resname);
}

int run(PREP& p) {
    const PREP_HOST* host = preorva_host();
    bool windowed = host->variant == PREP_WINDOWED;
    char sep = windowed ? '\\' : '/';
    const char* const* prompt = windowed ? windowed_prompt : console_prompt;
    if (windowed) {
        preorva_printf(" preORVA: PDB coordinates and residue dictionaries to ORVA statements\n");
        preorva_printf("\n");
    }

    answer atoms = ask(0, "", prompt[0]);
    {
        file fp(preorva_fopen(atoms.name.c_str(), "r"));
        if (!fp) {
            preorva_fprintf(stderr, " sorry i can't open %s\n", atoms.name.c_str());
            return PREP_RUN_STOPPED;
        }
        if (!prep_read_kinds(p, fp.get())) return PREP_RUN_STOPPED;
    }

    answer where = ask(1, atoms.name, prompt[1]);
    std::string dir;
    if (where.from_dialog) {
        size_t cut = where.name.rfind(sep);
        dir = cut == std::string::npos ? std::string() : where.name.substr(0, cut + 1);
    } else {
        dir = where.name.empty() ? std::string(".") : where.name;
        if (dir.back() != sep) dir.push_back(sep);
    }

    answer coords = ask(2, "", prompt[2]);
    answer output = ask(3, "", prompt[3]);
    file cfp(coords.name.empty() ? nullptr : preorva_fopen(coords.name.c_str(), "r"));
    // The console program says why a file it was given could not be opened.
    if (!windowed && !coords.name.empty() && !cfp) {
        preorva_fprintf(stderr, " cannot open PDB file %s: %s; converting one dictionary\n", coords.name.c_str(),
                        std::strerror(errno));
    }
    FILE* ofp = preorva_fopen(output.name.c_str(), "w");
    const bool unopened = !windowed && !ofp;
    if (unopened) {
        preorva_fprintf(stderr, " cannot open the output file %s: %s; the statements are shown here instead\n",
                        output.name.c_str(), std::strerror(errno));
    }
    preorva_write_failure();  // only this run's writes count

    run_state r{.p = p, .windowed = windowed, .sep = sep, .coords = cfp.get(), .output = ofp, .dir = dir};
    int done = convert(r);
    // A file that cannot be opened shows every statement instead; one that
    // opened must take all of them.
    if (ofp) {
        int failure = preorva_write_failure();
        if (std::fflush(ofp) != 0 && failure == 0) failure = errno;
        if (std::ferror(ofp) && failure == 0) failure = EIO;
        if (std::fclose(ofp) != 0 && failure == 0) failure = errno;
        if (failure != 0) {
            preorva_fprintf(stderr, " cannot write the output file %s: %s\n", output.name.c_str(),
                            std::strerror(failure));
            return done ? PREP_RUN_UNWRITTEN : PREP_RUN_STOPPED;
        }
    }
    if (!done) return PREP_RUN_STOPPED;
    if (unopened) return PREP_RUN_UNWRITTEN;
    if (windowed) preorva_printf(" Program finished. exit from the menu bar\n");
    return PREP_RUN_DONE;
}

}  // namespace

int preorva_main() {
    auto p = std::make_unique<PREP>();
    prep_reset_residue(*p);
    return run(*p);
}
