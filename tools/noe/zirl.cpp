// The NOE restraint generator's run: coordinate reading, the pair loop and
// the console dialogue.
#include "zirl.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text of a line from column col on (counted from 0), or null when the
// line ends before it. A NUL byte ends the line as it ends a C string.
const char* column(const std::string& line, size_t col) {
    const char* s = line.c_str();
    return col < std::strlen(s) ? s + col : nullptr;
}

// "%d": white space skipped, then an optional sign and digits. False when no
// number is there or it does not fit an int.
bool scan_int(const char*& p, int& value) {
    while (is_space(*p)) p++;
    if (!(*p >= '0' && *p <= '9') && !((*p == '+' || *p == '-') && p[1] >= '0' && p[1] <= '9')) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    p = end;
    return true;
}

// "%f": white space skipped, then a number. False when there is none.
bool scan_float(const char*& p, float& value) {
    char* end = nullptr;
    const float v = std::strtof(p, &end);
    if (end == p) return false;
    value = v;
    p = end;
    return true;
}

// The first word from p on, as "%s" reads it.
std::string word_at(const char* p) {
    while (is_space(*p)) p++;
    const char* start = p;
    while (*p && !is_space(*p)) p++;
    return std::string(start, p);
}

// The engine's reader ends a statement at ';', splits words at ',' and at
// control characters and bytes of 0x80 and above; a name holding one of them
// would not come back as the one word it was written as.
bool one_word_for_reader(const std::string& name) {
    if (name.empty()) return false;
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == ';' || c == ',' || c < 0x20 || c >= 0x80) return false;
    }
    return true;
}

// Atom lines are the ATOM and HETATM records. Other records that begin with
// 'A' or 'H' (ANISOU above all, whose columns hold numbers where an atom line
// holds coordinates) would add atoms at made-up places.
bool is_atom_record(const std::string& line) {
    return line.compare(0, 4, "ATOM") == 0 || line.compare(0, 6, "HETATM") == 0;
}

// A coordinate counts only when it is a finite non-zero number.
bool usable(float v) { return v != 0.0f && std::isfinite(v); }

}  // namespace

bool noe_read_line(FILE* fp, std::string& line) {
    line.clear();
    int c = EOF;
    while (line.size() < NOE_LINE && (c = std::fgetc(fp)) != EOF && c != '\n') line += static_cast<char>(c);
    return !(c == EOF && line.empty());
}

bool noe_parse_atom(const std::string& line, NOE_ATOM& atom) {
    if (!is_atom_record(line)) return false;
    const char* res = column(line, 22);
    const char* xyz = column(line, 29);
    const char* name = column(line, 11);
    if (!res || !xyz || !name) return false;  // too short to hold the coordinates

    int myres = 0;
    if (!scan_int(res, myres)) return false;
    float c[3] = {0.0f, 0.0f, 0.0f};  // a coordinate that cannot be read counts as 0
    for (float& v : c)
        if (!scan_float(xyz, v)) break;
    if (!usable(c[0]) || !usable(c[1]) || !usable(c[2])) return false;
    std::string atype = word_at(name);
    if (!one_word_for_reader(atype)) return false;

    atom.myres = myres;
    atom.x = c[0];
    atom.y = c[1];
    atom.z = c[2];
    atom.atype = std::move(atype);
    atom.chain = line[21];
    return true;
}

std::vector<NOE_ATOM> noe_read_coordinates(FILE* fp, std::size_t* records) {
    std::vector<NOE_ATOM> atoms;
    std::string line;
    NOE_ATOM atom;
    std::size_t seen = 0;
    while (noe_read_line(fp, line)) {
        if (is_atom_record(line)) seen++;
        if (noe_parse_atom(line, atom)) atoms.push_back(atom);
    }
    if (records) *records = seen;
    return atoms;
}

