#!/bin/bash
# The console program end to end where the case files cannot reach: standard
# output on a full disk, the usage text, a run stopped from outside, and the
# water generator's statements read back.
#   console_run.sh CHECK ORVA WORK [DATA | WATER_GEN]
# ORVA_EMULATOR, when set, is the command that runs the programs of a cross
# build (its words split at blanks).
set -u
check=$1 orva=$2 work=$3 extra=${4:-}
emulator=${ORVA_EMULATOR:-}
run() { $emulator "$@"; }
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

case $check in
full_stdout)
    # 2,000 atom lines to standard output on a full disk: reported once, status 1.
    for ((k = 1; k <= 2000; k++)); do echo "atom $k 0 0 $k wat.o 0 0 0 16;"; done > many.orq
    echo 'dump atom;' >> many.orq
    run "$orva" many.orq < /dev/null > /dev/full 2> err
    rc=$?
    [ $rc -eq 1 ] || fail "status $rc, expected 1"
    want='ORVA Error Message:  cannot write standard output: No space left on device '
    [ "$(cat err)" = "$want" ] || fail "standard error: $(cat err)"
    ;;
help)
    # Both spellings give the usage text and status 0; no banner, nothing on
    # standard error. The usage text on a full disk is a failure.
    for arg in --help -h; do
        run "$orva" $arg < /dev/null > out 2> err
        rc=$?
        [ $rc -eq 0 ] || fail "$arg: status $rc"
        cmp -s out "$extra/help.out" || fail "$arg: usage text differs from help.out"
        [ ! -s err ] || fail "$arg: standard error: $(cat err)"
        grep -q 'ORVA 0.98' out && fail "$arg: banner printed"
    done
    run "$orva" --help < /dev/null > /dev/full 2> err
    rc=$?
    [ $rc -eq 1 ] || fail "--help on a full disk: status $rc"
    grep -q 'cannot write standard output: No space left on device' err || fail "--help on a full disk: $(cat err)"
    ;;
sigterm)
    # A dump to standard output and one to a file of output, then a loop that
    # does not end: both dumps must be in their files before the loop is
    # stopped, and stay there after SIGTERM.
    cat > long.orq <<'EOF'
atom 1 2 3 7 ala.ca 0 0 0 12;
dump atom;
output part;
dump atom;
loopi forever: 0 2000000000 1;
seti x 1;
forever:;
EOF
    line='atom 1.000000 2.000000 3.000000 7 ala.ca 0.000000 0.000000 0.000000 12.000000 ;'
    $emulator "$orva" long.orq < /dev/null > out 2> err &  # not through run: $! is the program
    pid=$!
    # Wait (bounded) until both dumps have reached their files.
    for ((tries = 0; tries < 600; tries++)); do
        grep -qxF "$line" out 2> /dev/null && grep -qxF "$line" part 2> /dev/null && break
        kill -0 $pid 2> /dev/null || break
        sleep 0.1
    done
    kill -0 $pid 2> /dev/null || fail "the run ended before it was stopped"
    kill -TERM $pid 2> /dev/null
    wait $pid 2> /dev/null
    head -1 out | grep -qxF 'ORVA 0.98 Beta console version' || fail "banner missing: $(head -2 out)"
    grep -qxF "$line" out || fail "dump to standard output lost: $(cat out)"
    grep -qxF "$line" part || fail "dump to the file of output lost: $(cat part 2> /dev/null)"
    ;;
placement)
    # Unless the environment chooses a placement, the run's threads are
    # bound one to a processor each (the first thread to one processor);
    # OMP_PROC_BIND=false leaves them to the system.
    if [ -n "$emulator" ] || [ ! -r /proc/self/status ] || [ "$(nproc)" -lt 2 ]; then
        echo "SKIP: no /proc to read the placement from, or one processor"
        exit 0
    fi
    printf 'loopi forever: 0 2000000000 1;\nseti x 1;\nforever:;\n' > long.orq
    for bind in default false; do
        if [ $bind = default ]; then
            env -u OMP_PROC_BIND -u OMP_PLACES -u GOMP_CPU_AFFINITY OMP_NUM_THREADS=2 "$orva" long.orq < /dev/null > out 2>&1 &
        else
            env -u OMP_PLACES -u GOMP_CPU_AFFINITY OMP_PROC_BIND=false OMP_NUM_THREADS=2 "$orva" long.orq < /dev/null > out 2>&1 &
        fi
        pid=$!
        for ((tries = 0; tries < 300; tries++)); do
            grep -q 'ORVA 0.98' out 2> /dev/null && break
            sleep 0.1
        done
        allowed=$(awk '/^Cpus_allowed_list/ {print $2}' /proc/$pid/status)
        kill -TERM $pid 2> /dev/null
        wait $pid 2> /dev/null
        case $bind in
        default) [[ $allowed =~ ^[0-9]+$ ]] || fail "bound by default: the run may use processors $allowed" ;;
        false) [[ $allowed =~ ^[0-9]+$ ]] && fail "OMP_PROC_BIND=false: the run is bound to processor $allowed" ;;
        esac
    done
    ;;
water_gen)
    # The generator's output runs as a command file as it stands ...
    run "$extra" 5 > w5.orq || fail "water generator status $?"
    echo 'monitor; dump pdb;' | run "$orva" w5.orq > out 2> err
    rc=$?
    [ $rc -eq 0 ] || fail "status $rc"
    [ ! -s err ] || fail "standard error: $(cat err)"
    [ "$(grep -c '^ATOM ' out)" -eq 15 ] || fail "expected 15 atoms: $(cat out)"
    grep -q ' bond energy$' out || fail "no energy monitor: $(cat out)"
    # ... and a full disk is not taken for success.
    run "$extra" 1000 > /dev/full 2> err
    rc=$?
    [ $rc -eq 1 ] || fail "water generator on a full disk: status $rc"
    grep -q 'No space left on device' err || fail "water generator on a full disk: $(cat err)"
    ;;
*)
    echo "unknown check $check"
    exit 2
    ;;
esac
[ $failures -eq 0 ] && echo "$check: ok"
exit $((failures > 0))
