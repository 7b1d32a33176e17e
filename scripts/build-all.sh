#!/usr/bin/env bash
# Builds the module for every platform that a release ships, each in its own folder build-<platform>/
# with the module in build-<platform>/objects/. Arguments go to every configure step, e.g.
# -DTRENZEL_TESTS=ON; TRENZEL_PLATFORMS="windows-amd64 ..." builds some platforms only.
#   scripts/build-all.sh           builds them all
#   scripts/build-all.sh --list    prints each platform and its deken name, one a line
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TRENZEL_JOBS:-$(nproc)}

# platform        toolchain file (- for this machine's own compiler)   deken's name: OS-CPU-FLOATSIZE
table="
linux-amd64       -                                                     Linux-amd64-32
windows-amd64     cmake/windows-amd64.cmake                             Windows-amd64-32
"

if [ "${1:-}" = --list ]; then
  echo "$table" | awk 'NF { print $1, $3 }'
  exit 0
fi

selected=${TRENZEL_PLATFORMS:-$(echo "$table" | awk 'NF { print $1 }')}
for platform in $selected; do
  toolchain=$(echo "$table" | awk -v p="$platform" '$1 == p { print $2 }')
  if [ -z "$toolchain" ]; then
    echo "build-all: no platform $platform" >&2
    exit 2
  fi
  toolchain_option=()
  [ "$toolchain" = - ] || toolchain_option=(-DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain")
  build=build-$platform
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTRENZEL_TESTS=OFF "${toolchain_option[@]}" \
    -DTRENZEL_OUTPUT_DIR="$PWD/$build/objects" "$@" >/dev/null
  cmake --build "$build" -j "$jobs" --target trenzel
done
