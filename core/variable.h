// Named variables: the statement language's variables and the system's only
// settings. Names are significant in their first 7 characters.
#pragma once
#include <cstdio>

struct VARIABLE {
    int type;      // 0 int, 1 float
    char name[8];  // first 7 characters of the name, terminated
    union {
        float f;
        int i;
    } value;
    VARIABLE* next;  // the last variable points to itself
};

VARIABLE* match_variable(const char* name);
int set_f_variable(const char* name, double f);
int set_i_variable(const char* name, int f);
float get_f_variable(const char* name);
int get_i_variable(const char* name);
void dump_variable(FILE* where);

// Forgets every variable: the list as at program start.
void variables_reset();
