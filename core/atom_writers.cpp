// Writers of the model: atoms (with their charge-equilibration parameters,
// activity and tailored exclusions) as statements, velocities, forces, and
// PDB coordinate records. All go through ORVAfprintf.
#include <cctype>
#include <cstring>

#include "core/atoms.h"
#include "host/host.h"

namespace {
template <class F>
void each_atom(F f) {
    for (orvaATOM* a : all_atoms()) f(*a);
}
}  // namespace

void dump_atoms(FILE* where) {
    each_atom([where](orvaATOM& a) {
        ORVAfprintf(where, "atom %f %f %f %d %s %f %f %f %f ;\n", a.x, a.y, a.z, a.serial, a.name, a.q, a.a, a.b,
                    a.mass);
        if (a.chi > 0.0f && a.jaa > 0.0f) ORVAfprintf(where, "mompar %d %f %f;\n", a.serial, a.chi, a.jaa);
        if (a.active == 0) ORVAfprintf(where, " inactive %d ;\n", a.serial);
    });
    dump_excludes(where);
}

void dump_excludes(FILE* where) {
    // Each tailored pair once, from its lower serial; exclusions made by bonds
    // and angles (kind 0) are recreated by their own statements.
    each_atom([where](orvaATOM& a) {
        for (int k = 0; k < a.dontuse; k++)
            if (a.exkind[k] > 0 && a_excluded(&a, k)->serial > a.serial)
                ORVAfprintf(where, " tailor exclude %d %d ;\n", a.serial, a_excluded(&a, k)->serial);
    });
}

void dump_velocity(FILE* where) {
    each_atom(
        [where](orvaATOM& a) { ORVAfprintf(where, "velocity %d %f %f %f ;\n", a.serial, a.vx, a.vy, a.vz); });
}

int a_readvelocity(int serial, double vx, double vy, double vz) {
    orvaATOM* a = a_m_serial(serial);
    if (!a) return 0;
    a->vx = static_cast<float>(vx);
    a->vy = static_cast<float>(vy);
    a->vz = static_cast<float>(vz);
    return 1;
}

void dump_force(FILE* where) {
    each_atom([where](orvaATOM& a) {
        ORVAfprintf(where, "force %d %f %f %f %f %f %f ;\n", a.serial, a.x, a.y, a.z, a.fx, a.fy, a.fz);
    });
}

namespace {
// Copies upper-cased characters of `from` up to a '.' or the end, at most 5.
const char* pdb_part(const char* from, char out[6]) {
    int k = 0;
    while (*from && *from != '.' && k < 5)
        out[k++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*from++)));
    out[k] = '\0';
    return from;
}
}  // namespace

void dump_pdb(FILE* where, int res_mod) {
    if (a_number() == 0) return;
    if (res_mod == 0) {
        aaerror(" need a non-zero residue modulus in dump_pdb\n");
        return;
    }
    int number = 0;
    each_atom([&](orvaATOM& a) {
        if (std::strcmp(a.name, "sna.rkq") == 0) return;
        number++;
        char res[6], at[6];
        const char* p = pdb_part(a.name, res);
        if (*p == '.') p++;
        pdb_part(p, at);
        const int resnum = a.serial / res_mod;
        if (at[0] == 'H')
            ORVAfprintf(where, "ATOM  %5d %-4s%c%-3s  %4d    %8.3f%8.3f%8.3f%6.2f%6.2f\n", number, at, ' ', res,
                        resnum, a.x, a.y, a.z, 1.0, 10.0);
        else
            ORVAfprintf(where, "ATOM  %5d  %-4s%-3s  %4d    %8.3f%8.3f%8.3f%6.2f%6.2f\n", number, at, res, resnum,
                        a.x, a.y, a.z, 1.0, 10.0);
    });
    ORVAfprintf(where, "END   \n");
}
