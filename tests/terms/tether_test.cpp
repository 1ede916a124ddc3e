// Tethers: E = k |p - anchor|^2 by hand, the update of an atom's record in
// place, tethering all atoms, the active rule of the one atom, the force-free
// ball around the anchor, the analysis lines and the statements.
#include <gtest/gtest.h>

#include <string>

#include "core/atoms.h"
#include "terms/tether.h"
#include "tests/support/test_host.h"

namespace {

// Each test starts from a reset host, so serials such as 1 can be reused and tether_first begins
// empty. Atoms and tethers are then set up through statements, and the term functions are called
// directly on the result.
class Tethers : public ::testing::Test {
protected:
    void SetUp() override { test_host::reset(); }
};

// The sum starts at 0, so the value returned is this call's energy alone. A wrong return code is
// recorded as a failure but does not stop the test.
float tether_energy(double lambda = 0.0) {
    float e = 0.0f;
    EXPECT_EQ(v_tether(&e, lambda), 1);
    return e;
}

int record_count() {
    int n = 0;
    // The last record's next points to itself, so a plain walk to null would never end; the self
    // link is turned into null here. An empty list counts 0.
    for (TETHER* t = tether_first; t; t = t->next == t ? nullptr : t->next) n++;
    return n;
}

TEST_F(Tethers, HandComputedEnergyAndForce) {
    // |e|^2 = 9 + 16 = 25, so E = 10 * 25 = 250, and the force -2 k e is (0, -60, -80).
    test_host::run("echo off; atom 1 2 2 1 a 0 0 0 1; tether 1 10 1 -1 -2;");  // e = (0, 3, 4)
    EXPECT_FLOAT_EQ(tether_energy(), 250.0f);
    a_f_zero();
    EXPECT_EQ(f_tether(0.0), 1);
    EXPECT_FLOAT_EQ(a_m_serial(1)->fx, 0.0f);
    EXPECT_FLOAT_EQ(a_m_serial(1)->fy, -60.0f);
    EXPECT_FLOAT_EQ(a_m_serial(1)->fz, -80.0f);
    // The energy is taken at position + lambda * d. At lambda 1, e = (0, 1.5, 2) and E = 10 * 6.25
    // = 62.5.
    a_m_serial(1)->dy = -1.5f;  // half way to the anchor at lambda 2
    a_m_serial(1)->dz = -2.0f;
    EXPECT_FLOAT_EQ(tether_energy(1.0), 62.5f);
    EXPECT_FLOAT_EQ(tether_energy(2.0), 0.0f);
    EXPECT_FLOAT_EQ(a_m_serial(1)->y, 2.0f);  // not moved
}

TEST_F(Tethers, NoForceCloseToTheAnchorButTheEnergyCounts) {
    test_host::run("echo off; atom 0.002 0 0 1 a 0 0 0 1; tether 1 1000 0 0 0;");  // |e|^2 = 4e-6
    EXPECT_NEAR(tether_energy(), 4e-3f, 1e-8f);
    a_f_zero();
    f_tether(0.0);
    EXPECT_EQ(a_m_serial(1)->fx, 0.0f);
    // Stating atom 1 again moves it but keeps its tether, so the force is -2 * 1000 * 0.004 = -8.
    test_host::run("atom 0.004 0 0 1 a 0 0 0 1;");  // |e|^2 = 1.6e-5: outside the ball
    a_f_zero();
    f_tether(0.0);
    EXPECT_FLOAT_EQ(a_m_serial(1)->fx, -8.0f);
}

TEST_F(Tethers, SecondTetherOfTheAtomUpdatesTheRecord) {
    // The third tether replaces both the constant and the anchor of atom 7, whose record stays
    // ahead of atom 8's.
    test_host::run(
        "echo off; atom 0 0 0 7 a 0 0 0 1; atom 1 1 1 8 b 0 0 0 1;"
        "tether 7 5 1 2 3; tether 8 1 0 0 0; tether 7 2 0 0 1;");
    EXPECT_EQ(record_count(), 2);
    EXPECT_EQ(test_host::run("dump tether;"),
              "tether 7 2.000000 0.000000 0.000000 1.000000 ;\n"
              "tether 8 1.000000 0.000000 0.000000 0.000000 ;\n");
    // Atom 7 gives 2 * 1 and atom 8 gives 1 * 3.
    EXPECT_FLOAT_EQ(tether_energy(), 2.0f + 3.0f);
}

TEST_F(Tethers, TetherAllPassesOverAtomsOnACoordinatePlane) {
    // Atom 2 has x = 0, so it gets no record though it is counted.
    test_host::run("echo off; atom 1 2 3 1 a 0 0 0 1; atom 0 2 3 2 b 0 0 0 1; atom -1 -2 0.5 3 c 0 0 0 1;");
    EXPECT_EQ(alltether(4.0), 3);  // the number of atoms, not of tethers
    EXPECT_EQ(record_count(), 2);
    EXPECT_EQ(test_host::run("dump tether;"),
              "tether 1 4.000000 1.000000 2.000000 3.000000 ;\n"
              "tether 3 4.000000 -1.000000 -2.000000 0.500000 ;\n");
    // Twice: the records follow the atoms' new positions and the new constant.
    test_host::run("atom 1 2 4 1 a 0 0 0 1; tether all 6;");
    EXPECT_EQ(record_count(), 2);
    EXPECT_EQ(test_host::run("dump tether;"),
              "tether 1 6.000000 1.000000 2.000000 4.000000 ;\n"
              "tether 3 6.000000 -1.000000 -2.000000 0.500000 ;\n");
    EXPECT_TRUE(test_host::errors().empty());
}

TEST_F(Tethers, ActiveRuleOfTheOneAtom) {
    // Both atoms lie 1 from their anchors, so the energies would be 3 and 5; with atom 1 inactive
    // only the 5 remains.
    test_host::run(
        "echo off; atom 1 0 0 1 a 0 0 0 1; atom 0 1 0 2 b 0 0 0 1; tether 1 3 0 0 0; tether 2 5 0 0 0;"
        "inactive 1;");
    EXPECT_FLOAT_EQ(tether_energy(), 5.0f);
    a_f_zero();
    f_tether(0.0);
    EXPECT_EQ(a_m_serial(1)->fx, 0.0f);
    EXPECT_FLOAT_EQ(a_m_serial(2)->fy, -10.0f);
    float v = 0.0f;
    test_host::text().clear();
    a_tether(&v, 0.0, 1, 1, stdout);  // printed and counted whatever the flag
    EXPECT_EQ(test_host::text(), "Tether 1 E 3.000000 error 1.000000\n");
    EXPECT_FLOAT_EQ(v, 3.0f);
}

TEST_F(Tethers, AnalysisRangeAndReports) {
    // The printed error is the distance |e|, not its square: 2 * 3^2 = 18 and 1 * 2^2 = 4.
    test_host::run(
        "echo off; atom 0 0 3 10 a 0 0 0 1; atom 0 2 0 20 b 0 0 0 1; tether 10 2 0 0 0; tether 20 1 0 0 0;");
    const std::string one = "Tether 10 E 18.000000 error 3.000000\n";
    const std::string two = "Tether 20 E 4.000000 error 2.000000\n";
    const struct {
        // Both ends of the range are inclusive. A range without tethers prints nothing, yet the
        // call still returns 1.
        int lo, hi;
        std::string lines;
    } cases[] = {{10, 10, one}, {20, 20, two}, {10, 20, one + two}, {11, 19, ""}};
    for (const auto& c : cases) {
        float v = 0.0f;
        test_host::text().clear();
        EXPECT_EQ(a_tether(&v, 0.0, c.lo, c.hi, stdout), 1);
        EXPECT_EQ(test_host::text(), c.lines) << c.lo << " " << c.hi;
    }
    // With only the tether term in use, the total potential equals the tether energy. The analysis
    // sums just serial 20, while monitor takes both tethers: 18 + 4 = 22. The action is kinetic
    // minus potential energy, 0 - 22.
    EXPECT_EQ(test_host::run("use none tether; analyze 20 20; monitor;"),
              two +
                  " 4.000000 tether restraint energy\n"
                  " 4.000000 total potential energy\n"
                  " 22.000000 tether restraint energy\n"
                  " 22.000000 total potential energy\n"
                  " 0.000000 total kinetic energy\n"
                  " 22.000000 total energy\n"
                  " -22.000000 total action\n");
}

TEST_F(Tethers, FailuresEndTheRun) {
    const struct {
        const char* model;
        const char* statement;
        std::vector<std::string> boxes;
    } cases[] = {
        {"echo off;", "tether all 10;", {" cannot add to tether structure -data structure error"}},
        {"echo off; atom 1 1 1 1 a 0 0 0 1;",
         "tether 99 10 0 0 0;",
         {"undefined atom in tether 99 ", " cannot add to tether structure -data structure error"}},
    };
    for (const auto& c : cases) {
        test_host::reset();
        test_host::run(c.model);
        // Starting from -1 shows that the 1 expected below was set by the run.
        int status = -1;
        test_host::run(c.statement, &status);
        EXPECT_EQ(status, 1) << c.statement;
        EXPECT_EQ(test_host::errors(), c.boxes) << c.statement;
        // A failed statement must leave no record behind.
        EXPECT_EQ(tether_first, nullptr);
    }
}

}  // namespace
