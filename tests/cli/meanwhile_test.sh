#!/usr/bin/env bash
# What happens to a long ostrel-host render when something happens meanwhile,
# once for each case given:
#
#   second-run    another render onto one of its names is refused, naming the
#                 file, exit 1; the first goes on to its end, its set whole.
#   killed-run    a render killed (SIGKILL: nothing of it can clean up) leaves
#                 its lock; the next render onto those names takes it over,
#                 succeeds and leaves no lock.
#   moved-folder  the outputs' folder is moved: natively the render fails,
#                 says so once, and removes its temporary files from where the
#                 folder went; a Windows program holds the folder, so that
#                 Windows (and Wine) refuses to rename it, and the render ends
#                 well where it was told to write.
#
# The long render is of SIZE (16384x1024, two outputs of 200 MB each, by
# default; under the sanitizers, which make it slower, a smaller one does).
#
# usage: meanwhile_test.sh WORK_DIR "second-run killed-run moved-folder" SIZE HOST_COMMAND...
set -euo pipefail
work=$1 cases=$2 size=$3
shift 3
set -m
ulimit -c 0
source "$(dirname "${BASH_SOURCE[0]}")/watch_render.sh"

windows=
[[ "$*" == *.exe* ]] && windows=yes

# The render's own process, under Wine the Windows one.
render_process() {
  local dir=$1 pid=$2
  if [ -n "$windows" ]; then
    windows_render_process "$dir"
  else
    echo "$pid"
  fi
}

# A render of two large outputs, caught writing them; or, with
# `slow`, on one thread, caught once it holds its folder, seconds before it
# writes.
long_render() {
  local dir=$1 slow=${2:-}
  local threads=() caught_when=written
  [ -z "$slow" ] || threads=(--threads 1) caught_when=made
  (cd "$dir" && exec "${host[@]}" render --size "$size" "${threads[@]}" --output "$dir/a.pfm" --output "$dir/b.pfm" \
    >"$dir.out" 2>"$dir.err") &
  pid=$!
  caught "$dir" "$pid" "$caught_when" || { wait "$pid" || true; fail "$name: the long render wrote nothing to catch: $(cat "$dir.err")"; }
}

host=("$@")
for name in $cases; do
  dir=$work/$name
  rm -rf "$dir"
  mkdir -p "$dir"
  case $name in
    second-run)
      # The second run must come while the first still runs, which a busy
      # machine may not give it: tried again when the first had ended.
      for attempt in 1 2 3; do
        rm -rf "$dir" && mkdir -p "$dir"
        echo old >"$dir/b.pfm"
        long_render "$dir" slow
        status=0
        (cd "$dir" && "${host[@]}" render --size 8x8 --output c.pfm --output b.pfm >/dev/null 2>"$dir.second") || status=$?
        kill -0 "$pid" 2>/dev/null && break
        wait "$pid" || true
        [ "$attempt" -lt 3 ] || fail "$name: the first run ended before the second, three times"
      done
      [ "$status" -eq 1 ] || fail "$name: the second run exited $status, expected 1: $(cat "$dir.second")"
      grep -q "b\.pfm is being written by another run of ostrel-host" "$dir.second" ||
        fail "$name: the second run did not name the file: $(cat "$dir.second")"
      status=0
      wait "$pid" || status=$?
      [ "$status" -eq 0 ] || fail "$name: the first run exited $status: $(cat "$dir.err")"
      left=$(cd "$dir" && ls -A | tr '\n' ' ')
      [ "$left" = "a-curve.svg a-sheet.png a.pfm b.pfm " ] || fail "$name: the folder holds: $left"
      [ "$(stat -c %s "$dir/b.pfm")" -gt 1000000 ] || fail "$name: b.pfm is not the first run's"
      echo "$name: refused while the first ran, which then went in whole"
      ;;
    killed-run)
      long_render "$dir" slow
      kill -KILL "$(render_process "$dir" "$pid")"
      wait "$pid" || true
      [ -n "$(cd "$dir" && ls -A | grep '\.lock$')" ] || [ -n "$windows" ] ||
        fail "$name: the killed run left no lock to take over"
      status=0
      (cd "$dir" && "${host[@]}" render --size 8x8 --output a.pfm --output b.pfm >/dev/null 2>"$dir.second") || status=$?
      [ "$status" -eq 0 ] || fail "$name: the next run exited $status: $(cat "$dir.second")"
      locks=$(cd "$dir" && ls -A | grep '\.lock$' || true)
      [ -z "$locks" ] || fail "$name: a lock is left: $locks"
      [ "$(stat -c %s "$dir/b.pfm")" -lt 100000 ] || fail "$name: b.pfm is not the next run's"
      echo "$name: the lock of a killed run was taken over, and none is left"
      ;;
    moved-folder)
      mkdir -p "$dir/out"
      echo old >"$dir/out/a.pfm"
      if [ -n "$windows" ]; then
        # A Windows program's rename, as Explorer's: refused while the render
        # holds the folder (long enough for Wine to start cmd.exe, however busy
        # the machine).
        long_render "$dir/out" slow
        (cd "$dir" && "${host[0]}" cmd /c move out moved >/dev/null 2>&1) || true
        kill -0 "$pid" 2>/dev/null || fail "$name: the render ended before the rename was tried"
        [ -d "$dir/out" ] && [ ! -e "$dir/moved" ] || fail "$name: Windows renamed the folder a render holds"
        status=0
        wait "$pid" || status=$?
        [ "$status" -eq 0 ] || fail "$name: the render exited $status: $(cat "$dir/out.err")"
        left=$(cd "$dir/out" && ls -A | tr '\n' ' ')
        [ "$left" = "a-curve.svg a-sheet.png a.pfm b.pfm " ] || fail "$name: the folder holds: $left"
        echo "$name: the folder could not be renamed while the render held it, and the render went in whole"
      else
        long_render "$dir/out"
        mv "$dir/out" "$dir/moved"
        status=0
        wait "$pid" || status=$?
        [ "$status" -eq 1 ] || fail "$name: the render exited $status, expected 1"
        [ "$(grep -c 'was moved or removed' "$dir/out.err")" -eq 1 ] || fail "$name: $(cat "$dir/out.err")"
        ! grep -q "cannot remove" "$dir/out.err" || fail "$name: $(cat "$dir/out.err")"
        left=$(cd "$dir/moved" && ls -A | tr '\n' ' ')
        [ "$left" = "a.pfm " ] || fail "$name: the moved folder holds: $left"
        [ "$(cat "$dir/moved/a.pfm")" = old ] || fail "$name: a.pfm was changed"
        echo "$name: said once, and nothing of the render is left where the folder went"
      fi
      ;;
    *) fail "unknown case $name" ;;
  esac
done
