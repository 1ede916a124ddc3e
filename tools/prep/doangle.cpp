// The angle section and the generated angles: every pair of bonds at a
// centre that no listed angle covers gets a UFF angle, and an angle-bond
// cross term (abc) where the centre's kind asks for one.
#include <cmath>

#include "prep_host.h"
#include "prep_terms.h"

namespace {

// Copies the listed angles to the output, then walks each atom's bonds to generate the angles
// still missing. Listed and generated angles share one table, and the search through it, which
// takes the end atoms in either order, keeps an angle from being generated twice. The bond list
// and its lengths must be complete before this runs, because partners and force constants are
// derived from them.
bool angle_listed(const PREP& p, int e1, int c, int e3) {
    for (int a = 0; a < p.inanglelist; ++a) {
        if (p.anglelist[a][1] != c) continue;
        if ((p.anglelist[a][0] == e1 && p.anglelist[a][2] == e3) ||
            (p.anglelist[a][0] == e3 && p.anglelist[a][2] == e1)) {
            return true;
        }
    }
    return false;
}

bool finite_all(std::initializer_list<float> values) {
    for (float v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

}  // namespace

int do_angle(PREP& p, FILE* dict, int nangle, FILE* output) {
    p.inanglelist = 0;
    std::string w[5];
    for (int l = 0; l < nangle; ++l) {
        // A missing line ends the whole section with 0, while a line naming an unknown atom is
        // merely skipped and takes no table entry.
        if (!prep_term_line(dict, w, 5)) return 0;
        int at[3];
        if (!prep_match_all(p, w, 3, at, "angle")) continue;
        if (p.inanglelist >= PREP_MAXLIST) return prep_table_full(p, "angles", PREP_MAXLIST);
        int a = p.inanglelist++;
        for (int k = 0; k < 3; ++k) p.anglelist[a][k] = at[k];
        // The constant of a listed angle is copied as text and not kept as a number; -1 marks
        // that.
        p.aijklist[a] = -1.0f;
        preorva_fprintf(output, "angle %d %d %d %s %s ;\n", p.serial[at[0]], p.serial[at[1]], p.serial[at[2]],
                        w[3].c_str(), w[4].c_str());
    }

    std::vector<int> partner;
    std::vector<float> length;
    for (int c = 0; c < p.inres; ++c) {
        // The two vectors run in parallel: length[i] belongs to the bond between c and partner[i].
        // A skip of -1 leaves no bond out.
        prep_partners(p, c, -1, partner, &length);
        if (partner.size() < 2) continue;
        for (size_t i = 0; i < partner.size(); ++i) {
            // Both orders of a pair come up, but the second finds the entry made by the first.
            // Three distinct partners thus give six ordered pairs and at most three angles.
            for (size_t j = 0; j < partner.size(); ++j) {
                if (i == j) continue;
                int e1 = partner[i], e3 = partner[j];
                // A bond listed twice makes its far atom a partner twice; an angle
                // from an atom to itself is no angle.
                if (e1 == e3) continue;
                if (angle_listed(p, e1, c, e3)) continue;
                if (p.inanglelist >= PREP_MAXLIST) return prep_table_full(p, "angles", PREP_MAXLIST);
                int at[3] = {e1, c, e3};
                // The entry is made before kinds and finiteness are checked, so an angle that
                // cannot be written is still known when its reverse comes up, and is warned about
                // once.
                int a = p.inanglelist++;
                for (int k = 0; k < 3; ++k) p.anglelist[a][k] = at[k];
                p.aijklist[a] = 0.0f;

                int k1 = p.mykind[e1], kc = p.mykind[c], k3 = p.mykind[e3];
                if (k1 < 0 || kc < 0 || k3 < 0) {
                    int none = k1 < 0 ? e1 : kc < 0 ? c : e3;
                    preorva_fprintf(stderr, " warning - %s not written, atom %s has no kind\n",
                                    prep_term_name(p, "angle", at, 3).c_str(), p.name[none]);
                    continue;
                }
                const ATOMDATA& centre = p.kinds[kc];
                float k = uff_angleforce(p, k1, kc, k3, length[i], length[j]);
                p.aijklist[a] = k;
                if (std::isfinite(k)) {
                    preorva_fprintf(output, " angle %d %d %d %f %f ;\n", p.serial[e1], p.serial[c], p.serial[e3],
                                    k, centre.theta);
                } else {
                    preorva_fprintf(stderr, " warning - %s not written, its parameters are not finite\n",
                                    prep_term_name(p, "angle", at, 3).c_str());
                }

                // A zero step in either field means that this kind of centre takes no cross term.
                if (centre.dr == 0.0f || centre.dtheta == 0.0f) continue;
                // The cross term: D = 0.25 ((theta - dtheta) pi / 180)^2, and the
                // change of each bond's force constant over the step dr.
                double span = (centre.theta - centre.dtheta) * 3.14159265 / 180.0;
                // With theta 109.5 and dtheta 99.5 the span is 10 degrees, or 0.17453 radians, and
                // D is about 0.00762.
                float D = static_cast<float>(0.25 * span * span);
                float f1 = uff_bondforce(p, k1, kc, length[i]);
                float f1dr = uff_bondforce(p, k1, kc, length[i] + centre.dr);
                float f3 = uff_bondforce(p, k3, kc, length[j]);
                float f3dr = uff_bondforce(p, k3, kc, length[j] + centre.dr);
                float dk1 = f1 - f1dr;
                float dk2 = f3 - f3dr;
                // Equal theta and dtheta make D zero, and the divisions then give infinity or NaN,
                // which the test below keeps out of the output. As dk1 and dk2 are the value at
                // the bond length minus the value at the longer one, the minus sign makes a
                // constant that grows with length positive.
                float v[5] = {centre.theta, centre.dtheta - centre.theta, centre.dr / D, -dk1 / D, -dk2 / D};
                if (finite_all({v[0], v[1], v[2], v[3], v[4]})) {
                    preorva_fprintf(output, " abc %d %d %d %f %f %f %f %f;\n", p.serial[e1], p.serial[c],
                                    p.serial[e3], v[0], v[1], v[2], v[3], v[4]);
                } else {
                    preorva_fprintf(stderr, " warning - %s not written, its parameters are not finite\n",
                                    prep_term_name(p, "abc", at, 3).c_str());
                }
            }
        }
    }
    return 1;
}
