// Helpers the computations share: the energy of the whole term table at a
// trial step, the forces of the whole table and the raised mxdq setting.
#pragma once
#include "core/atoms.h"
#include "core/variable.h"
#include "host/host.h"
#include "terms/term_index.h"
#include "terms/work_array.h"

// The sum of every energy routine of the table at x + lambda*d; with nice set
// the message pump runs after each routine.
inline float table_energy(energy_routine* vfs, int nfs, double lambda, bool nice) {
    float v = 0.0f;
    for (int k = 0; k < nfs; k++) {
        vfs[k](&v, lambda);
        if (nice) BE_NICE();
    }
    return v;
}

// Clears the forces and adds those of every force routine of the table.
inline void table_forces(force_routine* ffs, int nfs, double lambda, bool nice) {
    a_f_zero();
    for (int k = 0; k < nfs; k++) {
        ffs[k](lambda);
        if (nice) BE_NICE();
    }
}

// Sets mxdq to 100 A for its lifetime, so that no far-field expansion is
// rebuilt unless an atom moved that far, and gives the variable back its
// former type and value on every return.
class raised_mxdq {
public:
    raised_mxdq() {
        if (const VARIABLE* v = match_variable("mxdq")) {
            existed_ = true;
            saved_ = *v;
        }
        set_f_variable("mxdq", 100.0);
    }
    ~raised_mxdq() {
        VARIABLE* v = match_variable("mxdq");
        if (!existed_ || !v) {
            set_f_variable("mxdq", 0.0);  // an unset variable reads as 0
            return;
        }
        v->type = saved_.type;
        v->value = saved_.value;
    }
    raised_mxdq(const raised_mxdq&) = delete;
    raised_mxdq& operator=(const raised_mxdq&) = delete;

private:
    bool existed_ = false;
    VARIABLE saved_{};
};
