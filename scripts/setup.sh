#!/usr/bin/env bash
# Installs the Debian packages that building, the demo and the tests need, when they are missing.
set -euo pipefail

packages=(puredata-core puredata-dev cmake g++ clang libclang-rt-dev googletest libgtest-dev
  libbenchmark-dev valgrind gnuplot-nox binutils python3)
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
