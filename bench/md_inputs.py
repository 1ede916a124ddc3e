#!/usr/bin/env python3
"""Starting state of the water droplet for the side-by-side MD timing, for
ORVA and for GROMACS alike.

usage: md_inputs.py MODEL.orq OUTDIR MODE CUTOFF_A SEED [LX LY LZ]

MODEL.orq holds the model as orva_water_gen writes it: atom statements in
molecules of O, H, H, then per molecule two O-H bonds and one H-O-H angle.
The coordinates, charges, van der Waals coefficients, bond and angle
parameters are taken from these statements, so the model is defined in one
place (bench/water_model).

With a box LX LY LZ (A) each molecule is first made whole around its oxygen
in that periodic box. MODE cluster: the droplet in the middle of a vacuum box
large enough that GROMACS (which needs a periodic box for its pair search)
sees no image within its cutoff. MODE pbc: the periodic box LX LY LZ itself.

Velocities: Maxwell-Boltzmann at 300 K from SEED, total momentum removed,
scaled to 300 K exactly over 3N - 3 degrees of freedom.

Writes OUTDIR/model.orq (atom, bond, angle and velocity statements),
OUTDIR/conf.g96 and OUTDIR/topol.top.
"""
import math
import os
import random
import sys

KCAL_TO_KJ = 4.184
BOLTZMANN = 0.0019872041  # kcal/mol/K
TEMPERATURE = 300.0
# (kcal/mol)/(g/mol) in (A/fs)^2
ENERGY_PER_MASS = 4.184e-4


def fail(text):
    sys.stderr.write("md_inputs.py: %s\n" % text)
    sys.exit(1)


def read_model(path):
    atoms, bonds, angles = [], [], []
    text = open(path).read()
    for statement in text.split(";"):
        words = statement.split()
        if not words:
            continue
        if words[0] == "atom":
            x, y, z = (float(v) for v in words[1:4])
            atoms.append({"serial": int(words[4]), "name": words[5], "pos": [x, y, z],
                          "q": float(words[6]), "a": float(words[7]), "b": float(words[8]),
                          "mass": float(words[9])})
        elif words[0] == "bond":
            bonds.append((int(words[1]), int(words[2]), float(words[3]), float(words[4])))
        elif words[0] == "angle":
            angles.append((int(words[1]), int(words[2]), int(words[3]), float(words[4]), float(words[5])))
    return atoms, bonds, angles


def check_water(atoms, bonds, angles):
    """Every molecule is O, H, H with the bonds O-H1, O-H2 and the angle
    H1-O-H2, all with the same parameters: one molecule type for GROMACS."""
    if not atoms or len(atoms) % 3:
        fail("the model is not made of three-site molecules")
    n = len(atoms) // 3
    if len(bonds) != 2 * n or len(angles) != n:
        fail("expected two bonds and one angle per molecule")
    for k in range(n):
        o, h1, h2 = atoms[3 * k:3 * k + 3]
        if not (o["name"].endswith(".o") and h1["name"].endswith(".h") and h2["name"].endswith(".h")):
            fail("molecule %d is not O, H, H" % (k + 1))
        want_bonds = {(o["serial"], h1["serial"]), (o["serial"], h2["serial"])}
        if {(b[0], b[1]) for b in bonds[2 * k:2 * k + 2]} != want_bonds:
            fail("the bonds of molecule %d are not O-H, O-H" % (k + 1))
        a = angles[k]
        if (a[0], a[1], a[2]) != (h1["serial"], o["serial"], h2["serial"]):
            fail("the angle of molecule %d is not H-O-H" % (k + 1))
    if len({b[2:] for b in bonds}) != 1 or len({a[3:] for a in angles}) != 1:
        fail("the molecules do not share their bond and angle parameters")


def made_whole(atoms, box):
    """Each oxygen into [0, L), its hydrogens at their nearest image of it."""
    for k in range(0, len(atoms), 3):
        o = atoms[k]["pos"]
        o[:] = [o[c] - box[c] * math.floor(o[c] / box[c]) for c in range(3)]
        for h in (atoms[k + 1]["pos"], atoms[k + 2]["pos"]):
            for c in range(3):
                h[c] = o[c] + (h[c] - o[c]) - box[c] * round((h[c] - o[c]) / box[c])


def centred_in_vacuum(atoms, cutoff):
    """A box with at least 2 nm of vacuum plus the cutoff between the
    droplet and its images; the droplet moved to its middle."""
    lo = [min(a["pos"][c] for a in atoms) for c in range(3)]
    hi = [max(a["pos"][c] for a in atoms) for c in range(3)]
    box = [max(hi[c] - lo[c] + cutoff + 20.0, 2.0 * (cutoff + 20.0)) for c in range(3)]
    for a in atoms:
        for c in range(3):
            a["pos"][c] += box[c] / 2 - (lo[c] + hi[c]) / 2
    return box


def velocities(atoms, seed):
    """A/fs: Gaussian components of variance kT/m, no total momentum, then
    scaled to the temperature over 3N - 3 degrees of freedom."""
    rng = random.Random(seed)
    vel = []
    for a in atoms:
        s = math.sqrt(BOLTZMANN * TEMPERATURE / a["mass"] * ENERGY_PER_MASS)
        vel.append([rng.gauss(0.0, s) for _ in range(3)])
    total = sum(a["mass"] for a in atoms)
    drift = [sum(a["mass"] * v[c] for a, v in zip(atoms, vel)) / total for c in range(3)]
    vel = [[v[c] - drift[c] for c in range(3)] for v in vel]
    kinetic = 0.5 * sum(a["mass"] * (v[0] ** 2 + v[1] ** 2 + v[2] ** 2) for a, v in zip(atoms, vel)) / ENERGY_PER_MASS
    now = 2.0 * kinetic / ((3 * len(atoms) - 3) * BOLTZMANN)
    scale = math.sqrt(TEMPERATURE / now)
    return [[c * scale for c in v] for v in vel]


