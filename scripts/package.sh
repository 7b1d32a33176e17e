#!/usr/bin/env bash
# Makes a release archive for Pd's package manager (deken): builds the module, installs the trenzel~/
# folder into a staging directory and zips it as out/trenzel~[vVERSION](OS-CPU-FLOATSIZE).dek, with the
# archive's SHA-256 digest beside it in a .dek.sha256 file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

version=$(sed -n 's/^project(trenzel .*VERSION \([0-9.]*\)).*/\1/p' CMakeLists.txt)
# deken's names for this machine: the system, the processor and the size of Pd's floats in bits
# (Debian's Pd uses 32-bit floats).
case "$(uname -m)" in
  x86_64) cpu=amd64 ;;
  i?86) cpu=i386 ;;
  aarch64 | arm64) cpu=arm64 ;;
  armv7*) cpu=armv7 ;;
  armv6*) cpu=armv6 ;;
  *) cpu=$(uname -m) ;;
esac
archive="trenzel~[v$version](Linux-$cpu-32).dek"

build=build-package
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTRENZEL_TESTS=OFF \
  -DTRENZEL_OUTPUT_DIR="$PWD/$build/objects" >/dev/null
cmake --build "$build" -j "$(nproc)" --target trenzel
cmake --install "$build" --prefix "$stage" >/dev/null

mkdir -p out
rm -f "out/$archive" "out/$archive.sha256"
(cd "$stage" && cmake -E tar cf "$OLDPWD/out/$archive" --format=zip "trenzel~")
(cd out && sha256sum "$archive" | cut -d ' ' -f 1 >"$archive.sha256")
echo "package: wrote $PWD/out/$archive and $PWD/out/$archive.sha256"
