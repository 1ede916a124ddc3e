/*
 * Empties the term families' record lists by calling their resets one after another. For tethers
 * and torsions this deletes the records, so pointers to them must not be kept across the call.
 */
#include "terms/abc.h"
#include "terms/angles.h"
#include "terms/bonds.h"
#include "terms/debye.h"
#include "terms/fourd.h"
#include "terms/hybrid.h"
#include "terms/morse.h"
#include "terms/noel.h"
#include "terms/nonbon_pairs.h"
#include "terms/nonbon_taylor.h"
#include "terms/restrain.h"
#include "terms/tether.h"
#include "terms/torsions.h"
#include "terms/term_index.h"

// Each term family's reset is called here.
void terms_reset() {
    bonds_reset();
    nonbon_pairs_reset();
    nonbon_taylor_reset();
    debye_reset();
    fourd_reset();
    angles_reset();
    torsions_reset();
    hybrids_reset();
    restrains_reset();
    tethers_reset();
    morse_reset();
    noels_reset();
    abcs_reset();
}
