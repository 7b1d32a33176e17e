#!/usr/bin/env bash
# Makes the release: builds the module for every platform (scripts/build-all.sh), installs each into
# one folder out/trenzel~/ (the modules side by side, with the help patch, examples, header, README and
# LICENSE) and zips that for Pd's package manager (deken) as
# out/trenzel~[vVERSION](OS-CPU-FLOATSIZE)(...).dek, one such tag per platform, with the archive's
# SHA-256 digest beside it in a .dek.sha256 file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release

version=$(sed -n 's/^project(trenzel .*VERSION \([0-9.]*\)).*/\1/p' CMakeLists.txt)
scripts/build-all.sh
platforms=$(scripts/build-all.sh --list)
tags=$(echo "$platforms" | awk '{ printf "(%s)", $2 }')
archive="trenzel~[v$version]$tags.dek"

rm -rf out/trenzel~
mkdir -p out
for platform in $(echo "$platforms" | awk '{ print $1 }'); do
  cmake --install "build-$platform" --prefix out >/dev/null
done
rm -f out/*.dek out/*.dek.sha256
(cd out && cmake -E tar cf "$archive" --format=zip "trenzel~")
(cd out && sha256sum "$archive" | cut -d ' ' -f 1 >"$archive.sha256")
echo "package: wrote $PWD/out/trenzel~/ and $PWD/out/$archive with $archive.sha256"
