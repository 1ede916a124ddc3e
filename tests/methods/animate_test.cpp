// Velocities and integrators: the physics they must show (energy
// conservation and its order in the time step, the oscillation period of a
// harmonic diatomic, temperatures) and their rules (massless atoms, inactive
// atoms, refused inputs).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "interpreter/eval.h"
#include "core/variable.h"
#include "methods/animate.h"
#include "terms/bonds.h"
#include "tests/support/test_host.h"

namespace {

constexpr double R = 1.987;

double kinetic_kcal() {
    double ke = 0;
    for (int i = 0; i < a_number(); i++) {
        const orvaATOM* a = a_next(i);
        ke += a->mass * (a->vx * a->vx + a->vy * a->vy + a->vz * a->vz);
    }
    return ke * 0.5 / 4.184 / 1000.0 / 1000.0;
}

double temperature() {
    double ke = 0;
    for (int i = 0; i < a_number(); i++) {
        const orvaATOM* a = a_next(i);
        ke += a->mass * (a->vx * a->vx + a->vy * a->vy + a->vz * a->vz);
    }
    return ke / (3.0 * a_number() * R * 4.184 * 1000.0);
}

double potential() {
    float v = 0.0f;
    for (int k = 0; k < active_terms().nused; k++) active_terms().potentials[k](&v, 0.0);
    return v;
}

class Dynamics : public ::testing::Test {
protected:
    void SetUp() override {
        test_host::reset();
        test_host::run("echo off; use none bond;");
    }
    // A stretched diatomic (masses 12 and 16) with k = 300, r0 = 1.2.
    void diatomic(const char* stretch = "1.45") {
        test_host::run(std::string("atom 0 0 0 1 d.a 0 0 0 12; atom ") + stretch +
                       " 0 0 2 d.b 0 0 0 16; bond 1 2 1.2 300;");
    }
    // A bent, stretched triatomic held by three bonds.
    void triatomic() {
        test_host::run(
            "atom 0 0 0 1 t.a 0 0 0 12; atom 1.3 0.1 0 2 t.b 0 0 0 14; atom 0.4 1.1 0.2 3 t.c 0 0 0 16;"
            "bond 1 2 1.1 250; bond 2 3 1.2 300; bond 1 3 1.3 200;"
            "velocity 1 300 -200 100; velocity 3 -100 50 400;");
    }
    // Largest deviation of the total energy from its start over a run.
    double energy_error(int (*integrator)(force_routine*, int, int, double), double dt, int steps) {
        const double e0 = kinetic_kcal() + potential();
        double worst = 0;
        for (int s = 0; s < steps; s++) {
            integrator(active_terms().forces, active_terms().nused, 1, dt);
            worst = std::max(worst, std::fabs(kinetic_kcal() + potential() - e0));
        }
        return worst;
    }
};

// The energy error of pac falls as dt^2 and that of verlet only as dt: the
// measured ratios for a halved time step tell the orders apart.
TEST_F(Dynamics, EnergyConservationAndItsOrderInTheTimeStep) {
    const double t_total = 0.002;  // 200 fs, several periods of every bond
    double err[2][2];
    int (*methods[2])(force_routine*, int, int, double) = {verlet, pac};
    for (int m = 0; m < 2; m++) {
        for (int h = 0; h < 2; h++) {
            test_host::reset();
            test_host::run("echo off; use none bond;");
            triatomic();
            const double dt = 0.000002 / (1 << h);  // 0.2 fs, then 0.1 fs
            err[m][h] = energy_error(methods[m], dt, static_cast<int>(t_total / dt + 0.5));
        }
    }
    const double e_total = kinetic_kcal() + potential();
    // Bounded drift: well below the energy in the oscillation.
    EXPECT_LT(err[1][0], 0.01 * e_total);
    EXPECT_LT(err[0][0], 0.05 * e_total);
    RecordProperty("verlet_errors", std::to_string(err[0][0]) + " " + std::to_string(err[0][1]));
    RecordProperty("pac_errors", std::to_string(err[1][0]) + " " + std::to_string(err[1][1]));
    const double verlet_ratio = err[0][0] / err[0][1];
    const double pac_ratio = err[1][0] / err[1][1];
    EXPECT_GT(verlet_ratio, 1.6) << err[0][0] << " " << err[0][1];
    EXPECT_LT(verlet_ratio, 2.6) << err[0][0] << " " << err[0][1];
    EXPECT_GT(pac_ratio, 3.2) << err[1][0] << " " << err[1][1];
    EXPECT_LT(pac_ratio, 5.0) << err[1][0] << " " << err[1][1];
}

// E = k (r - r0)^2 is a spring of constant 2k; the period is
// 2 pi sqrt(mu / (2k * 4184000)) in units of 1e-10 s.
TEST_F(Dynamics, HarmonicDiatomicOscillatesWithItsPeriod) {
    diatomic();
    const double mu = 12.0 * 16.0 / 28.0;
    const double period = 2 * M_PI * std::sqrt(mu / (2 * 300.0 * 4184000.0));
    const double dt = 0.0000002;  // 0.02 fs
    std::vector<double> crossings;
    double prev = a_m_serial(2)->x - a_m_serial(1)->x - 1.2;
    for (int s = 1; s <= 20000 && crossings.size() < 5; s++) {
        pac(active_terms().forces, active_terms().nused, 1, dt);
        const double now = a_m_serial(2)->x - a_m_serial(1)->x - 1.2;
        if (prev > 0 && now <= 0) crossings.push_back((s - now / (now - prev)) * dt);
        prev = now;
    }
    ASSERT_EQ(crossings.size(), 5u);
    const double measured = (crossings[4] - crossings[0]) / 4;
    EXPECT_NEAR(measured / period, 1.0, 0.005);
    // The centre of mass stays at rest.
    const orvaATOM* a = a_m_serial(1);
    const orvaATOM* b = a_m_serial(2);
    EXPECT_NEAR(12 * a->vx + 16 * b->vx, 0.0, 1e-2 * 16 * std::fabs(b->vx) + 1e-3);
}

TEST_F(Dynamics, MaxwellAndRescaleTemperatures) {
    std::string atoms;
    for (int i = 1; i <= 3000; i++)
        atoms += "atom 0 0 0 " + std::to_string(i) + " w.o 0 0 0 " + (i % 3 ? "1.008" : "15.999") + ";";
    test_host::run("seti seed 4321;" + atoms);
    test_host::run("v_maxwell 300 0 0 0;");
    EXPECT_NEAR(temperature(), 300.0, 15.0);
    const double t_before = temperature();
    const float first_vx = a_m_serial(1)->vx;
    test_host::run("v_rescale 250;");
    EXPECT_NEAR(temperature(), 250.0, 0.05);
    // One factor for every atom.
    EXPECT_NEAR(a_m_serial(1)->vx / first_vx, std::sqrt(250.0 / t_before), 1e-4);
}

TEST_F(Dynamics, MaxwellIgnoresInactiveAtomsButKeepsTheirRandomNumbers) {
    const char* model =
        "seti seed 77; atom 0 0 0 1 a 0 0 0 12; atom 0 0 0 2 b 0 0 0 12; atom 0 0 0 3 c 0 0 0 12;";
    test_host::run(model);
    test_host::run("v_maxwell 300 0 0 0;");
    const float v3 = a_m_serial(3)->vy;
    test_host::reset();
    test_host::run(model);
    test_host::run("inactive 2; v_maxwell 300 5 0 0;");
    EXPECT_EQ(a_m_serial(2)->vx, 0.0f);
    EXPECT_EQ(a_m_serial(3)->vy, v3);
    test_host::run("v_maxwell 0 0 0 0; v_rescale 300;");
    ASSERT_EQ(test_host::errors().size(), 1u);
    EXPECT_EQ(test_host::errors()[0], " Cannot rescale a zero velocity field -use v_maxwell");
    EXPECT_EQ(a_m_serial(1)->vx, 0.0f);
}

TEST_F(Dynamics, ConstantTemperatureHoldsTheTemperature) {
    triatomic();
    test_host::run("tpac 3000 0.000002 300;");
    // tpac scales the start velocity of every step to T; the end velocity
    // differs by one kick. Average over a stretch of steps.
    double sum = 0;
    for (int s = 0; s < 500; s++) {
        tpac(active_terms().forces, active_terms().nused, 1, 0.000002, 300.0);
        sum += temperature();
    }
    EXPECT_NEAR(sum / 500, 300.0, 30.0);
}

TEST_F(Dynamics, ConstantEnergyReachesItsTarget) {
    triatomic();
    const double H = potential() + 5.0;
    for (int s = 0; s < 200; s++)
        hpac(active_terms().forces, active_terms().potentials, active_terms().nused, 1, 0.000002, H);
    EXPECT_NEAR(kinetic_kcal() + potential(), H, 0.05 * 5.0);
    EXPECT_TRUE(test_host::errors().empty());
}

TEST_F(Dynamics, PotentialAboveTheTargetRestartsFromRest) {
    diatomic();
    test_host::run("velocity 2 100 0 0; hpac 3 0.00001 0.0;");
    EXPECT_EQ(test_host::errors(),
              std::vector<std::string>(3, "Warning in Hpac, Potential energy higher than target\n"));
}

TEST_F(Dynamics, RefusedInputsChangeNothing) {
    diatomic();
    test_host::run("velocity 2 100 0 0;");
    const float x = a_m_serial(2)->x, vx = a_m_serial(2)->vx;
    test_host::run("tpac 10 0.00001 0; tpac 10 0.00001 -5; tpac 10 0.00001; v_maxwell -1 0 0 0; v_rescale -1;");
    EXPECT_EQ(test_host::errors().size(), 5u);
    EXPECT_EQ(a_m_serial(2)->x, x);
    EXPECT_EQ(a_m_serial(2)->vx, vx);
    test_host::run("velocity 2 0 0 0; hpac 10 0.00001 1000;");  // from rest below H
    EXPECT_EQ(test_host::errors().size(), 6u);
    EXPECT_EQ(a_m_serial(2)->x, x);
    EXPECT_TRUE(std::isfinite(a_m_serial(2)->vx));
    test_host::run("verlet 0 0.00001; pac -3 0.00001;");
    EXPECT_EQ(a_m_serial(2)->x, x);
}

TEST_F(Dynamics, EmptyTermTableCoasts) {
    diatomic();
    test_host::run("use none; velocity 1 100 -50 20;");
    for (const char* s : {"pac 4 0.00001;", "verlet 4 0.00001;", "pacpac 4 0.00001;"}) {
        const float x = a_m_serial(1)->x, vx = a_m_serial(1)->vx;
        test_host::run(s);
        EXPECT_FLOAT_EQ(a_m_serial(1)->x, x + 4 * 0.00001f * vx) << s;
        EXPECT_FLOAT_EQ(a_m_serial(1)->vx, vx) << s;
        EXPECT_FLOAT_EQ(a_m_serial(2)->x, 1.45f) << s;
    }
    // tpac's first step moves by dt * v (time step and velocity scale
    // together) and leaves the velocities at the temperature asked for.
    const float x = a_m_serial(1)->x, vx = a_m_serial(1)->vx;
    test_host::run("tpac 1 0.00001 300;");
    EXPECT_FLOAT_EQ(a_m_serial(1)->x, x + 0.00001f * vx);
    EXPECT_NEAR(temperature(), 300.0, 1e-3);
}

TEST_F(Dynamics, MasslessAtomsFollowTheirFirstBondPartner) {
    test_host::run(
        "atom 0 0 0 1 h.h 0 0 0 0; atom 1 0 0 2 c.c 0 0 0 12; atom 2 0 0 3 o.o 0 0 0 16;"
        "bond 2 3 1.2 300; bond 1 3 1.0 300; bond 1 2 1.1 300; velocity 3 50 0 0;");
    for (const char* s : {"verlet 5 0.00001;", "pac 5 0.00001;", "pacpac 5 0.00001;"}) {
        test_host::run(s);
        EXPECT_EQ(a_m_serial(1)->vx, a_m_serial(3)->vx) << s;  // the earliest bond holding atom 1
    }
    test_host::run("v_maxwell 300 0 0 0;");
    EXPECT_EQ(a_m_serial(1)->vy, a_m_serial(3)->vy);
}

TEST_F(Dynamics, InactiveAtomsDoNotMove) {
    triatomic();
    test_host::run("velocity 2 0 0 0; inactive 2;");
    const float x = a_m_serial(2)->x, y = a_m_serial(2)->y;
    for (const char* s :
         {"verlet 50 0.000005;", "pac 50 0.000005;", "pacpac 50 0.000005;", "tpac 50 0.000005 300;"}) {
        test_host::run(s);
        EXPECT_EQ(a_m_serial(2)->x, x) << s;
        EXPECT_EQ(a_m_serial(2)->y, y) << s;
    }
    EXPECT_NE(a_m_serial(1)->x, 0.0f);
}

// One free atom of mass 12 on a spring along x, E = 500 x^2 (force -1000 x),
// the force taken at the trial position x + lambda*dx as every force routine
// does; the lambdas asked for are kept.
std::vector<double> spring_lambdas;
int spring_force(double lambda) {
    spring_lambdas.push_back(lambda);
    orvaATOM* a = a_m_serial(1);
    a->fx += static_cast<float>(-1000.0 * (a->x + lambda * a->dx));
    return 1;
}

int spring_v(float* V, double lambda) {
    const orvaATOM* a = a_m_serial(1);
    const double x = a->x + lambda * a->dx;
    *V += static_cast<float>(500.0 * x * x);
    return 1;
}

// One step of each integrator against the same step worked by hand: which
// position the forces are taken at, which velocity each kick starts from, and
// what is left in d and g.
TEST_F(Dynamics, OneStepOnASpringByHand) {
    const double x0 = 1.0, v0 = 100.0, dt = 0.00001, m = 12.0, K = 4184000.0;
    const float dtf = static_cast<float>(dt);  // the integrators take the time step as a float
    auto kicked = [&](double from, double at) { return from + -1000.0 * at / m * dt * K; };
    force_routine spring[] = {spring_force};
    auto start = [] {
        test_host::run("use none; atom 1 0 0 1 s.s 0 0 0 12; velocity 1 100 0 0;");
        orvaATOM* a = a_m_serial(1);
        a->dx = a->gx = 7.0f;  // markers: verlet leaves d and g alone
        spring_lambdas.clear();
        return a;
    };

    orvaATOM* a = start();
    verlet(spring, 1, 1, dt);
    const double vv = kicked(v0, x0);  // forces at x itself
    EXPECT_NEAR(a->vx, vv, 1e-3);
    EXPECT_NEAR(a->x, x0 + dt * vv, 1e-6);
    EXPECT_EQ(spring_lambdas, std::vector<double>({0.0}));
    EXPECT_EQ(a->dx, 7.0f);
    EXPECT_EQ(a->gx, 7.0f);

    a = start();
    pac(spring, 1, 1, dt);
    const double vp = kicked(v0, x0 + dt / 2 * v0);  // forces at the half step along v
    EXPECT_NEAR(a->vx, vp, 1e-3);
    EXPECT_NEAR(a->x, x0 + (vp + v0) * 0.5 * dt, 1e-6);
    EXPECT_EQ(spring_lambdas, std::vector<double>({dtf / 2.0f}));
    EXPECT_EQ(a->dx, 100.0f);  // the start velocity
    EXPECT_EQ(a->gx, 7.0f);

    a = start();
    pacpac(spring, 1, 1, dt);
    double v = kicked(v0, x0 + dt / 2 * v0);
    for (int pass = 0; pass < 2; pass++) v = kicked(v0, x0 + dt / 4 * (v + v0));  // from g along v + g
    EXPECT_NEAR(a->vx, v, 1e-3);
    EXPECT_NEAR(a->x, x0 + (v + v0) * 0.5 * dt, 1e-6);
    EXPECT_EQ(spring_lambdas, std::vector<double>({dtf / 2.0f, dtf / 4.0f, dtf / 4.0f}));
    EXPECT_EQ(a->gx, 100.0f);  // the start velocity
    EXPECT_NEAR(a->dx, v + v0, 1e-3);

    // tpac and hpac scale the start velocity by alpha and divide the time step
    // by it: the forces are taken at the same half-step position as pac's.
    energy_routine spring_energy[] = {spring_v};
    const double ke = m * v0 * v0;
    const struct {
        const char* name;
        double alpha;
    } scaled[] = {
        {"tpac", std::sqrt(300.0 / (ke / (3.0 * R * 4.184 * 1000.0)))},
        {"hpac", std::sqrt((501.0 - 500.0 * x0 * x0) / (ke * 0.5 / 4.184 / 1000.0 / 1000.0))},
    };
    for (const auto& c : scaled) {
        a = start();
        if (c.name[0] == 't')
            tpac(spring, 1, 1, dt, 300.0);
        else
            hpac(spring, spring_energy, 1, 1, dt, 501.0);
        const double step = dtf / c.alpha;
        const double vs = c.alpha * v0 + -1000.0 * (x0 + dt / 2 * v0) / m * step * K;
        EXPECT_NEAR(a->vx, vs, 1e-2) << c.name;
        EXPECT_NEAR(a->x, x0 + (vs + c.alpha * v0) * 0.5 * step, 1e-6) << c.name;
        EXPECT_NEAR(a->dx, c.alpha * v0, 1e-3) << c.name;
        ASSERT_EQ(spring_lambdas.size(), 1u) << c.name;
        EXPECT_NEAR(spring_lambdas[0], step / 2, 1e-12) << c.name;
    }
}

}  // namespace
