// The hybrid section and the generated planarity terms: a planar atom (kind
// with V < 0) with exactly three bonds is held in the plane of its three
// neighbours, unless a listed hybrid already names it first.
#include "prep_host.h"
#include "prep_terms.h"

namespace {

// A listed hybrid whose first atom is c and whose other three atoms are the
// three partners, in any order.
bool hybrid_listed(const PREP& p, int c, const std::vector<int>& partner) {
    for (int h = 0; h < p.inhybridlist; ++h) {
        if (p.hybridlist[h][0] != c) continue;
        bool all = true;
        for (int k = 0; k < 3 && all; ++k) {
            int a = partner[k];
            all = p.hybridlist[h][1] == a || p.hybridlist[h][2] == a || p.hybridlist[h][3] == a;
        }
        if (all) return true;
    }
    return false;
}

}  // namespace

int do_hybrid(PREP& p, FILE* dict, int nhybrid, FILE* output) {
    p.inhybridlist = 0;
    std::string w[6];
    for (int l = 0; l < nhybrid; ++l) {
        if (!prep_term_line(dict, w, 6)) return 0;
        int at[4];
        if (!prep_match_all(p, w, 4, at, "hybrid")) continue;
        if (p.inhybridlist >= PREP_MAXLIST) return prep_table_full(p, "hybrids", PREP_MAXLIST);
        int h = p.inhybridlist++;
        for (int k = 0; k < 4; ++k) p.hybridlist[h][k] = at[k];
        preorva_fprintf(output, "hybrid %d %d %d %d %s %s ;\n", p.serial[at[0]], p.serial[at[1]], p.serial[at[2]],
                        p.serial[at[3]], w[4].c_str(), w[5].c_str());
    }

    std::vector<int> partner;
    for (int c = 0; c < p.inres; ++c) {
        // An atom of no kind is not known to be planar.
        if (p.mykind[c] < 0 || !(p.kinds[p.mykind[c]].V < 0.0f)) continue;
        prep_partners(p, c, -1, partner, nullptr);
        if (partner.size() != 3) continue;
        if (hybrid_listed(p, c, partner)) continue;
        // The centre comes last: the term holds it at height 0 over the plane of the other three.
        preorva_fprintf(output, " hybrid %d %d %d %d %f %f;\n", p.serial[partner[0]], p.serial[partner[1]],
                        p.serial[partner[2]], p.serial[c], 6.0, 0.0);
    }
    return 1;
}
