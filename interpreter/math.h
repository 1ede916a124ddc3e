// Math statements: arithmetic on variables and atom fields, atom queries, one
// line-search step and the conditional jumps to labels of the input.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "interpreter/eval.h"

// 1 when the statement was a math statement (or is dropped because it names
// a field of an atom that does not exist), -1 otherwise.
int math(char token[NWORDS][WORDLEN], float* fvalue, int* ivalue, FILE* ip, FILE* op, int echo);
// The first words of the math statements, in the order math tests them.
std::vector<std::string> math_operations();

// The property code of an atom property reference "serial.property", 0 when
// the word is none.
int validatom(const char* who);
// The referenced field, or null when the word is no reference or names no atom.
float* getatomdata(const char* who);
// 1 when the part of the atom's name after its first '.' equals who.
int math_match_atom(const char* who, const orvaATOM* atom);
// Positions fp just after the ';' of the label statement "label:".
int math_findlabel(FILE* fp, const char* label);
