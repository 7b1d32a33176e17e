#!/usr/bin/env bash
# The tests of the other Linux architectures, under qemu-user on this x86-64 machine; run by
# scripts/test.sh after the native tests, whose build/ it uses. For each of arm64 and armhf:
#   - the unit tests built for it (the exactness test against the plain model among them), run under
#     emulation against its module;
#   - Debian's Pd 0.53.1 of that architecture under emulation, driven by the native pd_tests: the
#     patches that record the object's outlets, compared bit for bit with the x86-64 module in the
#     test host, and the demo and the looper;
# and then the release: scripts/package.sh, and its archive unpacked and its help patch opened in
# each architecture's Pd (tests/package/archive_test.sh).
# Emulated programs must not fork or start threads: this machine's qemu-user never returns either.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh tests
jobs=${TRENZEL_JOBS:-$(nproc)}

# platform     Debian architecture  emulator, as the processor of the oldest Raspberry Pi of each
emulated="
linux-arm64    arm64                qemu-aarch64 -cpu cortex-a53
linux-armhf    armhf                qemu-arm -cpu cortex-a7
"
# The native pd_tests that run in another architecture's Pd: the recordings and the example patches.
# The help patch runs from the archive below; the install and the stress run are the native ones'.
pd_filter='InPd.*:InPd/Rates.*:Blocks/SampleAccurate.*'
pd_filter+=':Patches/Looper.PlaysInTuneWithinUnitRange/r44100:Patches/Demo.WritesWhatTheObjectGives/r44100'

# Debian's Pd for ARCH, the same version as this machine's, unpacked into build-cross/pd-ARCH/;
# prints the path of its program.
foreign_pd() {
  local arch=$1 dir=build-cross/pd-$1
  local version
  version=$(dpkg-query -W -f='${Version}' puredata-core)
  if [ "$(cat "$dir/version" 2>/dev/null)" != "$version" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/deb"
    (cd "$dir/deb" &&
      apt-get download -qq -o APT::Sandbox::User=root "puredata-core:$arch=$version")
    dpkg-deb -x "$dir"/deb/puredata-core_*.deb "$dir/root"
    echo "$version" >"$dir/version"
  fi
  echo "$PWD/$dir/root/usr/lib/puredata/bin/pd"
}

platforms=$(echo "$emulated" | awk 'NF { print $1 }')
TRENZEL_PLATFORMS=$platforms scripts/build-all.sh -DTRENZEL_TESTS=ON

# The module's file name suffix in a build folder.
suffix() {
  sed -n 's/^TRENZEL_MODULE_SUFFIX:STRING=//p' "$1/CMakeCache.txt"
}

archive_pds=("$(suffix build)=pd")
while read -r platform arch emulator; do
  [ -n "$platform" ] || continue
  echo "test-cross: $platform, the unit tests under $emulator"
  cmake --build "build-$platform" -j "$jobs"
  ctest --test-dir "build-$platform" -j "$jobs" --output-on-failure --no-tests=error

  pd=$(foreign_pd "$arch")
  echo "test-cross: $platform, Debian's Pd for $arch under $emulator"
  TRENZEL_PD_COMMAND="$emulator -L / $pd" TRENZEL_PD_OBJECTS="$PWD/build-$platform/objects" \
    build/tests/pd_tests --gtest_filter="$pd_filter"
  archive_pds+=("$(suffix "build-$platform")=$emulator -L / $pd")
done <<<"$emulated"

scripts/package.sh
archive=$(ls out/trenzel~*.dek)
tests/package/archive_test.sh "$archive" "${archive_pds[@]}"
