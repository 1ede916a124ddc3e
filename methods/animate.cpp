// Molecular dynamics. Units: positions in A, velocities in A per 1e-10 s,
// time steps in 1e-10 s (0.00001 is 1 fs), forces in kcal/mol/A, masses in
// g/mol. A kick is v += f/m * dt * 4184000 (kcal -> g A^2 / (1e-10 s)^2).
// All arithmetic is single precision, constants applied in the order written.
//
// Atoms of mass 0 or less are never kicked; after every velocity update each
// copies the velocity of its first bond partner (the other atom of the first
// bond record that holds it).
#include "methods/animate.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/atoms.h"
#include "core/random.h"
#include "host/host.h"
#include "host/threads.h"
#include "terms/bonds.h"

namespace {
constexpr float R = 1.987f;  // gas constant, cal/(mol K)
constexpr float KICK = 4184000.0f;

struct follower {
    orvaATOM* atom;
    orvaATOM* partner;
};

// The massless atoms that have a bond partner, in list order. The bond list
// does not change during a statement, so the partners are found once.
std::vector<follower> massless_followers() {
    std::vector<follower> out;
    for (orvaATOM* a : all_atoms()) {
        if (a->mass > 0.0f) continue;
        orvaATOM* bonded[10];
        int inbond = 0;
        get_bond(a, bonded, 10, &inbond);
        if (inbond > 0) out.push_back({a, bonded[0]});
    }
    return out;
}

void copy_partner_velocities(const std::vector<follower>& f) {
    for (const follower& m : f) {
        m.atom->vx = m.partner->vx;
        m.atom->vy = m.partner->vy;
        m.atom->vz = m.partner->vz;
    }
}

// Threads for a loop over `n` atoms that touches each atom alone (the
// results do not depend on it; host/threads.h holds the sizes).
int threads_for_atoms(std::size_t n) { return threads_for(thread_job::atom_loop, static_cast<long>(n)); }

// Every atom as one flat list, so the steps walk an array.
std::vector<orvaATOM*> atom_array() {
    std::vector<orvaATOM*> out;
    for (orvaATOM* a : all_atoms()) out.push_back(a);
    return out;
}

// f = 0 for every atom, then each force routine in turn.
void call_forces(const std::vector<orvaATOM*>& atoms, force_routine* forces, int nused, double lambda) {
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(atoms.size());
#pragma omp parallel for num_threads(threads_for_atoms(atoms.size())) schedule(static)
    for (std::ptrdiff_t k = 0; k < n; k++) {
        orvaATOM* a = atoms[static_cast<std::size_t>(k)];
        a->fx = a->fy = a->fz = a->fw = 0.0f;
    }
    for (int k = 0; k < nused; k++) forces[k](lambda);
}

// Which velocity a kick starts from: v itself (verlet), the step's start
// velocity in d (the pac family) or the one kept in g (pacpac).
enum class kick_base { v, d, g };

// v = base + f/m * dt * KICK for atoms of positive mass.
void kick(const std::vector<orvaATOM*>& atoms, float dt, kick_base from) {
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(atoms.size());
#pragma omp parallel for num_threads(threads_for_atoms(atoms.size())) schedule(static)
    for (std::ptrdiff_t k = 0; k < n; k++) {
        orvaATOM* a = atoms[static_cast<std::size_t>(k)];
        if (a->mass <= 0.0f) continue;
        float bx = a->vx, by = a->vy, bz = a->vz;
        if (from == kick_base::d) bx = a->dx, by = a->dy, bz = a->dz;
        if (from == kick_base::g) bx = a->gx, by = a->gy, bz = a->gz;
        a->vx = bx + a->fx / a->mass * dt * KICK;
        a->vy = by + a->fy / a->mass * dt * KICK;
        a->vz = bz + a->fz / a->mass * dt * KICK;
    }
}

// x = 1 x + dt v, each of the four components in single precision.
void move_by_velocity(const std::vector<orvaATOM*>& atoms, float dt) {
    const float o = 1.0f;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(atoms.size());
#pragma omp parallel for num_threads(threads_for_atoms(atoms.size())) schedule(static)
    for (std::ptrdiff_t k = 0; k < n; k++) {
        orvaATOM* a = atoms[static_cast<std::size_t>(k)];
        a->x = o * a->x + dt * a->vx;
        a->y = o * a->y + dt * a->vy;
        a->z = o * a->z + dt * a->vz;
        a->w = o * a->w + dt * a->vw;
    }
}

void start_velocity_to_d(const std::vector<orvaATOM*>& atoms) {
    for (orvaATOM* a : atoms) {
        a->dx = a->vx;
        a->dy = a->vy;
        a->dz = a->vz;
    }
}

// Steps 3 to 6 of a pac step: forces at the half step along d, the kick from
// d, the massless copies, and the move by the mean of start and end velocity.
void pac_finish(const std::vector<orvaATOM*>& atoms, const std::vector<follower>& fl, force_routine* forces,
                int nused, float dtime) {
    call_forces(atoms, forces, nused, dtime / 2.0f);
    kick(atoms, dtime, kick_base::d);
    copy_partner_velocities(fl);
    for (orvaATOM* a : atoms) {
        a->x += (a->vx + a->dx) * 0.5f * dtime;
        a->y += (a->vy + a->dy) * 0.5f * dtime;
        a->z += (a->vz + a->dz) * 0.5f * dtime;
    }
}
}  // namespace

