// The torsion section and the generated torsions: about every bond with
// neighbours on both sides, with the barrier of the two axis kinds shared
// among the torsions about the bond.
#include <cmath>

#include "prep_host.h"
#include "prep_terms.h"

int do_torsion(PREP& p, FILE* dict, int ntorsion, FILE* output) {
    p.intorsionlist = 0;
    std::string w[7];
    for (int l = 0; l < ntorsion; ++l) {
        if (!prep_term_line(dict, w, 7)) return 0;
        int at[4];
        if (!prep_match_all(p, w, 4, at, "torsion")) continue;
        if (p.intorsionlist >= PREP_MAXLIST) return prep_table_full(p, "torsions", PREP_MAXLIST);
        int t = p.intorsionlist++;
        for (int k = 0; k < 4; ++k) p.torsionlist[t][k] = at[k];
        preorva_fprintf(output, "torsion %d %d %d %d %s %s %s ;\n", p.serial[at[0]], p.serial[at[1]],
                        p.serial[at[2]], p.serial[at[3]], w[4].c_str(), w[5].c_str(), w[6].c_str());
    }

    std::vector<int> left, right;
    for (int b = 0; b < p.inbondlist; ++b) {
        int A = p.bondlist[b][0], B = p.bondlist[b][1];
        prep_partners(p, A, b, right, nullptr);
        prep_partners(p, B, b, left, nullptr);
        if (right.empty() || left.empty()) continue;
        int axis[2] = {A, B};
        if (p.mykind[A] < 0 || p.mykind[B] < 0) {
            preorva_fprintf(stderr, " warning - torsions about %s not written, atom %s has no kind\n",
                            prep_term_name(p, "bond", axis, 2).c_str(), p.name[p.mykind[A] < 0 ? A : B]);
            continue;
        }
        const ATOMDATA& ka = p.kinds[p.mykind[A]];
        const ATOMDATA& kb = p.kinds[p.mykind[B]];
        int n;
        float offset, k;
        if (ka.V > 0.0f && kb.V > 0.0f) {
            // Two tetrahedral centres: threefold, k = sqrt(V(A) V(B)).
            n = 3;
            offset = 0.0f;
            k = static_cast<float>(std::sqrt(ka.V * kb.V));
        } else if ((ka.V > 0.0f && kb.V < 0.0f) || (ka.V < 0.0f && kb.V > 0.0f)) {
            // Tetrahedral against planar: sixfold.
            n = 6;
            offset = 180.0f;
            k = 1.0f;
        } else if (ka.V < 0.0f && kb.V < 0.0f) {
            // Two planar centres: twofold, k = 5 sqrt(U(A) U(B)) (1 + 4.18 ln order).
            n = 2;
            offset = 180.0f;
            float s = static_cast<float>(std::sqrt(ka.U * kb.U));
            k = static_cast<float>(5.0 * s * (1 + 4.18 * std::log(static_cast<double>(p.orderlist[b]))));
        } else {
            continue;  // a kind with V = 0 takes no torsion about its bonds
        }
        k = k / static_cast<float>(right.size()) / static_cast<float>(left.size());
        if (!std::isfinite(k)) {
            preorva_fprintf(stderr, " warning - torsions about %s not written, their parameters are not finite\n",
                            prep_term_name(p, "bond", axis, 2).c_str());
            continue;
        }
        for (int a : right) {
            for (int d : left) {
                // A bond listed twice puts the far axis atom among the neighbours;
                // a torsion that runs back along its axis has no dihedral.
                if (a == B || d == A) continue;
                preorva_fprintf(output, " torsion %d %d %d %d %f %d %f ;\n", p.serial[a], p.serial[A],
                                p.serial[B], p.serial[d], k, n, offset);
            }
        }
    }
    return 1;
}
