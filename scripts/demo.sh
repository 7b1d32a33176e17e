#!/usr/bin/env bash
# Builds the module and runs the demo patch in headless Pd: it prints the load banner and the first
# samples of both outlets, writes both outlets to out/demo.wav (32-bit float, 2 channels) and plots
# them, with the loop they ran in, to out/demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTRENZEL_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target trenzel
mkdir -p out
rm -f out/demo.wav out/demo.txt out/demo.png
log=$(mktemp)
# The folder is sent relative to the patch (examples/), so that the path holds no spaces for Pd. The
# rate is given, as Pd's default is 48000 from Pd 0.56 on (44100 before); the patch takes its
# frequency from the rate, so it prints the same at any.
pd -nogui -batch -noprefs -noaudio -nrt -stderr -r 44100 -path objects -open examples/demo.pd \
  -send "demo-out symbol ../out" 2>"$log" || true
cat "$log"
if grep -qE "couldn't create|error|connection failed" "$log"; then
  echo "demo: Pd reported a problem" >&2
  exit 1
fi
grep -q "^phase:" "$log"
# Pd writes the text file as one run of numbers, four per sample.
tr -s ' \n' '\n' <out/demo.txt | paste - - - - >out/demo.dat
gnuplot -e "data='out/demo.dat'; out='out/demo.png'" scripts/demo-plot.gp
echo "demo: wrote $PWD/out/demo.wav (both outlets, 32-bit float) and $PWD/out/demo.png (the plot)"
