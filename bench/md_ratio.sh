#!/usr/bin/env bash
# The cost of one molecular-dynamics step of ORVA beside GROMACS, on the same
# flexible-water droplet with the same starting velocities, at a given number
# of threads. A benchmark, not a test: GROMACS is needed here only.
#
#   bench/md_ratio.sh ORVA SYSTEM THREADS ROUNDS [MODE]
#
# ORVA     the engine (build/host/console/orva); the water generator is taken
#          from the same build (build/bench/orva_water_gen), or from
#          $ORVA_WATER_GEN
# SYSTEM   w3k or w30k: 1,000 or 10,000 waters (3,000 or 30,000 atoms) made
#          by orva_water_gen at 1 g/cm3, relaxed and settled at 300 K by ORVA
#          (2 ps); or an .xyzv file (count line, "box LX LY LZ" line, then
#          "NAME x y z ..." per atom in molecules of O, H, H), taken as it is
# THREADS  threads of both programs (OMP_NUM_THREADS, -ntomp)
# ROUNDS   both programs are timed ROUNDS times, one after the other; the
#          best of each is kept
# MODE     cut9 (default): ORVA's cutoff list at 9 A (`setf cutoff 9`)
#          against GROMACS with a 0.9 nm cutoff; taylor: ORVA's default
#          Taylor scheme (every pair) against GROMACS with every pair inside
#          a 6 nm cutoff; periodic: ORVA's `periodic` term (box cutoff 9 A)
#          against GROMACS in the same periodic box, 0.9 nm
#
# GROMACS is $GMX, else `gmx` on the PATH (bench/build_gromacs.sh builds one
# for this processor). Both take velocity-Verlet steps of 1 fs with bonds,
# angles and the non-bonded term; the time per step is (T(N steps) - T(0
# steps)) / N, so reading and setting up are not counted. Prepared inputs are
# kept in $ORVA_PERF_CACHE (default: orva-md-ratio in the temporary folder),
# one folder per system, mode and GROMACS binary.
#
# Prints last: "SYSTEM MD step, MODE, T thread(s): ORVA a ms, GROMACS b ms,
# ratio r". The two programs do not compute the same physics (ORVA's cutoff
# list damps the Coulomb part by exp(-r/4.5 A)); the ratio compares the cost
# of the same pairs on the same machine at the same moment. On a shared
# machine read ratios from one run, not absolute times across runs.
set -u
if [ $# -lt 4 ]; then
    sed -n '2,/^set -u/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'
    exit 2
fi
orva=$1 system=$2 threads=$3 rounds=$4 mode=${5:-cut9}
here=$(cd "$(dirname "$0")" && pwd)
die() { echo "md_ratio.sh: $*" >&2; exit 3; }

[ -x "$orva" ] || die "no engine at $orva"
orva=$(cd "$(dirname "$orva")" && pwd)/$(basename "$orva")
water_gen=${ORVA_WATER_GEN:-$(dirname "$orva")/../../bench/orva_water_gen}
gmx=${GMX:-gmx}
command -v "$gmx" > /dev/null || die "no GROMACS: set GMX, or build one with bench/build_gromacs.sh PREFIX"
command -v python3 > /dev/null || die "python3 is needed to write the inputs"
case $mode in cut9 | taylor | periodic) ;; *) die "unknown mode $mode (cut9, taylor, periodic)" ;; esac

# The droplet as engine statements, and its box (for periodic runs and for
# making molecules whole).
work=${ORVA_PERF_CACHE:-${TMPDIR:-/tmp}/orva-md-ratio}
case $system in
w3k | w30k)
    molecules=$([ "$system" = w3k ] && echo 1000 || echo 10000)
    [ -x "$water_gen" ] || die "no water generator at $water_gen (build orva_water_gen, or set ORVA_WATER_GEN)"
    name=$system
    ;;
*)
    [ -f "$system" ] || die "no file $system"
    name=$(basename "$system" .xyzv)
    ;;
esac
peer=$(printf '%s|%s' "$(command -v "$gmx")" "$system" | md5sum | cut -c1-8)
work=$work/$name-$mode-$peer
mkdir -p "$work" || die "cannot make $work"
if [ ! -f "$work/gen.orq" ]; then
    if [ -n "${molecules:-}" ]; then
        # A generated lattice is not a liquid: left as it is, it heats up by
        # some 300 K and spreads out over the long GROMACS run, while ORVA's
        # short run still sees it dense. Relax it and let it settle at 300 K
        # first (minimisation, then 2 ps at constant temperature), as the
        # droplets of a file were equilibrated from a lattice.
        "$water_gen" "$molecules" > "$work/lattice.orq" || die "orva_water_gen failed"
        {
            cat "$work/lattice.orq"
            echo "seti nbdeep 400; setf cutoff 9; use none bond angle nonbon; cngdel 100 0 1;"
            echo "seti seed 2024; v_maxwell 300 0 0 0; tpac 2000 0.00001 300;"
            echo "output settled.orq; dump atom; close;"
        } > "$work/settle.orq"
        (cd "$work" && "$orva" settle.orq < /dev/null > settle.log 2>&1) || die "settling the droplet failed: see $work/settle.log"
        { head -1 "$work/lattice.orq"; cat "$work/settled.orq"; grep -E '^(bond|angle) ' "$work/lattice.orq"; } > "$work/gen.orq.new"
    else
        "$water_gen" "$system" > "$work/gen.orq.new" || die "orva_water_gen cannot read $system"
    fi
    mv "$work/gen.orq.new" "$work/gen.orq"
