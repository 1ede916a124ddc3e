// The Taylor-expanded far field with close lists: rebuild rules, the fields
// a rebuild leaves, energies and forces against hand-computed values, finite
// differences and the plain pair sum, and the zone energy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "core/variable.h"
#include "terms/debye.h"
#include "terms/nonbon_taylor.h"
#include "tests/support/test_host.h"
#include "tests/terms/nonbon_oracle.h"
#include "tests/terms/taylor_oracle.h"

namespace {
using nonbon_oracle::vec3;

float energy(double lambda = 0.0) { return nonbon_oracle::routine_energy(v_nonbon, lambda); }
std::vector<vec3> forces(double lambda = 0.0) { return nonbon_oracle::routine_forces(f_nonbon, lambda); }

int close_count(const orvaATOM* a) { return static_cast<int>(nonbon_oracle::close_of(a).size()); }
orvaATOM* close_entry(const orvaATOM* a, int k) {
    return nonbon_oracle::close_of(a).at(static_cast<std::size_t>(k));
}

double pair(double r, double qq, double aa, double bb, double dielec = 1.0) {
    return 332.17752 / dielec * qq / r - aa / std::pow(r, 6) + bb / std::pow(r, 12);
}

class Taylor : public ::testing::Test {
protected:
    void SetUp() override {
        test_host::reset();
        test_host::run("setf mxdq 0.05; setf mxcut 6;");
    }
};

TEST_F(Taylor, FarPairFieldsAndEnergy) {
    test_host::run("atom 0 0 0 1 a 0.5 2 30 1; atom 10 0 0 2 b -0.4 3 40 1;");
    const double e = pair(10, -0.2, 6, 1200);
    EXPECT_NEAR(energy(), e, 1e-6 * std::fabs(e));
    const orvaATOM* a = a_m_serial(1);
    const orvaATOM* b = a_m_serial(2);
    EXPECT_NEAR(a->tf().VP, e, 1e-6 * std::fabs(e));
    EXPECT_EQ(b->tf().VP, 0.0f);
    EXPECT_EQ(close_count(a), 0);
    // dE/dr > 0: the pair attracts, the first atom is pulled along +x.
    const double g = 332.17752 * 0.2 / 100 + 6 * 6 / std::pow(10, 7) - 12 * 1200 / std::pow(10, 13);
    EXPECT_NEAR(a->tf().dpx, g, 1e-5 * g);
    EXPECT_NEAR(b->tf().dpx, -g, 1e-5 * g);
    // Q = -Hessian of the pair energy in the atom's own position.
    const double eq = 332.17752 * -0.2 / 10;
    const double hxx = 2 * eq / 100 - 42 * 6 / std::pow(10, 8) + 156 * 1200 / std::pow(10, 14);
    const double hyy = -eq / 100 + 6 * 6 / std::pow(10, 8) - 12 * 1200 / std::pow(10, 14);
    EXPECT_NEAR(a->tf().qxx, -hxx, 1e-5 * std::fabs(hxx));
    EXPECT_NEAR(b->tf().qyy, -hyy, 1e-5 * std::fabs(hyy));
    EXPECT_NEAR(a->tf().qxy, 0.0, 1e-9);
    EXPECT_EQ(a->tf().px, 0.0f);
    EXPECT_EQ(b->tf().px, 10.0f);
}

TEST_F(Taylor, NearPairsAndExclusions) {
    test_host::run(
        "atom 0 0 0 1 a 0.5 2 30 1; atom 3 0 0 2 b -0.4 3 40 1; atom 0 4 0 3 c 0.3 0 0 1;"
        "atom 0 0 9 4 d 0.2 0 0 1; tailor exclude 1 3;");
    auto model = [](double dielec) {
        return pair(3, -0.2, 6, 1200, dielec) + pair(9, 0.1, 0, 0, dielec) + pair(5, -0.12, 0, 0, dielec) +
               pair(std::sqrt(90.0), -0.08, 0, 0, dielec) + pair(std::sqrt(97.0), 0.06, 0, 0, dielec);
    };
    const double e = model(1);
    EXPECT_NEAR(energy(), e, 2e-6 * std::fabs(e) + 1e-6);
    const orvaATOM* a = a_m_serial(1);
    ASSERT_EQ(close_count(a), 1);
    EXPECT_EQ(close_entry(a, 0), a_m_serial(2));
    EXPECT_NEAR(a->tf().VP, pair(9, 0.1, 0, 0), 1e-6);  // the pair with 4; 3 is excluded
    EXPECT_EQ(close_count(a_m_serial(2)), 1);           // 2-3 at 5 A
    EXPECT_EQ(close_count(a_m_serial(3)), 0);
    // mxcut -1 means 5 A: 2-3 at exactly 5 stays near; 0 puts every pair far.
    test_host::run("setf mxcut -1; setf dielec 2;");  // a new dielectric rebuilds
    EXPECT_NEAR(energy(), model(2), 2e-6 * std::fabs(e) + 1e-6);
    EXPECT_EQ(close_count(a_m_serial(2)), 1);
    test_host::run("setf mxcut 0; setf dielec 3;");
    EXPECT_NEAR(energy(), model(3), 2e-6 * std::fabs(e) + 1e-6);
    EXPECT_EQ(close_count(a), 0);
}

TEST_F(Taylor, MoveThresholdRules) {
    test_host::run("atom 0 0 0 1 a 0.5 0 0 1; atom 10 0 0 2 b -0.4 0 0 1;");
    energy();
    orvaATOM* a = a_m_serial(1);
    struct row {
        const char* mxdq;
        float move;
        bool rebuilds;
    };
    const row rows[] = {
        {"0.05", 0.04f, false}, {"0.05", 0.06f, true}, {"0", 0.0f, false}, {"0", 1e-4f, true}, {"-1", 0.0f, true},
    };
    for (const row& r : rows) {
        test_host::run(std::string("setf mxdq ") + r.mxdq + ";");
        a->tf().VP = 12345.0f;  // a rebuild writes it anew
        a->x += r.move;
        const float start = a->x;
        energy();
        EXPECT_EQ(a->tf().VP != 12345.0f, r.rebuilds) << r.mxdq << " " << r.move;
        if (r.rebuilds) {
            EXPECT_EQ(a->tf().px, start);
        }
    }
    // Atom 2 alone moves: the expansion of both atoms is rebuilt.
    test_host::run("setf mxdq 0.05;");
    a->tf().VP = 12345.0f;
    a_m_serial(2)->y += 0.06f;
    energy();
    EXPECT_NE(a->tf().VP, 12345.0f);
}

TEST_F(Taylor, FullCloseListSpillsIntoTheFarField) {
    // 300 atoms on a shell of 5.9 A around the first: its list holds the
    // first 250 in list order, the last 50 go to its far field, and only its
    // list fills (the message comes once).
    std::string model = "atom 0 0 0 1 o -0.5 0 0 1;";
    for (int k = 0; k < 300; k++) {
        const double z = 1 - 2 * (k + 0.5) / 300, rho = std::sqrt(1 - z * z), phi = 2.39996 * k;
        model += "atom " + std::to_string(5.9 * rho * std::cos(phi)) + " " +
                 std::to_string(5.9 * rho * std::sin(phi)) + " " + std::to_string(5.9 * z) + " " +
                 std::to_string(k + 2) + " h 0.01 0 0 1;";
    }
    test_host::run(model);
    const double direct = nonbon_oracle::direct_energy(0.0);
    EXPECT_NEAR(energy(), direct, 1e-5 * std::fabs(direct) + 1e-4);
    const orvaATOM* a = a_m_serial(1);
    EXPECT_EQ(close_count(a), NCLOSE);
    EXPECT_EQ(close_entry(a, 0), a_m_serial(2));
    EXPECT_EQ(close_entry(a, NCLOSE - 1), a_m_serial(NCLOSE + 1));
    int messages = 0;
    for (const std::string& e : test_host::errors())
        messages += e == " fv_update_nonbon> too many atoms increase NCLOSE or decrease mxcut";
    EXPECT_EQ(messages, 1);
    double far = 0;  // the 50 spilled pairs
    for (int s = NCLOSE + 2; s <= 301; s++) {
        const orvaATOM* b = a_m_serial(s);
        far += pair(std::sqrt(b->x * b->x + b->y * b->y + b->z * b->z), -0.005, 0, 0);
    }
    EXPECT_NEAR(a->tf().VP, far, 1e-5 * std::fabs(far));

    // A list rewritten by another scheme is read as it stands, and a full
    // list is read no further than its last entry.
    orvaATOM* b = a_m_serial(2);
    std::vector<orvaATOM*> list;
    for (int k = 0; k < NCLOSE; k++) list.push_back(a_m_serial(k + 52));
    nonbon_oracle::set_close_of(b, list);
    b->tf().VP = 0.0f;
    b->tf().dpx = b->tf().dpy = b->tf().dpz = 0.0f;
    b->tf().qxx = b->tf().qxy = b->tf().qxz = b->tf().qyy = b->tf().qyz = b->tf().qzz = 0.0f;
    float mine = 0.0f;
    a_m_serial(1)->tf().VP = 0.0f;  // keep only b's own share in a zone-free check
    double expect = 0;
    for (int s = 52; s < 52 + NCLOSE; s++) {
        const orvaATOM* c = a_m_serial(s);
        const double dx = c->x - b->x, dy = c->y - b->y, dz = c->z - b->z;
        expect += pair(std::sqrt(dx * dx + dy * dy + dz * dz), 1e-4, 0, 0);
    }
    // b's share alone: the energy with b's fields minus the energy without them.
    const float total = energy();
    nonbon_oracle::set_close_of(b, {});
    mine = energy();
    EXPECT_NEAR(total - mine, expect, 1e-3 * std::fabs(expect) + 1e-3);
}

TEST_F(Taylor, ExpansionTracksTheDirectSum) {
    // Each atom's far field is expanded in its own displacement, its far
    // partners resting: with one atom moved a little after a rebuild, the
    // second-order expansion must be far closer to the direct sum than the
    // first-order one, for the energy change and for that atom's force.
    // (The third-order remainder is about a fifth of the second-order term
    // per 0.1 A here: the closest pairs are 2 A apart.)
    // mxcut 0 puts every pair in the far field.
    nonbon_oracle::random_model(250, 20.0, 2.0, 31);
    test_host::run("setf mxdq 0.2; setf mxcut 0;");
    const float v_start = energy();
    const double start = nonbon_oracle::direct_energy(0.0);
    const std::vector<vec3> f_start = nonbon_oracle::direct_forces(0.0);
    for (int s : {1, 50, 121, 250}) {
        orvaATOM* a = a_m_serial(s);
        const double e[3] = {0.012, -0.01, 0.008};
        a->x += static_cast<float>(e[0]);
        a->y += static_cast<float>(e[1]);
        a->z += static_cast<float>(e[2]);
        const double change = nonbon_oracle::direct_energy(0.0) - start;
        const float v_moved = energy();
        EXPECT_NE(a->tf().px, a->x);  // not rebuilt
        const double first = -(a->tf().dpx * e[0] + a->tf().dpy * e[1] + a->tf().dpz * e[2]);
        const double second = first - 0.5 * (a->tf().qxx * e[0] * e[0] + a->tf().qyy * e[1] * e[1] +
                                             a->tf().qzz * e[2] * e[2] +
                                             2 * (a->tf().qxy * e[0] * e[1] + a->tf().qxz * e[0] * e[2] +
                                                  a->tf().qyz * e[1] * e[2]));
        EXPECT_LT(std::fabs(second - change), 0.05 * std::fabs(first - change)) << s;
        EXPECT_NEAR(v_moved - v_start, second, 1e-4 * std::fabs(start)) << s;

        const vec3 f = forces()[s - 1];
        const vec3 o = nonbon_oracle::direct_forces(0.0)[s - 1];
        const vec3 o0 = f_start[s - 1];
        const double err = std::hypot(f.x - o.x, f.y - o.y, f.z - o.z);
        const double moved = std::hypot(o0.x - o.x, o0.y - o.y, o0.z - o.z);
        EXPECT_LT(err, 0.05 * moved) << s;
        a->x -= static_cast<float>(e[0]);
        a->y -= static_cast<float>(e[1]);
        a->z -= static_cast<float>(e[2]);
    }
}

TEST_F(Taylor, ForcesAreMinusTheEnergyGradient) {
    // Without a rebuild the expanded energy and its force belong together;
    // per component, and along a direction.
    nonbon_oracle::random_model(40, 10.0, 1.8, 41);
    energy();
    test_host::run("setf mxdq 100;");
    nonbon_oracle::random_directions(0.05, 42);
    const std::vector<vec3> f = forces(0.5);
    const double h = 1e-2;
    double slope = 0;
    int k = 0;
    for (orvaATOM* a : nonbon_oracle::atoms()) slope -= f[k].x * a->dx + f[k].y * a->dy + f[k].z * a->dz, k++;
    const double fd = (double(energy(0.5 + h)) - double(energy(0.5 - h))) / (2 * h);
    EXPECT_NEAR(fd, slope, 2e-3 * std::fabs(slope) + 1e-3);
    for (int s : {1, 2, 17, 40}) {
        orvaATOM* a = a_m_serial(s);
        const double hc = 2e-3;
        const float keep = a->y;
        a->y = keep + static_cast<float>(hc);
        const double up = energy(0.5);
        a->y = keep - static_cast<float>(hc);
        const double down = energy(0.5);
        a->y = keep;
        EXPECT_NEAR(f[s - 1].y, -(up - down) / (2 * hc), 3e-3 * std::fabs(f[s - 1].y) + 3e-3) << s;
    }
}

TEST_F(Taylor, LambdaEqualsMovedCoordinates) {
    nonbon_oracle::random_model(100, 14.0, 1.6, 51);
    nonbon_oracle::random_directions(0.5, 52);
    test_host::run("setf mxdq -1;");  // every call rebuilds
    const float at_lambda = energy(0.3);
    const std::vector<vec3> f_lambda = forces(0.3);
    for (orvaATOM* a : nonbon_oracle::atoms()) {
        a->x += 0.3f * a->dx;
        a->y += 0.3f * a->dy;
        a->z += 0.3f * a->dz;
    }
    const float moved = energy(0.0);
    EXPECT_NEAR(moved, at_lambda, 1e-5 * std::fabs(moved));
    const std::vector<vec3> f_moved = forces(0.0);
    for (size_t k = 0; k < f_moved.size(); k++)
        EXPECT_NEAR(f_moved[k].x, f_lambda[k].x, 1e-3 * (1 + std::fabs(f_moved[k].x)));
}

TEST_F(Taylor, InactiveAtomsLoseTheirForces) {
    test_host::run("atom 0 0 0 1 a 0.5 0 0 1; atom 3 0 0 2 b -0.4 0 0 1; atom 12 0 0 3 c 0.4 0 0 1; inactive 2;");
    a_f_zero();
    a_m_serial(2)->fy = 7.0f;  // an earlier term's force on an inactive atom
    a_m_serial(1)->fy = 7.0f;
    f_nonbon(0.0);
    EXPECT_EQ(a_m_serial(2)->fx, 0.0f);
    EXPECT_EQ(a_m_serial(2)->fy, 0.0f);
    EXPECT_EQ(a_m_serial(1)->fy, 7.0f);
    EXPECT_GT(a_m_serial(1)->fx, 0.0f);  // pulled towards atom 2 ...
    const float e = energy();
    const double expect = pair(3, -0.2, 0, 0) + pair(12, 0.2, 0, 0) + pair(9, -0.16, 0, 0);
    EXPECT_NEAR(e, expect, 1e-5 * std::fabs(expect));  // ... and all pairs count
}

TEST_F(Taylor, CoincidentAtomsGiveFiniteResults) {
    test_host::run("atom 1 1 1 1 a 0.5 2 30 1; atom 1 1 1 2 b -0.4 3 40 1; atom 1 1 1 3 c 0.4 3 40 1;");
    for (const char* mxcut : {"6", "0"}) {
        test_host::run(std::string("setf mxcut ") + mxcut + "; setf mxdq -1;");
        EXPECT_TRUE(std::isfinite(energy())) << mxcut;
        for (const vec3& v : forces()) EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y)) << mxcut;
    }
}

