// The preprocessor's model of one conversion run: the atom kinds of the atom
// definition file, the tables of the residue being converted and its term
// lists, with the readers and generators that fill them and write the
// residue's statements for the engine.
#pragma once
#include <cstdio>
#include <string>

enum {
    PREP_MAXKINDS = 100,  // atom kinds of the atom definition file
    PREP_MAXRES = 300,    // atoms of one residue
    PREP_MAXLIST = 400,   // entries of each term list of one residue
    PREP_LABEL = 20       // atom label: at most 19 characters and the terminator
};

// One atom kind, one line of the atom definition file.
struct ATOMDATA {
    char type[9];  // kind name, at most 8 characters
    float r;       // UFF bond radius (A)
    float theta;   // natural angle at a centre of this kind (degrees)
    float dr;      // bond-length step of the angle-bond cross term; 0: no abc
    float dtheta;  // second angle of the cross term (degrees); 0: no abc
    float a;       // attractive van der Waals coefficient
    float b;       // repulsive van der Waals coefficient
    float Z;       // UFF effective charge
    float X;       // electronegativity
    float jaa;     // hardness
    float mass;
    float charge;
    float V;  // sp3 torsion barrier; > 0 tetrahedral, < 0 planar
    float U;  // sp2 torsion barrier
};

struct PREP {
    ATOMDATA kinds[PREP_MAXKINDS];
    int inkinds = 0;

    // The residue being converted; index = position in the residue.
    float x[PREP_MAXRES], y[PREP_MAXRES], z[PREP_MAXRES];
    float a[PREP_MAXRES], b[PREP_MAXRES], q[PREP_MAXRES], mass[PREP_MAXRES];
    int serial[PREP_MAXRES];
    int defined[PREP_MAXRES];  // 0: from the coordinates, -1: not
    int mykind[PREP_MAXRES];   // index into kinds, -1: no kind
    char name[PREP_MAXRES][PREP_LABEL];
    int inres = 0;

    // Term lists of the residue (atom indices into the tables above).
    int bondlist[PREP_MAXLIST][2];
    float rijlist[PREP_MAXLIST];    // natural length of the bond
    float orderlist[PREP_MAXLIST];  // bond order
    int inbondlist = 0;
    int anglelist[PREP_MAXLIST][3];  // end, centre, end
    float aijklist[PREP_MAXLIST];    // force constant, -1 for dictionary angles
    int inanglelist = 0;
    int hybridlist[PREP_MAXLIST][4];
    int inhybridlist = 0;
    int torsionlist[PREP_MAXLIST][4];
    int intorsionlist = 0;

    // 1 while one dictionary is converted without coordinates.
    int template_mode = 0;
    // The residue name that names the dictionary (for messages).
    std::string resname;
};

// Empties the residue tables: every slot without kind, not from the
// coordinates, unnamed, at 0 0 0; no atoms.
void prep_reset_residue(PREP& p);

// Reads the atom definition file: one kind a line, 14 fields. Returns 0 after
// " too many kinds of atoms in dictionary\n" when it holds more than 100 lines.
int prep_read_kinds(PREP& p, FILE* fp);

// Reads n atom lines of a residue dictionary into the residue tables. Returns
// 0 after its message when the run must stop.
int read_atoms(PREP& p, FILE* fp, int n);
// Writes the atom and mompar statements of the residue.
void write_atoms(const PREP& p, FILE* fp);

// Reads the count line of a dictionary section. Returns 1 with the count,
// 0 when the dictionary has ended, -1 when the line holds no number.
int prep_read_count(FILE* dict, int& count);

// Stops the run for a table that cannot hold more: prints
// " too many %s in residue %s, at most %d\n" and returns 0.
int prep_table_full(const PREP& p, const char* what, int most);

// How a conversion run ended.
enum {
    PREP_RUN_STOPPED = 0,   // a fatal condition stopped it, after its message
    PREP_RUN_DONE = 1,      // it ended normally
    PREP_RUN_UNWRITTEN = 2  // it ended, but the output file could not be opened or written
};

// The conversion run; returns how it ended. The windowed front end ends the
// program with status 0 after a stop; the console program ends with status
// 1 unless the run is done.
int preorva_main();
