#!/usr/bin/env bash
# Builds the module for every platform, each in its own folder build-PLATFORM/ with the module in
# build-PLATFORM/objects/, from an x86-64 Debian machine (the other platforms with the cross
# toolchains that `scripts/setup.sh package` installs).
#   scripts/build-all.sh [--tests] [PLATFORM...]   the module of the platforms named (default: all);
#       with --tests the unit tests as well, switched on in the build folders
#   scripts/build-all.sh --list                    the table below, one platform a line
# TRENZEL_JOBS sets how many build jobs run at once (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."

# platform     toolchain file (- : this machine's compiler)  deken's name of the platform
platforms="
linux-amd64    -                                             Linux-amd64-32
linux-arm64    cmake/linux-arm64.cmake                       Linux-arm64-32
linux-armhf    cmake/linux-armhf.cmake                       Linux-armv7-32
"

tests=OFF
chosen=()
for arg in "$@"; do
  case "$arg" in
    --list)
      echo "$platforms" | sed '/^$/d'
      exit 0
      ;;
    --tests) tests=ON ;;
    -*)
      echo "usage: scripts/build-all.sh [--tests] [PLATFORM...] | --list" >&2
      exit 2
      ;;
    *) chosen+=("$arg") ;;
  esac
done

if [ "$(dpkg --print-architecture)" != amd64 ]; then
  echo "build-all: builds every platform from an x86-64 Debian machine; on this one build the module" \
    "with the README's cmake commands" >&2
  exit 1
fi
jobs=${TRENZEL_JOBS:-$(nproc)}

built=0
while read -r platform toolchain tag; do
  [ -n "$platform" ] || continue
  if [ ${#chosen[@]} -gt 0 ] && [[ ! " ${chosen[*]} " =~ " $platform " ]]; then
    continue
  fi
  build=build-$platform
  args=(-DCMAKE_BUILD_TYPE=Release -DTRENZEL_OUTPUT_DIR="$PWD/$build/objects")
  [ "$toolchain" = - ] || args+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain")
  # Without --tests a folder keeps the tests it was configured with, so that packaging after a test
  # run does not switch them off again; a new folder gets none.
  if [ "$tests" = ON ] || [ ! -f "$build/CMakeCache.txt" ]; then
    args+=(-DTRENZEL_TESTS="$tests")
  fi
  echo "build-all: $platform ($tag) in $build/"
  cmake -S . -B "$build" "${args[@]}" >/dev/null
  if [ "$tests" = ON ]; then
    cmake --build "$build" -j "$jobs"
  else
    cmake --build "$build" -j "$jobs" --target trenzel
  fi
  built=$((built + 1))
done <<<"$platforms"

if [ "$built" -eq 0 ]; then
  echo "build-all: no platform named ${chosen[*]}; the platforms are:" >&2
  echo "$platforms" | sed '/^$/d' | cut -d ' ' -f 1 >&2
  exit 2
fi
