#include "methods/monitor.h"

#include "core/atoms.h"
#include "host/host.h"
#include "methods/method_common.h"

void monitor(energy_routine* vfs, force_routine* ffs, int nfs, FILE* op) {
    if (a_number() < 1) {
        aaerror(" no atoms defined - nothing to calculate \n");
        return;
    }
    float v = 0.0f;
    a_f_zero();
    for (int k = 0; k < nfs; k++) {
        float vt = 0.0f;
        vfs[k](&vt, 0.0);
        {
            const raised_mxdq raised;
            ffs[k](0.0);
        }
        v += vt;
        const term_routines* t = find_term_by_energy(vfs[k]);
        ORVAfprintf(op, t && t->label ? t->label : " %f unknown potential type\n", vt);
    }
    ORVAfprintf(op, " %f total potential energy\n", v);

    // Masses in g/mol and velocities in A per 1e-10 s give 1e-3 J/mol times
    // 1e6; the kinetic energy in kcal/mol. The fourth component does not count.
    float kinetic = 0.0f;
    for (orvaATOM* a : all_atoms()) kinetic += a->mass * (a->vx * a->vx + a->vy * a->vy + a->vz * a->vz);
    kinetic = static_cast<float>(kinetic * 0.5 / 4.184 / 1000.0 / 1000.0);
    ORVAfprintf(op, " %f total kinetic energy\n", kinetic);
    ORVAfprintf(op, " %f total energy\n", kinetic + v);
    ORVAfprintf(op, " %f total action\n", kinetic - v);
}
