#!/usr/bin/env bash
# Builds the Google Benchmark of the perform routine (bench/trenzel_bench.cpp) with its own copy of the
# module in build-bench/, and runs it: nanoseconds per sample for each kind of input, for outputs in
# their own vectors or sharing them with inputs, and for many instances in turn. It takes a few
# minutes; arguments go to the benchmark, e.g. scripts/bench.sh --benchmark_filter='^Input/Constant/'
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh tests
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTRENZEL_BENCH=ON -DTRENZEL_TESTS=OFF \
  -DTRENZEL_OUTPUT_DIR="$PWD/build-bench/objects" >/dev/null
cmake --build build-bench -j "${TRENZEL_JOBS:-2}" --target trenzel_bench >/dev/null
exec build-bench/bench/trenzel_bench "$@"
