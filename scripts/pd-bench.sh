#!/usr/bin/env bash
# Builds the module (Release, in build-bench/) and runs bench/pd_side_by_side.py: N instances of
# trenzel~ against N of Pd's phasor~ in the real Pd, with their outlets in use, and prints the cost
# of every kind of input (256 instances) and the cost against the instance count (64 to 4096
# instances), at blocks of 64 and 1024, with a table of the goals and whether each is met. The full
# run takes about 25 minutes; arguments go to the script, e.g.
# scripts/pd-bench.sh --suites inputs --cases "constant signals" "all four random" --rounds 3
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh tests
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTRENZEL_BENCH=ON -DTRENZEL_TESTS=OFF \
  -DTRENZEL_OUTPUT_DIR="$PWD/build-bench/objects" >/dev/null
cmake --build build-bench -j "${TRENZEL_JOBS:-2}" --target trenzel >/dev/null
exec bench/pd_side_by_side.py --objects build-bench/objects "$@"
