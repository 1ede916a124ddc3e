#!/bin/bash
# The benchmark programs' command lines: --help and --version answer on
# standard output with status 0, an unknown option gets the usage text on
# standard error and status 2; and a model without pairs prints no rate that
# divides by its pair count.
#   bench_args.sh WORK WATER_GEN NONBON_BENCH VARIANT_BENCH PERIODIC_BENCH
# ORVA_EMULATOR, when set, is the command that runs the programs of a cross
# build (its words split at blanks).
set -u
work=$1
shift
emulator=${ORVA_EMULATOR:-}
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for program in "$@"; do
    name=$(basename "$program")
    $emulator "$program" --help > out 2> err
    rc=$?
    [ $rc -eq 0 ] || fail "$name --help: status $rc"
    head -1 out | grep -q "^usage: $name " || fail "$name --help: $(head -2 out)"
    [ ! -s err ] || fail "$name --help: standard error: $(cat err)"
    $emulator "$program" --version > out 2> err
    rc=$?
    [ $rc -eq 0 ] || fail "$name --version: status $rc"
    [ "$(cat out)" = "$name (ORVA) 0.98 Beta" ] || fail "$name --version: $(cat out)"
    $emulator "$program" --frobnicate > out 2> err
    rc=$?
    [ $rc -eq 2 ] || fail "$name --frobnicate: status $rc"
    grep -q -- "--frobnicate" err || fail "$name --frobnicate: the option is not named: $(cat err)"
    grep -q "^usage: $name " err || fail "$name --frobnicate: no usage text: $(cat err)"
    [ ! -s out ] || fail "$name --frobnicate: standard output: $(cat out)"
done

# One water: its three pairs are excluded, so the cutoff list holds none.
nonbon=$2
printf '3\n10 10 10\nO 1 1 1 0 0 0\nH 1.9 1.2 1 0 0 0\nH 0.8 1.9 1.1 0 0 0\n' > one.xyzv
$emulator "$nonbon" --reps 1 one.xyzv > out 2> err
rc=$?
[ $rc -eq 0 ] || fail "one water: status $rc: $(cat err)"
grep -q ': 0 pairs' out || fail "one water: no line of 0 pairs: $(cat out)"
grep -qiE 'inf|nan' out && fail "one water: a rate without pairs: $(grep -iE 'inf|nan' out)"
# A water pulled apart in a periodic box of 30 A: no two atoms within the
# 9 A box of each other at any image.
periodic=$4
printf '3\nbox 30 30 30\nO 1 1 1 0 0 0\nH 12 1 1 0 0 0\nH 1 12 1 0 0 0\n' > one_box.xyzv
$emulator "$periodic" --reps 1 one_box.xyzv > out 2> err
rc=$?
[ $rc -eq 0 ] || fail "one water, periodic: status $rc: $(cat err)"
grep -q ' 0 pairs in the 9 A box' out || fail "one water, periodic: no line of 0 pairs: $(cat out)"
grep -qiE 'inf|nan' out && fail "one water, periodic: a rate without pairs: $(grep -iE 'inf|nan' out)"
$emulator "$periodic" --reps 1 missing.xyzv > out 2> err
rc=$?
[ $rc -eq 1 ] || fail "a missing file, periodic: status $rc"

[ $failures -eq 0 ] && echo "bench arguments: ok"
exit $((failures > 0))
