#!/usr/bin/env bash
# Installs the Debian packages that the project's scripts need, when they are missing. Nothing is
# taken from recommended packages: every program a script or the build calls is named here.
#   scripts/setup.sh          what building the module and running the demo need
#   scripts/setup.sh release  that, and the cross compilers that build the other platforms' modules
#   scripts/setup.sh tests    all of that, and what the tests, the fuzz targets and the benchmarks need
set -euo pipefail

# Building and the demo: CMake with make as its build tool, the C and C++ compilers (the project
# enables both), Pd and its headers, and gnuplot for the demo's plot.
packages=(cmake make gcc g++ puredata-core puredata-dev gnuplot-nox)
# The Windows module: mingw-w64's compilers in their POSIX-threads variant (GoogleTest needs std::mutex,
# which the win32 variant lacks), its headers and libraries, and its binutils (dlltool makes the
# import library of pd.dll, objdump reads the module's tables).
cross=(gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64)
case "${1:-}" in
  "") ;;
  release)
    packages+=("${cross[@]}")
    ;;
  tests)
    # clang and its sanitizer and libFuzzer runtimes for the fuzz targets; GoogleTest and Google
    # Benchmark; valgrind for the stress run in Pd; nm (binutils) for the symbol table test; python3
    # for the side-by-side benchmark's smoke run and the Windows module's table check; wine64 runs
    # the Windows tests (GoogleTest's sources in googletest are built for Windows as well).
    packages+=("${cross[@]}" clang libclang-rt-dev googletest libgtest-dev libbenchmark-dev valgrind
      binutils python3 wine64)
    ;;
  *)
    echo "usage: scripts/setup.sh [release | tests]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
