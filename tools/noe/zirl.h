// zirl: the NOE restraint generator. It reads a PDB coordinate file and
// writes a command file that restrains the distance of every atom pair
// between 4 and 15 A apart to its current value. The engine reads that file
// with "read": each "serial" statement sets the variable i or j to the serial
// of an atom found by residue number and atom name, and each "noel" statement
// then bounds the distance of atoms i and j with the force constants klow and
// khigh, which the user sets before reading the file.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// One atom kept from the coordinate file.
struct NOE_ATOM {
    int myres;          // residue number as read
    float x, y, z;      // coordinates in A
    std::string atype;  // atom name as in the file
    char chain = ' ';   // chain identifier, column 21
};

// Pair window in A; distances are compared squared.
constexpr float NOE_R_IN = 4.0f;
constexpr float NOE_R_OUT = 15.0f;
// Characters kept of one coordinate file line: a line buffer of 80 holds 79
// and its terminator; a longer line continues as the next.
constexpr size_t NOE_LINE = 79;

// Reads one line of at most NOE_LINE characters (the line feed ends it and is
// not kept). False at the end of the file when nothing was read.
bool noe_read_line(FILE* fp, std::string& line);

// Takes the atom of one line. True when the line is an atom line (an ATOM or
// HETATM record) whose residue number, name and coordinates can be read, whose
// coordinates are all finite and non-zero, and whose name the engine's reader
// takes as one word.
bool noe_parse_atom(const std::string& line, NOE_ATOM& atom);

// Every atom of the coordinate file that noe_parse_atom keeps, in file order.
// *records, when given, is set to the number of ATOM and HETATM records read,
// kept or not.
std::vector<NOE_ATOM> noe_read_coordinates(FILE* fp, std::size_t* records = nullptr);

// The atoms the engine can tell apart, in file order. Its serial statement
// finds an atom by residue number and name alone, so the first chain to use a
// residue number keeps it: the atoms of a later chain with that number are
// left out, and so is every later atom of a residue number and name (case
// aside) already taken. Each chain that loses atoms so is reported on err,
// once for repeated residue numbers and once for repeated atoms.
std::vector<NOE_ATOM> noe_distinct_atoms(const std::vector<NOE_ATOM>& atoms, FILE* err);

// The squared distance of two atoms in single precision.
float noe_distance2(const NOE_ATOM& a, const NOE_ATOM& b);

// Writes the serial and noel statements for the atoms to op.
void noe_write_restraints(FILE* op, const std::vector<NOE_ATOM>& atoms);

// The file name of a typed answer: its first word after leading blanks; the
// word ends at a blank, a line end or the end of the answer.
std::string noe_answer_word(const std::string& answer);

// The whole dialogue: prompts to out, answers from in, troubles to err.
// Returns the program's exit status: 0 when the output file was written; 1
// when a file cannot be opened, read or written (with the system's reason
// for a failed write), or the coordinate file holds no ATOM or HETATM record
// (then no output file is made).
int zirl_run(FILE* in, FILE* out, FILE* err);
