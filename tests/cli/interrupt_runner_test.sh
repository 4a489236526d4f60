#!/usr/bin/env bash
# Interrupts ostrel-host while the plug-in's process works (a plug-in that
# never returns from a sample), as a terminal does: the signal goes to
# ostrel-host's process group, which the plug-in's process is not in.
# ostrel-host handles it: the signal's exit status, no temporary file, the
# older output as it was, and the plug-in's process gone with it.
#
# Under Wine the signal goes to the Windows process whose command line is the
# render's (see interrupt_test.sh), which Wine turns into Ctrl-C.
#
# usage: interrupt_runner_test.sh WORK_DIR "INT TERM" PLUGIN HOST_COMMAND...
set -euo pipefail
work=$1 signals=$2 plugin=$3
shift 3
set -m
ulimit -c 0
source "$(dirname "${BASH_SOURCE[0]}")/watch_render.sh"

for signal in $signals; do
  name=$(basename "$plugin")
  dir=$work/$name-$signal
  rm -rf "$dir"
  mkdir -p "$dir"
  echo old >"$dir/a.pfm"
  (cd "$dir" && exec "$@" render "$plugin" --size 64x64 --output "$dir/a.pfm" --timeout 60 >/dev/null 2>&1) &
  job=$!
  # The outputs' temporaries are made before the plug-in's process starts.
  runner=
  for _ in $(seq 1 2000); do
    if [ -n "$(find "$dir" -maxdepth 1 -name '.ostrel-*.tmp' 2>/dev/null)" ]; then
      [[ "$*" == *.exe* ]] && break
      runner=$(pgrep -P "$job" -f -- "--plug-in-runner" || true)
      [ -n "$runner" ] && break
    fi
    kill -0 "$job" 2>/dev/null || break
    sleep 0.005
  done
  target=-$job  # the job's process group, as a terminal signals it
  if [[ "$*" == *.exe* ]]; then
    sleep 0.5  # the plug-in's process is started by now, and in its sample
    target=$(windows_render_process "$dir")
    [ -n "$target" ] || fail "$name SIG$signal: no Windows process to interrupt"
  else
    [ -n "$runner" ] || fail "$name SIG$signal: the plug-in's process did not start"
  fi
  kill "-$signal" -- "$target"
  status=0
  wait "$job" || status=$?
  # Under Wine the status of a console program ended by Ctrl-C,
  # STATUS_CONTROL_C_EXIT, of which Wine passes on the low byte.
  expected=$((128 + $(kill -l "$signal")))
  [[ "$*" != *.exe* ]] || expected=58
  [ "$status" -eq "$expected" ] || fail "$name SIG$signal: exit status $status, expected $expected"
  left=$(cd "$dir" && ls -A)
  [ "$left" = a.pfm ] || fail "$name SIG$signal: the folder holds: $left"
  [ "$(cat "$dir/a.pfm")" = old ] || fail "$name SIG$signal: a.pfm was changed"
  if [ -n "$runner" ]; then
    for _ in $(seq 1 200); do
      kill -0 "$runner" 2>/dev/null || break
      sleep 0.01
    done
    ! kill -0 "$runner" 2>/dev/null || fail "$name SIG$signal: the plug-in's process $runner outlived ostrel-host"
  fi
  gone=
  [ -z "$runner" ] || gone=", the plug-in's process gone"
  echo "$name SIG$signal: exit $status, no temporary left, a.pfm as it was$gone"
done
