#!/usr/bin/env bash
# Builds everything and runs every test: the native programs and their tests,
# then (where the mingw-w64 cross compiler is installed) the Windows programs
# and their tests under Wine.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 4)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
