#!/usr/bin/env bash
# Builds everything and runs every test: the native programs and their tests,
# then (where the cross compilers are installed) the programs for 64-bit ARM
# with their tests under qemu-user, and the Windows programs and their tests
# under Wine.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 4)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# The programs for 64-bit ARM: cross-built with Debian's aarch64 compiler into
# build-aarch64 and the whole native suite run under qemu-user; there the
# pair loops take their portable path.
if command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 && command -v qemu-aarch64 >/dev/null 2>&1; then
  cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release
  cmake --build build-aarch64 -j"$jobs"
  ctest --test-dir build-aarch64 --output-on-failure -j"$jobs"
else
  echo "test-all: SKIPPING the aarch64 programs: aarch64-linux-gnu-g++ or qemu-aarch64 is not installed" >&2
fi

# The Windows programs: cross-built with mingw-w64 into build-win and tested
# under Wine on a virtual X display (see tests/frontend/wine/with-wine.sh).
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
  echo "test-all: SKIPPING the Windows programs: the cross compiler x86_64-w64-mingw32-g++-posix is not installed" >&2
  exit 0
fi
for tool in wine Xvfb; do
  command -v "$tool" >/dev/null 2>&1 || { echo "test-all: $tool is missing for the Windows tests" >&2; exit 1; }
done
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DORVA_BUILD_TESTS=ON -DORVA_BUILD_BENCH=OFF
cmake --build build-win -j"$jobs"
# The window tests share one virtual display and run one at a time; the
# others run in parallel.
tests/frontend/wine/with-wine.sh ctest --test-dir build-win --output-on-failure -j"$jobs"
if command -v convert >/dev/null 2>&1 && [ -f build-win/orva32-window.bmp ]; then
  convert build-win/orva32-window.bmp build-win/orva32-window.png && echo "test-all: picture of the text window: build-win/orva32-window.png"
fi
