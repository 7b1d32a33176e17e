#!/usr/bin/env bash
# Builds the module and every test, then runs them all: the unit tests through the test host, the
# patches in the real Pd (a stress run among them, under valgrind) in this system's Pd and in the Pd
# of its release's backports, the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# each fuzz target for a short fixed time, the Windows module's tests under wine, the arm64 and armhf
# modules' tests under qemu-user, and the release archive of every platform.
# TRENZEL_JOBS sets how many build jobs and tests run at once (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh tests
jobs=${TRENZEL_JOBS:-$(nproc)}

# Tests are switched on explicitly: a build folder configured without them (as the README's install
# steps do) would otherwise build and run none. --no-tests=error fails an empty test set.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTRENZEL_TESTS=ON
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure --no-tests=error
# The Pd tests again in the Pd of this release's backports, unpacked beside this system's Pd into
# build-pd/ (on Debian 12 Pd 0.55.2 of bookworm-backports, on Debian 13 0.57.1 of trixie-backports);
# scripts/test-pd-versions.sh run by itself adds sid's.
scripts/test-pd-versions.sh backports

# On a processor with AVX2 the loader picks the perform routine built for it; the one built for the
# x86-64 baseline, which other processors run, is tested from a build without the second one.
cmake -S . -B build-baseline -DCMAKE_BUILD_TYPE=Release -DTRENZEL_TESTS=ON -DTRENZEL_CLONES=OFF \
  -DTRENZEL_OUTPUT_DIR="$PWD/build-baseline/objects"
cmake --build build-baseline -j "$jobs" --target unit_tests
ctest --test-dir build-baseline -j "$jobs" --output-on-failure --no-tests=error -R '^unit\.'

# The sanitized module goes into its own build folder; the shipped one in objects/ stays as built.
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTRENZEL_TESTS=ON \
  -DTRENZEL_SANITIZE=address,undefined,float-cast-overflow \
  -DTRENZEL_OUTPUT_DIR="$PWD/build-sanitize/objects"
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize -j "$jobs" --output-on-failure --no-tests=error

# The fuzz targets need clang; they get their own build folder and module. Both run at once, for
# TRENZEL_FUZZ_SECONDS (30 s) each; scripts/fuzz.sh runs them for as long as you like.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTRENZEL_FUZZ=ON \
  -DTRENZEL_OUTPUT_DIR="$PWD/build-fuzz/objects"
cmake --build build-fuzz -j "$jobs"
ctest --test-dir build-fuzz -j 2 --output-on-failure --no-tests=error

# ---- Windows -------------------------------------------------------------------------------------
# The Windows module, cross-built with mingw-w64: its export and import tables, and the unit tests
# built for Windows, run under wine against it.
scripts/test-windows.sh

# ---- ARM and the release -------------------------------------------------------------------------
# The arm64 and armhf modules under qemu-user: their unit tests, and Debian's Pd of each
# architecture; then the release of every platform, its archive unpacked and its help patch opened
# in each Linux Pd.
scripts/test-cross.sh
