#!/usr/bin/env bash
# The tests of the Windows module, called by scripts/test.sh: builds trenzel~.m_amd64 and the Windows
# test programs with mingw-w64 into build-windows-amd64/, checks the module's export and import tables
# with objdump, and runs the unit tests under wine (in a wine prefix of the build folder's own). On a
# processor with AVX2 the module runs the perform routine built for it; the one built for the x86-64
# baseline is tested from a build without the second one, as on Linux.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TRENZEL_JOBS:-$(nproc)}
started=$SECONDS

TRENZEL_PLATFORMS=windows-amd64 scripts/build-all.sh -DTRENZEL_TESTS=ON
cmake --build build-windows-amd64 -j "$jobs"
ctest --test-dir build-windows-amd64 -j "$jobs" --output-on-failure --no-tests=error

cmake -S . -B build-windows-amd64-baseline -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/windows-amd64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTRENZEL_TESTS=ON -DTRENZEL_CLONES=OFF \
  -DTRENZEL_OUTPUT_DIR="$PWD/build-windows-amd64-baseline/objects" \
  -DTRENZEL_WINEPREFIX="$PWD/build-windows-amd64/wine" >/dev/null
cmake --build build-windows-amd64-baseline -j "$jobs" --target unit_tests
ctest --test-dir build-windows-amd64-baseline -j "$jobs" --output-on-failure --no-tests=error \
  -R '^windows\.unit\.'
echo "test-windows: $((SECONDS - started)) s"