TEST_F(Taylor, CallsServeOneMessagePerAtom) {
    test_host::run("atom 0 0 0 1 a 0.5 0 0 1; atom 3 0 0 2 b -0.4 0 0 1; atom 12 0 0 3 c 0.4 0 0 1;");
    int before = test_host::nice_calls();
    energy();  // update with rebuild: 1 + 3 per atom; then 1 per atom
    EXPECT_EQ(test_host::nice_calls() - before, 1 + 3 * 3 + 3);
    before = test_host::nice_calls();
    forces();
    EXPECT_EQ(test_host::nice_calls() - before, 1 + 3);
}

TEST_F(Taylor, NoAtomsAddNothing) {
    EXPECT_EQ(energy(), 0.0f);
    EXPECT_EQ(fv_update_nonbon(0.0), 1);
    EXPECT_EQ(f_nonbon(0.0), 1);
}

TEST_F(Taylor, ZoneEnergy) {
    test_host::run(
        "atom 0 0 0 1 a 0.5 2 30 1; atom 3 0 0 2 b -0.4 3 40 1; atom 0 0.5 0 3 c 0.3 0 0 1;"
        "atom 0 9 0 4 d 0.2 1 1 1; tailor exclude 1 3;");
    orvaATOM* list[3] = {a_m_serial(1), nullptr, a_m_serial(2)};
    float V = 1.0f;
    EXPECT_EQ(zone_nonbon(&V, 0.0, list, 3), 1);
    // 1: with 2 and 4 (3 excluded); 2: with 1, 3 (0.5 A off 1's line) and 4.
    const double e1 = pair(3, -0.2, 6, 1200) + pair(9, 0.1, 2, 30);
    const double e2 = pair(3, -0.2, 6, 1200) + pair(std::sqrt(9.25), -0.12, 0, 0) +
                      pair(std::sqrt(90.0), -0.08, 3, 40);
    EXPECT_NEAR(V, 1.0 + e1 + e2, 2e-6 * std::fabs(e1 + e2));
    // A box cutoff of 5 drops the pairs with the last atom; 0.4 A floors at 1.
    test_host::run("setf cutoff 5; atom 0.4 0 0 5 e 1 0 0 1;");
    V = 0.0f;
    orvaATOM* one[1] = {a_m_serial(1)};
    zone_nonbon(&V, 0.0, one, 1);
    const double e = pair(3, -0.2, 6, 1200) + pair(1, 0.5, 0, 0);
    EXPECT_NEAR(V, e, 2e-6 * std::fabs(e));
    V = 2.0f;
    EXPECT_EQ(zone_nonbon(&V, 0.0, one, 0), 1);
    EXPECT_EQ(V, 2.0f);
}

}  // namespace

