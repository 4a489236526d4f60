#!/usr/bin/env bash
# Interrupts ostrel-host render while it writes its outputs, once for each
# signal given, and checks what an interrupted run leaves: no temporary file,
# no output, the older file of an output's name as it was, and the signal's
# conventional exit status (128 + its number).
#
# Under Wine the 64-bit program runs as a process of its own beside the one
# started here (which waits for it and passes on its status), so the signal
# goes to the process whose command line is the render's, as a terminal's
# Ctrl-C reaches every process in it.
#
# A signal named NAME:ignored is ignored when the run starts (as under
# nohup): the run must go on to its end and write its outputs.
#
# usage: interrupt_test.sh WORK_DIR "INT TERM HUP SEGV HUP:ignored" HOST_COMMAND...
set -euo pipefail
work=$1 signals=$2
shift 2
# Background jobs in a process group of their own, with SIGINT not ignored,
# as a terminal's job would have it; and no core file in the folder.
set -m
ulimit -c 0

fail() {
  echo "$*"
  exit 1
}

for case in $signals; do
  signal=${case%:ignored}
  ignored=
  [ "$signal" = "$case" ] || ignored=yes
  dir=$work/$signal${ignored:+-ignored}
  rm -rf "$dir"
  mkdir -p "$dir"
  echo old >"$dir/a.pfm"
  # Two outputs of 200 MB each: long enough a write to be caught in.
  (
    [ -z "$ignored" ] || trap '' "$signal"
    cd "$dir" && exec "$@" render --size 16384x1024 --output "$dir/a.pfm" --output "$dir/b.pfm" >/dev/null
  ) &
  pid=$!
  caught=
  for _ in $(seq 1 6000); do
    if [ -n "$(find "$dir" -maxdepth 1 -name '.ostrel-*.tmp' -size +0 2>/dev/null)" ]; then
      caught=yes
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.005
  done
  [ -n "$caught" ] || { wait "$pid" || true; fail "SIG$signal: the render wrote nothing to catch"; }
  target=$pid
  if [[ "$*" == *.exe* ]]; then
    target=$(pgrep -af "ostrel-host\.exe render .*$dir/a\.pfm" | grep -v 'start\.exe' | cut -d' ' -f1 | head -1)
    [ -n "$target" ] || fail "SIG$signal: no Windows process to interrupt"
  fi
  kill "-$signal" "$target"
  status=0
  wait "$pid" || status=$?
  if [ -n "$ignored" ]; then
    [ "$status" -eq 0 ] || fail "SIG$signal ignored: exit status $status, expected 0"
    left=$(cd "$dir" && ls -A | tr '\n' ' ')
    [ "$left" = "a-curve.svg a-sheet.png a.pfm b.pfm " ] || fail "SIG$signal ignored: the folder holds: $left"
    [ "$(head -c 2 "$dir/a.pfm")" = PF ] || fail "SIG$signal ignored: a.pfm is not the render"
    echo "SIG$signal ignored on entry: the run went on to its end"
    continue
  fi
  expected=$((128 + $(kill -l "$signal")))
  [ "$status" -eq "$expected" ] || fail "SIG$signal: exit status $status, expected $expected"
  left=$(cd "$dir" && ls -A)
  [ "$left" = a.pfm ] || fail "SIG$signal: the folder holds: $left"
  [ "$(cat "$dir/a.pfm")" = old ] || fail "SIG$signal: a.pfm was changed"
  echo "SIG$signal: exit $status, no temporary left, a.pfm as it was"
done