int v_maxwell(double Td, double ddx, double ddy, double ddz) {
    const float T = static_cast<float>(Td);
    if (!(T >= 0.0f)) {
        aaerror(" v_maxwell needs a temperature of 0 K or more: velocities unchanged ");
        return 1;
    }
    const float dx = static_cast<float>(ddx), dy = static_cast<float>(ddy), dz = static_cast<float>(ddz);
    for (orvaATOM* a : all_atoms()) {
        if (a->mass <= 0.0f) continue;
        // A Gaussian deviate times the root-mean-square speed sqrt(3RT/m).
        const float vmag = randg() * std::sqrt(R * 3.0f * T / a->mass * 4.184f * 1000.0f);
        rand3(&a->vx, &a->vy, &a->vz);
        if (a->active) {
            a->vx = dx + a->vx * vmag;
            a->vy = dy + a->vy * vmag;
            a->vz = dz + a->vz * vmag;
        } else {
            a->vx = a->vy = a->vz = 0.0f;
        }
    }
    copy_partner_velocities(massless_followers());
    return 1;
}

int v_rescale(double Td) {
    const float T = static_cast<float>(Td);
    if (!(T >= 0.0f)) {
        aaerror(" v_rescale needs a temperature of 0 K or more: velocities unchanged ");
        return 0;
    }
    const std::vector<orvaATOM*> atoms = atom_array();
    const float target = static_cast<float>(atoms.size()) * (R * 3.0f * T * 0.5f * 4.184f * 1000.0f);
    float ke = 0.0f;
    for (const orvaATOM* a : atoms)
        if (a->mass > 0.0f) ke += a->mass * (a->vx * a->vx + a->vy * a->vy + a->vz * a->vz);
    ke *= 0.5f;
    if (ke == 0.0f) {
        aaerror(" Cannot rescale a zero velocity field -use v_maxwell");
        return 0;
    }
    const float s = std::sqrt(target / ke);
    for (orvaATOM* a : atoms) {
        a->vx *= s;
        a->vy *= s;
        a->vz *= s;
    }
    return 1;
}

int verlet(force_routine* forces, int nused, int nstep, double dtime_d) {
    const float dtime = static_cast<float>(dtime_d);
    const std::vector<orvaATOM*> atoms = atom_array();
    const std::vector<follower> fl = massless_followers();
    for (int step = 0; step < nstep; step++) {
        BE_NICE();
        call_forces(atoms, forces, nused, 0.0);
        kick(atoms, dtime, kick_base::v);
        copy_partner_velocities(fl);
        move_by_velocity(atoms, dtime);
    }
    return 1;
}

int pac(force_routine* forces, int nused, int nstep, double dtime_d) {
    const float dtime = static_cast<float>(dtime_d);
    const std::vector<orvaATOM*> atoms = atom_array();
    const std::vector<follower> fl = massless_followers();
    for (int step = 0; step < nstep; step++) {
        BE_NICE();
        start_velocity_to_d(atoms);
        pac_finish(atoms, fl, forces, nused, dtime);
    }
    return 1;
}

