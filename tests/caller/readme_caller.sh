#!/usr/bin/env bash
# What a C developer does with the installed folder alone, as the README shows it.
#   readme_caller.sh caller SOURCE_DIR BUILD_DIR PD   builds examples/other.c with the README's
#       commands against an install into a temporary folder and runs it in the real Pd
#   readme_caller.sh header SOURCE_DIR BUILD_DIR      compiles the installed header, included alone,
#       as C99, C11 and C17 and as C++11, C++14, C++17 and C++20, with warnings as errors
#   readme_caller.sh windows SOURCE_DIR BUILD_DIR DRIVER PD_DLL WINE...   the same as caller for the
#       Windows module, built with mingw-w64 against the test host's pd.dll standing in for Pd's, and
#       run under wine by DRIVER, which loads trenzel~ and the caller as Pd for Windows would
set -euo pipefail
mode=$1 source=$2 build=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
externals=$tmp/externals
cmake --install "$build" --prefix "$externals" >"$tmp/install.log"
header=$externals/trenzel~/include/utility.inline
[ -f "$header" ] || { echo "no header in the installed folder: $header" >&2; exit 1; }

if [ "$mode" = header ]; then
  printf '#include "utility.inline"\n' >"$tmp/alone.c"
  cp "$tmp/alone.c" "$tmp/alone.cpp"
  for std in c99 c11 c17; do
    cc -std=$std -Wall -Wextra -Wpedantic -Werror -I"$externals/trenzel~/include" \
      -c "$tmp/alone.c" -o "$tmp/alone.o" || { echo "the header fails as $std" >&2; exit 1; }
  done
  for std in c++11 c++14 c++17 c++20; do
    c++ -std=$std -Wall -Wextra -Wpedantic -Werror -I"$externals/trenzel~/include" \
      -c "$tmp/alone.cpp" -o "$tmp/alone.o" || { echo "the header fails as $std" >&2; exit 1; }
  done
  echo "the installed header compiles alone as C99, C11, C17, C++11, C++14, C++17 and C++20"
  exit 0
fi

readme=$source/README.md
# The README shows examples/other.c as it stands.
awk '/^```c$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$readme" >"$tmp/shown.c"
if ! diff -u "$source/examples/other.c" "$tmp/shown.c"; then
  echo "the README's example differs from examples/other.c" >&2
  exit 1
fi
# The README's build lines for a system: the indented block after its caller-SYSTEM marker, run in
# the externals folder with other.c in it.
build_as_readme_shows() {
  awk -v marker="<!-- caller-$1" 'index($0, marker) == 1 { found = 1; next }
    found && /^    / { print substr($0, 5); started = 1; next }
    found && started { exit }' "$readme" >"$tmp/build.sh"
  [ -s "$tmp/build.sh" ] || { echo "no caller-$1 build lines in the README" >&2; exit 1; }
  cp "$source/examples/other.c" "$externals/other.c"
  (cd "$externals" && bash -euo pipefail "$tmp/build.sh")
}
# Clip(f, 0, 1) for each float sent: 1.5 -> 1, -0.25 -> 0, 0.5 -> 0.5.
floats=(1.5 -0.25 0.5)
expected=("other: 1.5 limited to 0 ... 1 is 1" "other: -0.25 limited to 0 ... 1 is 0"
  "other: 0.5 limited to 0 ... 1 is 0.5")
expect_lines() {
  local status=0
  for line in "${expected[@]}"; do
    grep -qxF "$line" "$1" || { echo "missing line: $line" >&2; status=1; }
  done
  [ $status -eq 0 ] || { cat "$1" >&2; exit 1; }
}

if [ "$mode" = windows ]; then
  driver=$4 pd_dll=$5
  shift 5
  # Pd's installation folder as the README names it: its headers in src/, pd.dll in bin/.
  export PD=$tmp/pd
  mkdir -p "$PD/bin"
  ln -s /usr/include/pd "$PD/src"
  cp "$pd_dll" "$PD/bin/pd.dll"
  build_as_readme_shows windows
  # The driver finds pd.dll beside itself; the caller binds to the trenzel~ it loaded first.
  "$@" "$driver" "$externals/trenzel~/trenzel~.m_amd64" "$externals/other/other.m_amd64" other \
    "${floats[@]}" >"$tmp/console.log" 2>&1 || { cat "$tmp/console.log" >&2; exit 1; }
  tr -d '\r' <"$tmp/console.log" >"$tmp/lines.log" # a Windows program ends its lines with CR LF
  expect_lines "$tmp/lines.log"
  echo "the README's caller, built for Windows against the installed folder, printed its lines"
  exit 0
fi

pd=$4
build_as_readme_shows linux

cat >"$tmp/caller.pd" <<EOF
#N canvas 0 0 400 300 12;
#X obj 10 10 loadbang;
#X msg 10 40 ${floats[0]} \, ${floats[1]} \, ${floats[2]};
#X obj 10 70 other;
#X msg 120 40 \; pd quit;
#X connect 0 0 1 0;
#X connect 1 0 2 0;
#X connect 0 0 3 0;
EOF
log=$tmp/pd.log
# The rate is given, as in every Pd test (from Pd 0.56 on the default is 48000, not 44100).
"$pd" -nogui -batch -noprefs -noaudio -nrt -stderr -r 44100 -path "$externals" -open "$tmp/caller.pd" \
  2>"$log" || true
if grep -E "couldn't create|error|fail" "$log"; then
  cat "$log" >&2
  exit 1
fi
expect_lines "$log"
echo "the README's caller, built against the installed folder, printed its three lines in Pd"
