#!/usr/bin/env bash
# Builds the module and runs the demo patch in headless Pd: it prints the load banner and the first
# samples of both outlets for a loop from 0.25 to 0.75 at 11025 Hz.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTRENZEL_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target trenzel
log=$(mktemp)
pd -nogui -batch -noprefs -noaudio -nrt -stderr -path objects -open examples/demo.pd 2>"$log" || true
cat "$log"
if grep -qE "couldn't create|error|connection failed" "$log"; then
  echo "demo: Pd reported a problem" >&2
  exit 1
fi
grep -q "^phase:" "$log"