int tpac(force_routine* forces, int nused, int nstep, double dtime_real_d, double Td) {
    const float T = static_cast<float>(Td);
    if (nstep > 0 && !(T > 0.0f)) {
        // The scale factor sqrt(T/Tke) would be 0 and the time step unbounded.
        aaerror(" tpac needs a temperature above 0 K: nothing done ");
        return 1;
    }
    const float dtime_real = static_cast<float>(dtime_real_d);
    const std::vector<orvaATOM*> atoms = atom_array();
    const std::vector<follower> fl = massless_followers();
    const float n = static_cast<float>(atoms.size());
    for (int step = 0; step < nstep; step++) {
        BE_NICE();
        float ke = 0.0f;
        for (orvaATOM* a : atoms) {
            ke += a->mass * (a->vx * a->vx + a->vy * a->vy + a->vz * a->vz);
            a->dx = a->vx;
            a->dy = a->vy;
            a->dz = a->vz;
        }
        const float tke = ke / (3.0f * n * R * 4.184f * 1000.0f);
        float dtime = dtime_real;
        if (tke > 1e-6f) {
            const float alpha = std::sqrt(T / tke);
            dtime = dtime_real / alpha;
            for (orvaATOM* a : atoms) {
                a->dx *= alpha;
                a->dy *= alpha;
                a->dz *= alpha;
            }
        }
        BE_NICE();
        pac_finish(atoms, fl, forces, nused, dtime);
    }
    return 1;
}

int pacpac(force_routine* forces, int nused, int nstep, double dtime_d) {
    const float dtime = static_cast<float>(dtime_d);
    const std::vector<orvaATOM*> atoms = atom_array();
    const std::vector<follower> fl = massless_followers();
    auto d_is_v_plus_g = [&atoms] {
        for (orvaATOM* a : atoms) {
            a->dx = a->vx + a->gx;
            a->dy = a->vy + a->gy;
            a->dz = a->vz + a->gz;
        }
    };
    for (int step = 0; step < nstep; step++) {
        start_velocity_to_d(atoms);
        call_forces(atoms, forces, nused, dtime / 2.0f);
        for (orvaATOM* a : atoms) {
            a->gx = a->vx;
            a->gy = a->vy;
            a->gz = a->vz;
        }
        kick(atoms, dtime, kick_base::g);
        copy_partner_velocities(fl);
        d_is_v_plus_g();
        for (int pass = 0; pass < 2; pass++) {
            // x + dtime/4 (v + g) is the half step along the mean velocity.
            call_forces(atoms, forces, nused, dtime / 4.0f);
            kick(atoms, dtime, kick_base::g);
            copy_partner_velocities(fl);
            d_is_v_plus_g();
        }
        for (orvaATOM* a : atoms) {
            a->x += (a->vx + a->gx) * 0.5f * dtime;
            a->y += (a->vy + a->gy) * 0.5f * dtime;
            a->z += (a->vz + a->gz) * 0.5f * dtime;
        }
    }
    return 1;
}

int hpac(force_routine* forces, energy_routine* potentials, int nused, int nstep, double dtime_real_d,
         double Hd) {
    const float dtime_real = static_cast<float>(dtime_real_d);
    const float H = static_cast<float>(Hd);
    const std::vector<orvaATOM*> atoms = atom_array();
    const std::vector<follower> fl = massless_followers();
    for (int step = 0; step < nstep; step++) {
        float ke = 0.0f;
        for (orvaATOM* a : atoms) {
            ke += a->mass * (a->vx * a->vx + a->vy * a->vy + a->vz * a->vz);
            a->dx = a->vx;
            a->dy = a->vy;
            a->dz = a->vz;
        }
        const float KE = ke * 0.5f / 4.184f / 1000.0f / 1000.0f;
        float V = 0.0f;
        for (int k = 0; k < nused; k++) potentials[k](&V, 0.0);
        float dtime = dtime_real;
        if (V < H) {
            if (!(KE > 0.0f)) {
                // From rest no scale factor reaches the target energy.
                aaerror(" hpac cannot scale a zero velocity field -use v_maxwell first ");
                return 1;
            }
            const float alpha = std::sqrt((H - V) / KE);
            dtime = dtime_real / alpha;
            for (orvaATOM* a : atoms) {
                a->dx *= alpha;
                a->dy *= alpha;
                a->dz *= alpha;
            }
        } else {
            aaerror("Warning in Hpac, Potential energy higher than target\n");
            a_v_zero();
            a_d_zero();
        }
        pac_finish(atoms, fl, forces, nused, dtime);
    }
    return 1;
}
