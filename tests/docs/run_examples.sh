#!/bin/bash
# Runs every example of the statement reference: each fenced block marked
# "orva" in docs/*.md is written to a command file of its own and run as
# "orva example.orq" in a fresh folder. It must end with status 0, write
# nothing to standard error and use no unknown keyword (reported in the
# program's text, on standard output). A block marked "orva error" shows an error
# message: it must write "ORVA Error Message" to standard error and end with
# status 0 or 1.
#   run_examples.sh ORVA DOCS WORK
# ORVA_EMULATOR, when set, is the command that runs the programs of a cross
# build.
set -u
orva=$1 docs=$2 work=$3
emulator=${ORVA_EMULATOR:-}
rm -rf "$work" && mkdir -p "$work" || exit 2
count=0 failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Cut the examples out: one folder per example, holding example.orq and
# "where" (page:line) and "kind" (ok or error).
for page in "$docs"/*.md; do
    awk -v page="$(basename "$page")" -v work="$work" '
        /^```orva( error)? *$/ && !inside {
            inside = 1; n++; dir = sprintf("%s/%s.%03d", work, page, n)
            system("mkdir -p \"" dir "\"")
            print page ":" NR > (dir "/where"); close(dir "/where")
            print ($2 == "error" ? "error" : "ok") > (dir "/kind"); close(dir "/kind")
            file = dir "/example.orq"; printf "" > file
            next
        }
        /^```/ && inside { inside = 0; close(file); next }
        inside { print > file }
    ' "$page"
done

for dir in "$work"/*/; do
    count=$((count + 1))
    where=$(cat "$dir/where") kind=$(cat "$dir/kind")
    (cd "$dir" && timeout 120 $emulator "$orva" example.orq < /dev/null > out 2> err)
    rc=$?
    if [ "$kind" = ok ]; then
        [ $rc -eq 0 ] || fail "$where: status $rc"
        [ ! -s "$dir/err" ] || fail "$where: standard error: $(head -3 "$dir/err")"
        ! grep -q ' unrecognized token >' "$dir/out" || fail "$where: $(grep -m1 ' unrecognized token >' "$dir/out")"
    else
        [ $rc -le 1 ] || fail "$where: status $rc"
        grep -q 'ORVA Error Message' "$dir/err" || fail "$where: no error message"
    fi
done
[ $count -gt 0 ] || fail "no examples in $docs"
echo "$count examples, $failures failed"
exit $((failures > 0))
