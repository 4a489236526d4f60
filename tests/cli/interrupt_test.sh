#!/usr/bin/env bash
# Interrupts ostrel-host render while it writes its outputs, once for each
# signal given, and checks what an interrupted run leaves: no temporary file,
# no lock, no output, the older file of an output's name as it was; and how
# it ends. Natively the run dies of the signal itself (run_limited.py says
# "ended by signal N"), as a shell must see to stop a loop; a Windows program
# ends as the console's Ctrl-C ends it, with STATUS_CONTROL_C_EXIT, whose low
# byte, 58, is the status Wine passes on.
#
# Under Wine the 64-bit program runs as a process of its own beside the one
# started here (which waits for it and passes on its status), so the signal
# goes to the process whose command line is the render's, as a terminal's
# Ctrl-C reaches every process in it.
#
# A signal named NAME:ignored is ignored when the run starts (as under
# nohup): the run must go on to its end and write its outputs. INT:loop runs
# the render twice in a shell loop and sends SIGINT to the whole job, as a
# terminal's Ctrl-C does: the loop must stop after the first.
#
# usage: interrupt_test.sh WORK_DIR "INT TERM HUP QUIT XCPU SEGV HUP:ignored INT:loop" HOST_COMMAND...
set -euo pipefail
work=$1 signals=$2
shift 2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Background jobs in a process group of their own, with SIGINT not ignored,
# as a terminal's job would have it; and no core file in the folder.
set -m
ulimit -c 0
source "$here/watch_render.sh"

windows=
[[ "$*" == *.exe* ]] && windows=yes

# The process to signal: the render's own (run_limited.py's child), under
# Wine the Windows one.
render_process() {
  local dir=$1 parent=$2
  if [ -n "$windows" ]; then
    windows_render_process "$dir"
  else
    pgrep -P "$parent" | head -1
  fi
}

for case in $signals; do
  signal=${case%%:*}
  mode=${case#"$signal"}
  mode=${mode#:}
  dir=$work/$signal${mode:+-$mode}
  rm -rf "$dir"
  mkdir -p "$dir"
  echo old >"$dir/a.pfm"
  # Two outputs of 200 MB each: long enough a write to be caught in.
  render=("$@" render --size 16384x1024 --output "$dir/a.pfm" --output "$dir/b.pfm")

  if [ "$mode" = loop ]; then
    # A shell of its own, as a script is run: a subshell of this one would
    # die of the signal itself, whatever the render did.
    (cd "$dir" && exec bash -c 'for _ in 1 2; do echo started >>runs; "$@" >/dev/null 2>&1; done' loop "${render[@]}") &
    job=$!
    caught "$dir" "$job" || { wait "$job" || true; fail "SIG$signal loop: the render wrote nothing to catch"; }
    kill "-$signal" -- "-$job"
    wait "$job" || true
    runs=$(wc -l <"$dir/runs")
    [ "$runs" -eq 1 ] || fail "SIG$signal loop: the loop went on after the interrupt ($runs runs started)"
    left=$(cd "$dir" && ls -A | tr '\n' ' ')
    [ "$left" = "a.pfm runs " ] || fail "SIG$signal loop: the folder holds: $left"
    echo "SIG$signal to a shell loop: it stopped after the first run, which left nothing"
    continue
  fi

  # Natively through run_limited.py, which says whether the run died of a signal.
  reporter=(python3 "$here/run_limited.py")
  [ -z "$windows" ] || reporter=()
  (
    [ "$mode" != ignored ] || trap '' "$signal"
    cd "$dir" && exec "${reporter[@]}" "${render[@]}" >/dev/null 2>"$dir.err"
  ) &
  pid=$!
  caught "$dir" "$pid" || { wait "$pid" || true; fail "SIG$signal: the render wrote nothing to catch"; }
  target=$(render_process "$dir" "$pid")
  [ -n "$target" ] || fail "SIG$signal: no process to interrupt"
  kill "-$signal" "$target"
  status=0
  wait "$pid" || status=$?
  if [ "$mode" = ignored ]; then
    [ "$status" -eq 0 ] || fail "SIG$signal ignored: exit status $status, expected 0"
    left=$(cd "$dir" && ls -A | tr '\n' ' ')
    [ "$left" = "a-curve.svg a-sheet.png a.pfm b.pfm " ] || fail "SIG$signal ignored: the folder holds: $left"
    [ "$(head -c 2 "$dir/a.pfm")" = PF ] || fail "SIG$signal ignored: a.pfm is not the render"
    echo "SIG$signal ignored on entry: the run went on to its end"
    continue
  fi
  number=$(kill -l "$signal")
  if [ -n "$windows" ]; then
    [ "$status" -eq 58 ] || fail "SIG$signal: exit status $status, expected 58 (STATUS_CONTROL_C_EXIT)"
  else
    [ "$status" -eq $((128 + number)) ] || fail "SIG$signal: exit status $status, expected $((128 + number))"
    grep -q "ended by signal $number " "$dir.err" ||
      fail "SIG$signal: the run did not die of the signal: $(cat "$dir.err")"
  fi
  left=$(cd "$dir" && ls -A)
  [ "$left" = a.pfm ] || fail "SIG$signal: the folder holds: $left"
  [ "$(cat "$dir/a.pfm")" = old ] || fail "SIG$signal: a.pfm was changed"
  echo "SIG$signal: exit $status, no temporary or lock left, a.pfm as it was"
done