TEST_F(Taylor, RebuildFieldsLieWithinTheBoundsOfTheDoublePairSums) {
    // The fields of a rebuild against the sums over the far pairs in double:
    // each atom's energy VP (of its pairs as the first atom), its force dp
    // and its matrix Q. mxcut 3 leaves some near pairs, which the fields
    // skip; a direction and lambda move the expansion point, which is the
    // trial position as the routines form it.
    nonbon_oracle::random_model(60, 14.0, 1.5, 77);
    nonbon_oracle::random_directions(0.3, 5);
    test_host::run("setf mxcut 3; setf dielec 2;");
    const double lambda = 0.7;
    ASSERT_EQ(fv_update_nonbon(lambda), 1);
    const taylor_oracle::sums o = taylor_oracle::direct(taylor_oracle::kind::plain, lambda);
    const std::vector<orvaATOM*> at = nonbon_oracle::atoms();
    const float l = static_cast<float>(lambda);
    double vp2 = 0, dp2 = 0, q2 = 0;
    for (std::size_t i = 0; i < at.size(); i++) {
        vp2 += o.far[i].vp * o.far[i].vp;
        for (int a = 0; a < 3; a++) {
            dp2 += o.far[i].dp[a] * o.far[i].dp[a];
            for (int b = 0; b < 3; b++) q2 += o.far[i].q[a][b] * o.far[i].q[a][b];
        }
    }
    const double m = static_cast<double>(at.size());
    const double vp_rms = std::sqrt(vp2 / m), dp_rms = std::sqrt(dp2 / 3 / m), q_rms = std::sqrt(q2 / 9 / m);
    int near_pairs = 0;
    for (std::size_t i = 0; i < at.size(); i++) {
        const orvaATOM* a = at[i];
        near_pairs += close_count(a);
        const taylor_oracle::field f = taylor_oracle::field_of(a);
        EXPECT_NEAR(f.vp, o.far[i].vp, 1e-6 * vp_rms) << i;
        for (int c = 0; c < 3; c++) {
            EXPECT_NEAR(f.dp[c], o.far[i].dp[c], 1e-5 * dp_rms) << i << " dp " << c;
            for (int d = 0; d < 3; d++)
                EXPECT_NEAR(f.q[c][d], o.far[i].q[c][d], 1e-5 * q_rms) << i << " q " << c << d;
        }
        EXPECT_EQ(a->tf().px, a->x + l * a->dx) << i;
        EXPECT_EQ(a->tf().py, a->y + l * a->dy) << i;
        EXPECT_EQ(a->tf().pz, a->z + l * a->dz) << i;
    }
    ASSERT_GT(near_pairs, 0);
}