fi
if [ -n "${molecules:-}" ]; then
    # The generator's first line: "# 1000 waters in a cube of 31.043 A ;".
    side=$(head -1 "$work/gen.orq" | awk '{print $(NF-2)}')
    box="$side $side $side" boxargs=""
else
    box=$(sed -n 2p "$system" | awk '{print $2, $3, $4}')
    boxargs=$box
fi
atoms=$(grep -c '^atom ' "$work/gen.orq")

# Steps timed: long enough for the faster program to take a measurable time.
if [ "$atoms" -le 10000 ]; then osteps=550 gsteps=20000; elif [ "$atoms" -le 100000 ]; then osteps=110 gsteps=2000; else osteps=22 gsteps=200; fi
rc=0.9 layout=cluster
tail="seti nbdeep 400; setf cutoff 9; use none; use bond angle nonbon;"
case $mode in
taylor)
    rc=6.0 gsteps=$((gsteps / 10)) osteps=$((osteps / 5))
    tail="use none; use bond angle nonbon;"
    ;;
periodic)
    layout=pbc osteps=$((osteps / 5))
    set -- $box
    tail="setf acell $1; setf bcell $2; setf ccell $3; setf cutoff 9; use none; use bond angle periodic;"
    boxargs=$box
    ;;
esac

if [ ! -f "$work/ready" ]; then
    python3 "$here/md_inputs.py" "$work/gen.orq" "$work" "$layout" "$(awk -v r=$rc 'BEGIN{print r*10}')" 2024 ${boxargs:-} ||
        die "md_inputs.py failed"
    for n in 0 $gsteps; do
        cat > "$work/g$n.mdp" << EOF
; velocity Verlet at constant energy, 1 fs; plain cutoffs, no long-range correction
integrator              = md-vv
dt                      = 0.001
nsteps                  = $n
comm-mode               = None
nstcalcenergy           = 100
nstenergy               = 1000
nstlog                  = 1000
nstxout                 = 0
nstvout                 = 0
nstfout                 = 0
cutoff-scheme           = Verlet
nstlist                 = 10
pbc                     = xyz
verlet-buffer-tolerance = 0.005
coulombtype             = Cut-off
coulomb-modifier        = Potential-shift
rcoulomb                = $rc
vdwtype                 = Cut-off
vdw-modifier            = None
rvdw                    = $rc
DispCorr                = no
tcoupl                  = no
pcoupl                  = no
constraints             = none
gen-vel                 = no
continuation            = yes
EOF
        "$gmx" -quiet grompp -f "$work/g$n.mdp" -c "$work/conf.g96" -p "$work/topol.top" -o "$work/g$n.tpr" \
            -po "$work/g$n.out.mdp" -maxwarn 1 > "$work/grompp.log" 2>&1 || die "grompp failed: see $work/grompp.log"
    done
    touch "$work/ready"
fi
for n in 0 $osteps; do
    { echo "echo off;"; cat "$work/model.orq"; echo "$tail"; echo "verlet $n 0.00001;"; } > "$work/o$n.orq"
done

# Wall time of one run, in seconds.
seconds() {
    local t0=$EPOCHREALTIME
    "$@" > /dev/null 2>&1
    local t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.6f", b - a}'
}
per_step() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN{printf "%.4f", (b - a) * 1000 / n}'; }
smaller() { awk -v a="$1" -v b="$2" 'BEGIN{print (b < a) ? b : a}'; }

export GMX_MAXBACKUP=-1 OMP_NUM_THREADS=$threads
best_orva=1e9 best_gmx=1e9
cd "$work" || die "cannot enter $work"
for ((r = 0; r < rounds; r++)); do
    t0=$(seconds "$orva" o0.orq < /dev/null)
    tn=$(seconds "$orva" o$osteps.orq < /dev/null)
    best_orva=$(smaller "$best_orva" "$(per_step "$t0" "$tn" "$osteps")")
    g0=$(seconds "$gmx" -quiet mdrun -s g0.tpr -deffnm r0 -ntmpi 1 -ntomp "$threads" -pin off -nb cpu -noconfout)
    gn=$(seconds "$gmx" -quiet mdrun -s g$gsteps.tpr -deffnm rn -ntmpi 1 -ntomp "$threads" -pin off -nb cpu -noconfout)
    best_gmx=$(smaller "$best_gmx" "$(per_step "$g0" "$gn" "$gsteps")")
done
ratio=$(awk -v a="$best_orva" -v b="$best_gmx" 'BEGIN{printf "%.2f", a / b}')
echo "$name MD step, $mode, $threads thread(s): ORVA $best_orva ms, GROMACS $best_gmx ms, ratio $ratio"