namespace {

std::string chain_name(char chain) { return chain == ' ' ? std::string("(blank)") : std::string(1, chain); }

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

std::vector<NOE_ATOM> noe_distinct_atoms(const std::vector<NOE_ATOM>& atoms, FILE* err) {
    std::map<int, char> owner;                    // residue number: the chain that used it first
    std::set<std::pair<int, std::string>> taken;  // residue number and lower-case name
    std::set<char> told_numbers, told_atoms;      // chains already reported
    std::vector<NOE_ATOM> kept;
    for (const NOE_ATOM& a : atoms) {
        const auto [first, fresh] = owner.emplace(a.myres, a.chain);
        if (!fresh && first->second != a.chain) {
            if (told_numbers.insert(a.chain).second)
                std::fprintf(err,
                             "zirl: chain %s repeats residue numbers of chain %s (residue %d first); the engine "
                             "finds atoms by residue number and name alone, so the atoms of chain %s with those "
                             "numbers are left out\n",
                             chain_name(a.chain).c_str(), chain_name(first->second).c_str(), a.myres,
                             chain_name(a.chain).c_str());
            continue;
        }
        if (!taken.emplace(a.myres, lower(a.atype)).second) {
            if (told_atoms.insert(a.chain).second)
                std::fprintf(err,
                             "zirl: chain %s holds atoms more than once (atom %s of residue %d first); only "
                             "the first copy of each is restrained\n",
                             chain_name(a.chain).c_str(), a.atype.c_str(), a.myres);
            continue;
        }
        kept.push_back(a);
    }
    return kept;
}

float noe_distance2(const NOE_ATOM& a, const NOE_ATOM& b) {
    // Each step is rounded to single precision.
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    const float xx = dx * dx;
    const float yy = dy * dy;
    const float zz = dz * dz;
    const float xy = xx + yy;
    return xy + zz;
}

void noe_write_restraints(FILE* op, const std::vector<NOE_ATOM>& atoms) {
    const float in2 = NOE_R_IN * NOE_R_IN;     // 16
    const float out2 = NOE_R_OUT * NOE_R_OUT;  // 225
    for (size_t i = 0; i < atoms.size(); i++) {
        const NOE_ATOM& a = atoms[i];
        std::fprintf(op, "serial i %d %s;\n", a.myres, a.atype.c_str());
        for (size_t j = i + 1; j < atoms.size(); j++) {
            const NOE_ATOM& b = atoms[j];
            const float r2 = noe_distance2(a, b);
            if (r2 >= in2 && r2 <= out2) {
                std::fprintf(op, "serial j %d %s;\n", b.myres, b.atype.c_str());
                std::fprintf(op, "noel i j %f %f %f klow khigh;\n", std::sqrt(static_cast<double>(r2)), 0.0, 0.0);
            }
        }
    }
}

std::string noe_answer_word(const std::string& answer) {
    size_t k = 0;
    while (k < answer.size() && answer[k] == ' ') k++;
    const size_t start = k;
    // A carriage return belongs to the line end of a file written on DOS.
    while (k < answer.size() && answer[k] != ' ' && answer[k] != '\n' && answer[k] != '\r') k++;
    return answer.substr(start, k - start);
}

namespace {

// One typed answer: the whole line, so that nothing of a long answer is left
// over to be taken as the next one.
std::string read_answer(FILE* in) {
    std::string line;
    for (int c; (c = std::fgetc(in)) != EOF && c != '\n';) line += static_cast<char>(c);
    return line;
}

std::string ask(FILE* in, FILE* out, const char* prompt) {
    std::fputs(prompt, out);
    std::fflush(out);
    return noe_answer_word(read_answer(in));
}

FILE* open_named(const std::string& name, const char* mode) {
    return name.empty() ? nullptr : std::fopen(name.c_str(), mode);
}

}  // namespace

int zirl_run(FILE* in, FILE* out, FILE* err) {
    const std::string coordinates = ask(in, out, "Please enter the coordinate file name:\n");
    FILE* ip = open_named(coordinates, "r");
    if (!ip) {
        std::fprintf(err, "zirl: cannot open the coordinate file \"%s\"\n", coordinates.c_str());
        return 1;
    }
    const std::string output = ask(in, out, "Please enter the output file name:\n");
    if (output.empty()) {
        std::fclose(ip);
        std::fprintf(err, "zirl: cannot open the output file \"%s\"\n", output.c_str());
        return 1;
    }
    // The coordinates are read before the output file is made, so that a
    // file without atoms leaves no empty output behind.
    std::size_t records = 0;
    const std::vector<NOE_ATOM> atoms = noe_read_coordinates(ip, &records);
    const bool read_fault = std::ferror(ip) != 0;
    std::fclose(ip);
    if (read_fault) {
        std::fprintf(err, "zirl: cannot read the coordinate file \"%s\"\n", coordinates.c_str());
        return 1;
    }
    if (records == 0) {
        std::fprintf(err, "zirl: the coordinate file \"%s\" holds no ATOM or HETATM records: nothing written\n",
                     coordinates.c_str());
        return 1;
    }
    FILE* op = open_named(output, "w");
    if (!op) {
        std::fprintf(err, "zirl: cannot open the output file \"%s\"\n", output.c_str());
        return 1;
    }
    const std::vector<NOE_ATOM> distinct = noe_distinct_atoms(atoms, err);
    errno = 0;
    noe_write_restraints(op, distinct);
    // The first failure's reason: a write that failed, or the last flush.
    int failure = std::ferror(op) ? (errno ? errno : EIO) : 0;
    if (std::fflush(op) != 0 && failure == 0) failure = errno;
    if (std::fclose(op) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        std::fprintf(err, "zirl: cannot write the output file \"%s\": %s\n", output.c_str(),
                     std::strerror(failure));
        return 1;
    }
    return 0;
}
