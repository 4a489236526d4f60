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
# usage: interrupt_test.sh WORK_DIR "INT TERM HUP" HOST_COMMAND...
set -euo pipefail
work=$1 signals=$2
shift 2

fail() {
  echo "$*"
  exit 1
}

for signal in $signals; do
  dir=$work/$signal
  rm -rf "$dir"
  mkdir -p "$dir"
  echo old >"$dir/a.pfm"
  # Two outputs of 200 MB each: long enough a write to be caught in.
  (cd "$dir" && exec "$@" render --size 16384x1024 --output "$dir/a.pfm" --output "$dir/b.pfm" >/dev/null) &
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
  expected=$((128 + $(kill -l "$signal")))
  [ "$status" -eq "$expected" ] || fail "SIG$signal: exit status $status, expected $expected"
  left=$(cd "$dir" && ls -A)
  [ "$left" = a.pfm ] || fail "SIG$signal: the folder holds: $left"
  [ "$(cat "$dir/a.pfm")" = old ] || fail "SIG$signal: a.pfm was changed"
  echo "SIG$signal: exit $status, no temporary left, a.pfm as it was"
done
