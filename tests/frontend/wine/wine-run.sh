#!/usr/bin/env bash
# ctest's way of running a Windows program: wine PROGRAM ARGS...
#
# On a busy machine Wine now and then fails to start a program at all: wine
# ends within a few milliseconds with a failure status and the program has not
# printed a byte (every program run this way prints before it does anything
# else: test programs their banner, the engine its start-up lines). Such a
# start is made again, at most three times in all; the attempt is noted on
# standard error. A program that started keeps its status and its output.
set -u

out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
flush() {
  cat "$out"
  cat "$err" >&2
  rm -f "$out" "$err"
}
# A test stopped at its timeout still shows what its program printed.
trap 'flush; exit 143' TERM INT

rc=0
for attempt in 1 2 3; do
  wine "$@" >"$out" 2>"$err"
  rc=$?
  if [ "$rc" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then
    break
  fi
  echo "wine-run: attempt $attempt: wine ended with status $rc before $1 printed anything" >&2
  sleep 1
done
flush
exit "$rc"
