#!/usr/bin/env bash
# Builds the fuzz targets (with clang, in build-fuzz/) and runs one, or both side by side, for as long
# as you like:
#   scripts/fuzz.sh object|utility|all SECONDS [libFuzzer options...]
# e.g. scripts/fuzz.sh all 1800 (a release is checked so), or scripts/fuzz.sh object 3600 -jobs=2
# -workers=2. What the fuzzer finds new is kept in build-fuzz/tests/fuzz/corpus/TARGET for the next
# run; an input that fails is saved in build-fuzz/tests/fuzz/findings/ and can be replayed with
# build-fuzz/tests/fuzz/fuzz_TARGET FILE. With all, each target's output goes to
# build-fuzz/tests/fuzz/TARGET.log, and the script ends with each one's figures and fails if either did.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  echo "usage: scripts/fuzz.sh object|utility|all SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1 seconds=$2
shift 2
case "$target" in
  all) targets=(object utility) ;;
  object | utility) targets=("$target") ;;
  *)
    echo "scripts/fuzz.sh: no target $target (object, utility or all)" >&2
    exit 2
    ;;
esac
scripts/setup.sh tests
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTRENZEL_FUZZ=ON \
  -DTRENZEL_OUTPUT_DIR="$PWD/build-fuzz/objects" >/dev/null
cmake --build build-fuzz -j "${TRENZEL_JOBS:-4}" --target "${targets[@]/#/fuzz_}"
if [ "$target" != all ]; then
  exec tests/fuzz/run.sh "build-fuzz/tests/fuzz/fuzz_$target" "$target" "$seconds" "$@"
fi

pids=()
for t in "${targets[@]}"; do
  tests/fuzz/run.sh "build-fuzz/tests/fuzz/fuzz_$t" "$t" "$seconds" "$@" >"build-fuzz/tests/fuzz/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  log="build-fuzz/tests/fuzz/$t.log"
  # libFuzzer's closing figures: inputs run, and new units added to the corpus.
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  units=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    echo "fuzz $t: ${runs:-?} inputs, ${units:-?} new units, no finding ($log)"
  else
    failed=1
    echo "fuzz $t: FAILED (exit $status) after ${runs:-?} inputs; see $log and build-fuzz/tests/fuzz/findings/"
    grep -m 5 -E 'trenzel~ fuzz|ERROR|runtime error|Test unit written' "$log" || true
  fi
done
exit "$failed"