def write_orva(path, atoms, bonds, angles, vel):
    with open(path, "w") as f:
        for a in atoms:
            f.write("atom %.6f %.6f %.6f %d %s %.4f %.6f %.6f %.4f;\n" % (
                a["pos"][0], a["pos"][1], a["pos"][2], a["serial"], a["name"], a["q"], a["a"], a["b"], a["mass"]))
        for b in bonds:
            f.write("bond %d %d %.4f %.4f;\n" % b)
        for g in angles:
            f.write("angle %d %d %d %.4f %.4f;\n" % g)
        for a, v in zip(atoms, vel):  # A/fs -> A per 1e-10 s
            f.write("velocity %d %.4f %.4f %.4f;\n" % (a["serial"], v[0] * 1e5, v[1] * 1e5, v[2] * 1e5))


def write_gromacs(outdir, atoms, bonds, angles, vel, box, mode):
    names = ("OW", "HW1", "HW2")
    with open(os.path.join(outdir, "conf.g96"), "w") as f:
        f.write("TITLE\nwater droplet, %d molecules, %s\nEND\n" % (len(atoms) // 3, mode))
        for block, values, scale in (("POSITION", [a["pos"] for a in atoms], 0.1), ("VELOCITY", vel, 100.0)):
            f.write(block + "\n")
            for i, p in enumerate(values):  # A -> nm, A/fs -> nm/ps
                f.write("%5d %-5s %-5s%7d%15.9f%15.9f%15.9f\n" % (
                    (i // 3 + 1) % 100000, "WAT", names[i % 3], (i + 1) % 10000000,
                    p[0] * scale, p[1] * scale, p[2] * scale))
            f.write("END\n")
        f.write("BOX\n%15.9f%15.9f%15.9f\nEND\n" % (box[0] / 10, box[1] / 10, box[2] / 10))
    o, h = atoms[0], atoms[1]
    # The engine's E = k (x - x0)^2 is GROMACS's E = 1/2 kb (x - x0)^2 with kb = 2k.
    length, kb = bonds[0][2], bonds[0][3]
    kangle, angle = angles[0][3], angles[0][4]
    # E6 = a_i a_j / r^6 and E12 = b_i b_j / r^12: C6 = a^2, C12 = b^2 for like atoms.
    c6 = lambda s: s["a"] ** 2 * KCAL_TO_KJ * 1e-6
    c12 = lambda s: s["b"] ** 2 * KCAL_TO_KJ * 1e-12
    with open(os.path.join(outdir, "topol.top"), "w") as f:
        f.write("; three-site flexible water from the ORVA benchmark model (kJ/mol, nm)\n")
        f.write("[ defaults ]\n; nbfunc comb-rule gen-pairs fudgeLJ fudgeQQ\n  1 1 no 1.0 1.0\n")
        f.write("[ atomtypes ]\n; name mass charge ptype c6 c12\n")
        f.write("  OW %.4f 0.0 A %.10e %.10e\n" % (o["mass"], c6(o), c12(o)))
        f.write("  HW %.4f 0.0 A %.10e %.10e\n" % (h["mass"], c6(h), c12(h)))
        f.write("[ moleculetype ]\n  WAT 2\n[ atoms ]\n")
        for k, (t, n) in enumerate((("OW", "OW"), ("HW", "HW1"), ("HW", "HW2"))):
            s = atoms[k]
            f.write("  %d %s 1 WAT %s 1 %.4f %.4f\n" % (k + 1, t, n, s["q"], s["mass"]))
        f.write("[ bonds ]\n")
        for pair in ((1, 2), (1, 3)):
            f.write("  %d %d 1 %.5f %.4f\n" % (pair[0], pair[1], length / 10, 2 * kb * KCAL_TO_KJ * 100))
        f.write("[ angles ]\n  2 1 3 1 %.4f %.4f\n" % (angle, 2 * kangle * KCAL_TO_KJ))
        f.write("[ system ]\nwater droplet (%s)\n[ molecules ]\nWAT %d\n" % (mode, len(atoms) // 3))


def main():
    if len(sys.argv) not in (6, 9) or sys.argv[3] not in ("cluster", "pbc"):
        sys.stderr.write(__doc__)
        sys.exit(2)
    model, outdir, mode, cutoff, seed = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), int(sys.argv[5])
    atoms, bonds, angles = read_model(model)
    check_water(atoms, bonds, angles)
    if len(sys.argv) == 9:
        box = [float(v) for v in sys.argv[6:9]]
        made_whole(atoms, box)
    elif mode == "pbc":
        fail("pbc needs the box: LX LY LZ")
    if mode == "cluster":
        box = centred_in_vacuum(atoms, cutoff)
    vel = velocities(atoms, seed)
    os.makedirs(outdir, exist_ok=True)
    write_orva(os.path.join(outdir, "model.orq"), atoms, bonds, angles, vel)
    write_gromacs(outdir, atoms, bonds, angles, vel, box, mode)


main()
