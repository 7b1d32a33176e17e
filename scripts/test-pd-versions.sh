#!/usr/bin/env bash
# Runs the Pd tests (the pd. tests of ctest, in build/) in this system's Pd and in the other Pds of
# the table, each fetched by scripts/fetch-pd.sh into build-pd/NAME and given to the tests through
# TRENZEL_PD_COMMAND, and ends with a line for each Pd. scripts/test.sh runs the Pd of this
# release's backports; sid's runs here only (a minimal root of sid: about 250 MB and half a minute
# the first time).
#   scripts/test-pd-versions.sh              this system's Pd and every Pd of the table
#   scripts/test-pd-versions.sh NAME ...     those (system for this system's)
# A Pd of the same version as this system's is not run again, and a release whose backports have no
# Pd has none to run. TRENZEL_JOBS sets how many tests run at once.
set -euo pipefail
cd "$(dirname "$0")/.."

# The backports of this release (bookworm-backports on Debian 12, trixie-backports on Debian 13)
# build their Pd for its libraries, so it is unpacked beside the system's Pd; sid's needs a root of
# its own.
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
# name        how     suite                  tests left out (a ctest expression, - for none)
pds="
backports     unpack  $release-backports   -
sid           root    sid                  ^pd\.Stress\.
"
# Valgrind cannot run a program through another root's loader (it finds no symbols of the loader to
# redirect), so the stress run under memcheck stays out of the root's Pd; it runs in the others.

names=("$@")
[ ${#names[@]} -gt 0 ] || names=(system $(echo "$pds" | awk 'NF { print $1 }'))
scripts/setup.sh tests
jobs=${TRENZEL_JOBS:-$(nproc)}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTRENZEL_TESTS=ON >/dev/null
cmake --build build -j "$jobs" --target pd_tests >/dev/null

# The upstream part of a Debian version: 0.55.2 of 1:0.55.2+ds-1~bpo12+1.
upstream() {
  local v=${1#*:}
  echo "${v%%[-+~]*}"
}
system_version=$(dpkg-query -W -f='${Version}' puredata-core)

# Runs the Pd tests with another Pd (or, with none given, this system's), leaving out those that
# match the expression; records the outcome in the summary.
summary=()
failed=0
run_tests() {
  local label=$1 command=$2 exclude=$3
  local args=(--test-dir build -R '^pd\.' -j "$jobs" --output-on-failure --no-tests=error)
  [ "$exclude" = - ] || args+=(-E "$exclude")
  echo "test-pd-versions: the Pd tests in $label"
  local pd=(env -u TRENZEL_PD_COMMAND)
  [ -z "$command" ] || pd=(env TRENZEL_PD_COMMAND="$command")
  if "${pd[@]}" ctest "${args[@]}"; then
    summary+=("$label: passed$([ "$exclude" = - ] || echo " (without $exclude)")")
  else
    summary+=("$label: FAILED")
    failed=1
  fi
}

for name in "${names[@]}"; do
  if [ "$name" = system ]; then
    run_tests "Pd $(upstream "$system_version") (this system's, $system_version)" "" -
    continue
  fi
  how=
  read -r _ how suite exclude < <(echo "$pds" | awk -v n="$name" '$1 == n') || true
  [ -n "$how" ] || { echo "test-pd-versions: no Pd named $name" >&2; exit 2; }
  status=0
  command=$(scripts/fetch-pd.sh "$how" "$suite" "build-pd/$name") || status=$?
  if [ "$status" -eq 3 ]; then
    summary+=("$suite: no Pd to run")
    continue
  fi
  [ "$status" -eq 0 ] || exit "$status"
  version=$(cat "build-pd/$name/version")
  label="Pd $(upstream "$version") ($suite, $version)"
  if [ "$(upstream "$version")" = "$(upstream "$system_version")" ]; then
    summary+=("$label: not run again, the same Pd as this system's")
    continue
  fi
  run_tests "$label" "$command" "$exclude"
done

for line in "${summary[@]}"; do
  echo "test-pd-versions: $line"
done
exit "$failed"
