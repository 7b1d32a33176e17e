#!/usr/bin/env bash
# Builds the fuzz targets (with clang, in build-fuzz/) and runs one for as long as you like:
#   scripts/fuzz.sh object|utility SECONDS [libFuzzer options...]
# e.g. scripts/fuzz.sh object 3600 -jobs=2 -workers=2. What the fuzzer finds new is kept in
# build-fuzz/tests/fuzz/corpus/TARGET for the next run; an input that fails is saved in
# build-fuzz/tests/fuzz/findings/ and can be replayed with build-fuzz/tests/fuzz/fuzz_TARGET FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  echo "usage: scripts/fuzz.sh object|utility SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1 seconds=$2
shift 2
scripts/setup.sh tests
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTRENZEL_FUZZ=ON \
  -DTRENZEL_OUTPUT_DIR="$PWD/build-fuzz/objects" >/dev/null
cmake --build build-fuzz -j "${TRENZEL_JOBS:-4}" --target "fuzz_$target"
exec tests/fuzz/run.sh "build-fuzz/tests/fuzz/fuzz_$target" "$target" "$seconds" "$@"
