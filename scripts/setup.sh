#!/usr/bin/env bash
# Installs the Debian packages that the project's scripts need, when they are missing. Nothing is
# taken from recommended packages: every program a script or the build calls is named here.
#   scripts/setup.sh          what building the module and running the demo need
#   scripts/setup.sh release  that, and the cross compilers that build the other platforms' modules
#   scripts/setup.sh tests    all of that, and what the tests, the fuzz targets and the benchmarks need,
#                             the other architectures' programs under emulation among them
# Where Debian's releases name a package differently, the entry lists the names in turn, a|b, the
# newest first: the first that this system's apt offers is installed (Debian 13 renamed many
# libraries in its 64-bit time transition, libasound2 to libasound2t64 among them).
set -euo pipefail

# Building and the demo: CMake with make as its build tool, the C and C++ compilers (the project
# enables both), Pd and its headers, and gnuplot for the demo's plot.
packages=(cmake make gcc g++ puredata-core puredata-dev gnuplot-nox)
# The Windows module: mingw-w64's compilers in their POSIX-threads variant (GoogleTest needs std::mutex,
# which the win32 variant lacks), its headers and libraries, and its binutils (dlltool makes the
# import library of pd.dll, objdump reads the module's tables).
cross=(gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64)
# The arm64 and armhf modules: Debian's cross compilers, with their binutils (nm lists the modules'
# symbols).
cross+=(gcc-aarch64-linux-gnu g++-aarch64-linux-gnu binutils-aarch64-linux-gnu
  gcc-arm-linux-gnueabihf g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf)
foreign=()
case "${1:-}" in
  "") ;;
  release)
    packages+=("${cross[@]}")
    ;;
  tests)
    # clang and its sanitizer and libFuzzer runtimes for the fuzz targets; GoogleTest and Google
    # Benchmark; valgrind for the stress run in Pd; nm (binutils) for the symbol table test; python3
    # for the side-by-side benchmark's smoke run and the Windows module's table check; wine64 runs
    # the Windows tests (GoogleTest's sources in googletest are built for Windows as well);
    # debootstrap makes the root of Debian's newest release for scripts/test-pd-versions.sh.
    packages+=("${cross[@]}" clang libclang-rt-dev googletest libgtest-dev libbenchmark-dev valgrind
      binutils python3 wine64 debootstrap)
    # The ARM tests: qemu-user runs the arm64 and armhf programs, and Debian's Pd of each (its own
    # package is unpacked into build-cross/ by scripts/test-cross.sh) needs these libraries of its
    # architecture, installed beside this machine's through multiarch.
    foreign=(arm64 armhf)
    packages+=(qemu-user)
    for arch in "${foreign[@]}"; do
      packages+=("libc6:$arch" "libgcc-s1:$arch" "libstdc++6:$arch" "libasound2t64:$arch|libasound2:$arch"
        "libjack-jackd2-0:$arch" "libportaudio2:$arch")
    done
    ;;
  *)
    echo "usage: scripts/setup.sh [release | tests]" >&2
    exit 2
    ;;
esac

# Whether a package is installed. (grep reads all of its input, without -q: under pipefail, a writer
# cut short by an early exit would fail the test.)
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep "install ok installed" >/dev/null
}

# Whether apt offers a package (a real one, not only a name that others provide).
offered() {
  apt-cache show --no-all-versions "$1" 2>/dev/null | grep '^Version:' >/dev/null
}

# The entries none of whose names is installed yet.
missing=()
for entry in "${packages[@]}"; do
  IFS='|' read -r -a names <<<"$entry"
  found=
  for name in "${names[@]}"; do
    ! installed "$name" || found=1
  done
  [ -n "$found" ] || missing+=("$entry")
done
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
for arch in "${foreign[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "setup: adding the architecture $arch"
    "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
  fi
done
[ ${#missing[@]} -gt 0 ] || exit 0

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
# Each entry becomes the first of its names that apt offers (the lists are fresh only now).
install=()
for entry in "${missing[@]}"; do
  IFS='|' read -r -a names <<<"$entry"
  pick=
  for name in "${names[@]}"; do
    if offered "$name"; then
      pick=$name
      break
    fi
  done
  if [ -z "$pick" ]; then
    echo "setup: apt offers none of ${names[*]}" >&2
    exit 1
  fi
  install+=("$pick")
done
echo "setup: installing ${install[*]}"
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${install[@]}"
