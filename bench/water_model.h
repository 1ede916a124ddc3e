// Water-like benchmark models: flexible three-site water (O-H 1.012 A,
// H-O-H 113.24 deg, charges -0.82/+0.41, Lennard-Jones on O only) in a cube at
// 1 g/cm^3, or coordinates read from an .xyzv file (count line, box line,
// then "NAME x y z vx vy vz" per atom in molecules of O, H, H).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace water {

struct site {
    char name;  // 'O' or 'H'
    double x, y, z;
};

// Model constants in the engine's conventions: E = k (r - r0)^2 for bonds and
// k (theta - theta0)^2 for angles (no factor 1/2), E6 = a_i a_j / r^6 and
// E12 = b_i b_j / r^12 with a = sqrt(4 eps sigma^6), b = sqrt(4 eps sigma^12).
constexpr double r_oh = 1.012, k_oh = 1059.162 / 2;
constexpr double angle_hoh = 113.24, k_hoh = 75.90 / 2;
constexpr double q_o = -0.82, q_h = 0.41;
constexpr double mass_o = 15.9994, mass_h = 1.008;
constexpr double sigma_o = 3.165492, epsilon_o = 0.1554253;
double a_o();
double b_o();

// `molecules` waters on a jittered cubic lattice with random orientations, in
// a cube whose side gives 1 g/cm^3. The side is stored in *side.
std::vector<site> generate(int molecules, unsigned seed, double* side);
// The sites of an .xyzv file; empty when it cannot be read.
std::vector<site> read_xyzv(const std::string& path);
// Writes the model as engine statements: atoms, O-H bonds, H-O-H angles.
void write_statements(const std::vector<site>& sites, FILE* out);

}  // namespace water
