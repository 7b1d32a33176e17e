#!/usr/bin/env bash
# The release archive as a user gets it: unpacked into a fresh folder, its trenzel~/ folder holds the
# help patch, the examples, the header, README and LICENSE and every platform's module; the help
# patch, opened from there in each Pd given, loads that Pd's own module from beside it (Pd started
# without any search path), prints the banner once, runs with DSP on and says not one error.
#   archive_test.sh ARCHIVE SUFFIX=PD_COMMAND...
# e.g. archive_test.sh 'out/trenzel~[v1.0](Linux-amd64-32).dek' '.pd_linux=pd'
set -euo pipefail
archive=$1
shift
banner="trenzel~: phasor with loop points - v1.0 - Halvord"
# What shows a patch did not load or run as written (as the Pd tests read Pd's console).
problems="couldn't create|connection failed|error|bad |can't|Segmentation|Aborted"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && cmake -E tar xf "$OLDPWD/$archive")
folder=$tmp/trenzel~
failed=0
fail() {
  echo "archive_test: $*" >&2
  failed=1
}

for file in trenzel~-help.pd examples/looper.pd examples/multi-looper.pd examples/other.c \
  include/utility.inline README.md LICENSE; do
  [ -f "$folder/$file" ] || fail "no $file in the archive"
done
for pd in "$@"; do
  [ -f "$folder/trenzel~${pd%%=*}" ] || fail "no trenzel~${pd%%=*} in the archive"
done
extra=$(cd "$tmp" && find . -type f | sed 's|^\./||' | grep -v '^trenzel~/' || true)
[ -z "$extra" ] || fail "files outside trenzel~/ in the archive: $extra"

# A patch that opens the help patch from the unpacked folder, as a user does, runs DSP for a tenth
# of a second of logical time and quits.
cat >"$tmp/open-help.pd" <<EOF
#N canvas 0 0 400 300 12;
#X obj 10 10 loadbang;
#X obj 10 40 t b b b;
#X msg 10 70 \\; pd open trenzel~-help.pd $folder;
#X msg 10 100 \\; pd dsp 1;
#X obj 10 130 delay 100;
#X msg 10 160 \\; pd quit;
#X connect 0 0 1 0;
#X connect 1 2 2 0;
#X connect 1 1 3 0;
#X connect 1 0 4 0;
#X connect 4 0 5 0;
EOF

for pd in "$@"; do
  suffix=${pd%%=*} command=${pd#*=}
  log=$tmp/help${suffix//./-}.stderr
  # The rate is given, as in every Pd test (from Pd 0.56 on the default is 48000, not 44100).
  # shellcheck disable=SC2086 # the command is a program with its options
  timeout 120 $command -nogui -batch -noprefs -noaudio -nrt -nostdpath -verbose -stderr -r 44100 \
    -open "$tmp/open-help.pd" </dev/null >/dev/null 2>"$log" || fail "Pd ($command) exited with $?"
  if grep -E "$problems" "$log" >"$tmp/problems"; then
    fail "the help patch in $command:" "$(cat "$tmp/problems")"
  fi
  [ "$(grep -cxF "$banner" "$log")" -eq 1 ] || fail "not one banner in $command"
  grep -qF "$folder/trenzel~$suffix and succeeded" "$log" ||
    fail "$command did not load trenzel~$suffix from the archive"
  [ "$failed" -eq 0 ] || { cat "$log" >&2; break; }
  echo "archive_test: the help patch runs from the archive in $command with trenzel~$suffix"
done
[ "$failed" -eq 0 ] && echo "archive_test: 1 passed, 0 failed" || echo "archive_test: 0 passed, 1 failed"
exit "$failed"
