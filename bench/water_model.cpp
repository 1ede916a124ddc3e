/*
 * Makes a flat list of water sites, either generated on a jittered grid or read from a file, and
 * writes such a list as engine statements. The list carries no molecule index: three consecutive
 * sites, oxygen first, form a molecule, and the bonds and angles rest on that order alone.
 */
#include "bench/water_model.h"

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

namespace water {

// Square roots of the 12-6 coefficients, so that the product of two oxygens' values gives 4
// epsilon sigma^6 here and 4 epsilon sigma^12 below.
double a_o() { return std::sqrt(4 * epsilon_o * std::pow(sigma_o, 6)); }
double b_o() { return std::sqrt(4 * epsilon_o * std::pow(sigma_o, 12)); }

std::vector<site> generate(int molecules, unsigned seed, double* side) {
    // 1 g/cm^3: 0.033428 molecules per A^3 (18.015 g/mol).
    const double volume = molecules * 18.01528 / 0.6022140857;
    const double L = std::cbrt(volume);
    *side = L;
    // The smallest cubic grid that holds every molecule: 10,000 need 22 per axis, or 10,648 cells.
    // The 648 left empty all lie at high x, because i is the outermost loop.
    const int per_axis = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(molecules))));
    const double cell = L / per_axis;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double half = angle_hoh * std::acos(-1.0) / 360.0;
    std::vector<site> out;
    out.reserve(3 * static_cast<size_t>(molecules));
    int made = 0;
    for (int i = 0; i < per_axis && made < molecules; i++)
        for (int j = 0; j < per_axis && made < molecules; j++)
            for (int k = 0; k < per_axis && made < molecules; k++, made++) {
                // The oxygen stays within a tenth of a cell of its cell's centre on each axis,
                // which keeps neighbours apart.
                const double ox = (i + 0.5 + 0.2 * (u(gen) - 0.5)) * cell;
                const double oy = (j + 0.5 + 0.2 * (u(gen) - 0.5)) * cell;
                const double oz = (k + 0.5 + 0.2 * (u(gen) - 0.5)) * cell;
                // A random orthonormal frame: bisector b and in-plane normal n.
                double b[3], n[3];
                for (;;) {
                    double v[3] = {u(gen) - 0.5, u(gen) - 0.5, u(gen) - 0.5};
                    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                    // Dropping the cube's corners keeps the directions uniform over the sphere;
                    // dropping short vectors avoids dividing by a length near zero.
                    if (l < 0.1 || l > 0.5) continue;
                    for (int c = 0; c < 3; c++) b[c] = v[c] / l;
                    break;
                }
                for (;;) {
                    double v[3] = {u(gen) - 0.5, u(gen) - 0.5, u(gen) - 0.5};
                    const double d = v[0] * b[0] + v[1] * b[1] + v[2] * b[2];
                    // Removing the part along b leaves v perpendicular to it; a draw nearly
                    // parallel to b leaves too little and is repeated.
                    for (int c = 0; c < 3; c++) v[c] -= d * b[c];
                    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                    if (l < 0.1) continue;
                    for (int c = 0; c < 3; c++) n[c] = v[c] / l;
                    break;
                }
                out.push_back({'O', ox, oy, oz});
                // As b and n are orthogonal unit vectors, both hydrogens lie r_oh from the oxygen,
                // half the angle to either side of b.
                for (int s : {1, -1}) {
                    const double cb = std::cos(half) * r_oh, sn = s * std::sin(half) * r_oh;
                    out.push_back({'H', ox + cb * b[0] + sn * n[0], oy + cb * b[1] + sn * n[1],
                                   oz + cb * b[2] + sn * n[2]});
                }
            }
    return out;
}

std::vector<site> read_xyzv(const std::string& path) {
    std::ifstream in(path);
    std::vector<site> out;
    std::string line;
    if (!std::getline(in, line)) return out;
    const long count = std::strtol(line.c_str(), nullptr, 10);
    if (count <= 0 || !std::getline(in, line)) return out;
    while (static_cast<long>(out.size()) < count && std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        site s{};
        // A malformed line discards the sites already read, so callers see an empty list, never a
        // partial one.
        if (!(words >> name >> s.x >> s.y >> s.z)) return {};
        s.name = name[0] == 'O' ? 'O' : 'H';
        out.push_back(s);
    }
    if (static_cast<long>(out.size()) != count) out.clear();
    return out;
}

void write_statements(const std::vector<site>& sites, FILE* out) {
    for (size_t k = 0; k < sites.size(); k++) {
        const site& s = sites[k];
        const bool o = s.name == 'O';
        std::fprintf(out, "atom %.6f %.6f %.6f %zu %s %.4f %.6f %.6f %.4f;\n", s.x, s.y, s.z, k + 1,
                     o ? "wat.o" : "wat.h", o ? q_o : q_h, o ? a_o() : 0.0, o ? b_o() : 0.0, o ? mass_o : mass_h);
    }
    // For k = 0 this writes bonds 1-2 and 1-3 and angle 2-1-3; an incomplete last triple gets
    // none.
    for (size_t k = 0; k + 2 < sites.size(); k += 3) {
        std::fprintf(out, "bond %zu %zu %.4f %.4f;\n", k + 1, k + 2, r_oh, k_oh);
        std::fprintf(out, "bond %zu %zu %.4f %.4f;\n", k + 1, k + 3, r_oh, k_oh);
        std::fprintf(out, "angle %zu %zu %zu %.4f %.4f;\n", k + 2, k + 1, k + 3, k_hoh, angle_hoh);
    }
}

}  // namespace water
