#!/usr/bin/env bash
# The tests of the Windows module, called by scripts/test.sh: builds trenzel~.m_amd64 and the Windows
# test programs with mingw-w64 into build-windows-amd64/, checks the module's export and import tables
# with objdump, and runs the unit tests under wine (in a wine prefix of the build folder's own).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TRENZEL_JOBS:-$(nproc)}
started=$SECONDS

TRENZEL_PLATFORMS=windows-amd64 scripts/build-all.sh -DTRENZEL_TESTS=ON
cmake --build build-windows-amd64 -j "$jobs"
ctest --test-dir build-windows-amd64 -j "$jobs" --output-on-failure --no-tests=error
echo "test-windows: $((SECONDS - started)) s"
