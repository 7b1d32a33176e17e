#!/usr/bin/env bash
# Runs one fuzz target for a fixed time:
#   tests/fuzz/run.sh FUZZER NAME SECONDS [libFuzzer options...]
# The committed seeds in tests/fuzz/corpus/NAME are read and never written; what the fuzzer finds
# new goes to corpus/NAME beside the fuzzer executable, and an input that fails to findings/NAME-*.
set -euo pipefail
fuzzer=$1 name=$2 seconds=$3
shift 3
seeds="$(cd "$(dirname "$0")" && pwd)/corpus/$name"
out="$(cd "$(dirname "$fuzzer")" && pwd)"
mkdir -p "$out/corpus/$name" "$out/findings"
# One input takes milliseconds; 5 s per input means a wrap that does not end.
exec "$fuzzer" -max_total_time="$seconds" -timeout=5 -print_final_stats=1 \
  -artifact_prefix="$out/findings/$name-" "$@" "$out/corpus/$name" "$seeds"