TEST_F(Taylor, ExpansionLeftByAnotherSchemeIsReadAsItStands) {
    // Two Taylor schemes share the atoms' fields. After a rebuild here with
    // mxcut 3, the Debye scheme rebuilds with mxcut 5 at the same positions;
    // the next call here finds no movement and must read the fields and close
    // lists the Debye scheme left, not its own earlier lists.
    nonbon_oracle::random_model(80, 16.0, 1.5, 19);
    test_host::run("setf mxcut 3; setf rdebye 3;");
    energy();
    test_host::run("setf mxcut 5;");
    float Vd = 0.0f;
    ASSERT_EQ(v_debye(&Vd, 0.0), 1);
    const std::vector<orvaATOM*> at = nonbon_oracle::atoms();
    double expect = 0.0, scale = 0.0;
    std::vector<vec3> fexp(at.size(), vec3{0, 0, 0});
    auto index_of = [&](const orvaATOM* b) {
        for (std::size_t k = 0; k < at.size(); k++)
            if (at[k] == b) return k;
        return at.size();
    };
    int wide = 0;
    for (std::size_t i = 0; i < at.size(); i++) {
        const orvaATOM* a = at[i];
        expect += a->tf().VP;
        scale += std::fabs(a->tf().VP);
        fexp[i].x += a->tf().dpx;
        fexp[i].y += a->tf().dpy;
        fexp[i].z += a->tf().dpz;
        for (const orvaATOM* b : nonbon_oracle::close_at(at, i)) {
            const double vx = b->x - a->x, vy = b->y - a->y, vz = b->z - a->z;
            const double r = std::max(1.0, std::sqrt(vx * vx + vy * vy + vz * vz));
            if (r > 3.0) wide++;
            double eq, e6, e12;
            nonbon_oracle::parts(a, b, r, eq, e6, e12);
            expect += eq - e6 + e12;
            scale += std::fabs(eq) + e6 + e12;
            const double g = (-eq + 6 * e6 - 12 * e12) / r;
            const std::size_t j = index_of(b);
            fexp[i].x += g * vx / r;
            fexp[i].y += g * vy / r;
            fexp[i].z += g * vz / r;
            fexp[j].x -= g * vx / r;
            fexp[j].y -= g * vy / r;
            fexp[j].z -= g * vz / r;
        }
    }
    ASSERT_GT(wide, 0);  // the lists now hold pairs beyond 3 A
    EXPECT_NEAR(energy(), expect, 1e-5 * scale);
    const std::vector<vec3> f = forces();
    for (std::size_t i = 0; i < at.size(); i++) {
        const double m = 1e-4 * (1.0 + std::hypot(fexp[i].x, fexp[i].y, fexp[i].z));
        EXPECT_NEAR(f[i].x, fexp[i].x, m) << i;
        EXPECT_NEAR(f[i].y, fexp[i].y, m) << i;
        EXPECT_NEAR(f[i].z, fexp[i].z, m) << i;
    }
}
