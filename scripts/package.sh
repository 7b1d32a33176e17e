#!/usr/bin/env bash
# Makes the release: builds the module for every platform (scripts/build-all.sh), lays out the
# install folder out/trenzel~/ with every platform's module side by side (each Pd picks its own by
# name), and zips that folder as one archive for Pd's package manager (deken),
# out/trenzel~[vVERSION](PLATFORM)(PLATFORM)....dek, with its SHA-256 digest in a .dek.sha256 file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package

version=$(sed -n 's/^project(trenzel .*VERSION \([0-9.]*\)).*/\1/p' CMakeLists.txt)
scripts/build-all.sh

# Every build installs the same folder with its own module in it; installed one after the other into
# one prefix, they leave one folder with all the modules.
rm -rf "out/trenzel~"
mkdir -p out
tags=""
while read -r platform _ tag; do
  cmake --install "build-$platform" --prefix "$PWD/out" >/dev/null
  tags+="($tag)"
done < <(scripts/build-all.sh --list)
archive="trenzel~[v$version]$tags.dek"

rm -f out/trenzel~*.dek out/trenzel~*.dek.sha256
(cd out && cmake -E tar cf "$archive" --format=zip "trenzel~")
(cd out && sha256sum "$archive" | cut -d ' ' -f 1 >"$archive.sha256")
echo "package: wrote $PWD/out/trenzel~/, $PWD/out/$archive and $PWD/out/$archive.sha256"
