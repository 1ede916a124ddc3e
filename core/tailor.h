// Hand changes of the exclusion lists and of one atom's non-bonded parameters.
#pragma once

void tailor_qab(int who, double q, double a, double b);
void tailor_include(int from, int to);
void tailor_exclude(int from, int to);
