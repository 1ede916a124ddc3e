// Cell multipole rebuild of the Taylor-expanded far field. A grid of cubic
// cells of side `mmbox` is laid over the atoms; each cell's charges are
// summed into moments up to third order about its centre. Atoms in the 27
// cells around an atom's own cell are taken pair by pair (close list, or a
// direct far pair); every other cell acts on the atom through its moments.
// Fills the same atom fields as the pair rebuild.
#pragma once

// Rebuilds the close lists and far fields for x + lambda*d. 1 done, 0 after
// a memory failure report (no atom field changed then).
int mm_fv_update_nonbon(double lambda);

// The meetings of an atom with a cell that holds atoms (a far cell by its
// moments, a near cell pair by pair) in the last rebuild that got so far:
// at most the atoms times the cells that hold atoms, whatever the empty
// cells.
long mm_cell_visits();
