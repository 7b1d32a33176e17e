#!/usr/bin/env bash
# Builds the module (Release, in build-bench/) and runs bench/pd_side_by_side.py: N instances of
# trenzel~ against N of Pd's phasor~ in the real Pd, for 256 and 2048 instances and blocks of 64 and
# 1024, and prints the ratios. It takes some minutes; arguments go to the script, e.g.
# scripts/pd-bench.sh --instances 256 --blocks 64 --rounds 3
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh tests
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTRENZEL_BENCH=ON -DTRENZEL_TESTS=OFF \
  -DTRENZEL_OUTPUT_DIR="$PWD/build-bench/objects" >/dev/null
cmake --build build-bench -j "${TRENZEL_JOBS:-2}" --target trenzel >/dev/null
exec bench/pd_side_by_side.py --objects build-bench/objects "$@"
