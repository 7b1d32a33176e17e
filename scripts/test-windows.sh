#!/usr/bin/env bash
# The tests of the Windows module, called by scripts/test.sh: builds trenzel~.m_amd64 and the Windows
# test programs with mingw-w64 into build-windows-amd64/, checks the module's export and import tables
# with objdump, and runs the unit tests under wine (in a wine prefix of the build folder's own). On a
# processor with AVX2 the module runs the perform routine built for it; the one built for the x86-64
# baseline is tested from a build without the second one, as on Linux.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh tests
jobs=${TRENZEL_JOBS:-$(nproc)}
started=$SECONDS

# One wine server for every Windows program of the run, the builds' test discovery included: without
# it each program's server exits with its last client, and a program started in that moment can lose
# its connection ("wine client error:0: recvmsg: Connection reset by peer") and fail a test at random.
export WINEPREFIX=$PWD/build-windows-amd64/wine
mkdir -p "$WINEPREFIX"
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
# Wine's own services start with the first program and stay as long as the server; started here, on
# no terminal or pipe of a test's, they hold none open (a pipe held open would keep a test running).
WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= "$wine" wineboot </dev/null >/dev/null 2>&1

# Even so, a test program now and then ends under wine before it has printed a line (one test of 88,
# in 0.03 s, in 1 of 9 runs), and passes when run again. Each test that fails is run once more: a
# test of ours that fails fails both times, as every one of them gives the same result each run.
retry=(--repeat until-pass:2)

TRENZEL_PLATFORMS=windows-amd64 scripts/build-all.sh -DTRENZEL_TESTS=ON
cmake --build build-windows-amd64 -j "$jobs"
ctest --test-dir build-windows-amd64 -j "$jobs" --output-on-failure --no-tests=error "${retry[@]}"

cmake -S . -B build-windows-amd64-baseline -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/windows-amd64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTRENZEL_TESTS=ON -DTRENZEL_CLONES=OFF \
  -DTRENZEL_OUTPUT_DIR="$PWD/build-windows-amd64-baseline/objects" \
  -DTRENZEL_WINEPREFIX="$PWD/build-windows-amd64/wine" >/dev/null
cmake --build build-windows-amd64-baseline -j "$jobs" --target unit_tests
ctest --test-dir build-windows-amd64-baseline -j "$jobs" --output-on-failure --no-tests=error \
  "${retry[@]}" -R '^windows\.unit\.'
echo "test-windows: $((SECONDS - started)) s"
