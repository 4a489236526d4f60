#!/usr/bin/env bash
# A crash away from the main thread ends the program with the crash's own
# status, every time: with a plug-in that crashes on every thread but the one
# that created its instance (tests/fixtures/plugins/thread_crash_plugin.cpp),
#
#   render           `ostrel-host render --in-process` crashes in its own
#                    render threads;
#   test-thread      the conformance suite's Threads tests crash in the
#                    threads they start;
#   render-isolated  `ostrel-host render` as it runs by default: the render
#                    threads of the plug-in's own process crash.
#
# Each run of the first two must end with 0xC0000005 (Wine gives its low
# byte, 5, as the exit status) and say what crashed where, in the form a
# crash report gives (MODULE+OFFSET); an isolated render must end with exit 1
# and say the same of the plug-in's process. A render must leave no
# temporary file. Wine's crash debugger
# is left on, as a Windows with a debugger or its error reporting would
# have one: Wine's ended such a process with 0 now and then, so each case
# runs many times. Now and then Wine's own 32-bit loader dies of SIGSEGV as
# it tears down a process whose threads crashed, after the program ended it
# with the code (a Windows parent such as cmd still sees 0xC0000005, the
# status Wine recorded); such a run counts when the program had said so,
# and the count is printed.
#
# usage: crash_test.sh WINE_RUN RUNS render|test-thread PROGRAM PLUGIN WORK_DIR
set -euo pipefail
wine=$1 runs=$2 kind=$3 program=$4 plugin=$5 work=$6

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

case $kind in
  render)
    command=("$wine" "$program" render "$plugin" --size 64x64 --output a.pfm --in-process)
    crashed="ostrel-host: crashed: access violation \(0xC0000005\) at $(basename "$plugin")\+0x[0-9a-f]+$"
    expected=5
    ;;
  render-isolated)
    command=("$wine" "$program" render "$plugin" --size 64x64 --output a.pfm)
    crashed="ostrel-host render: .*the plug-in crashed .*exception 0xC0000005 \(access violation\) at $(basename "$plugin")\+0x[0-9a-f]+"
    expected=1
    ;;
  test-thread)
    command=(env "OSTREL_PLUGIN=$plugin" "$wine" "$program" "--gtest_filter=Threads.*")
    crashed="ostrel_conformance: crashed in Threads\.[A-Za-z]+: access violation \(0xC0000005\) at $(basename "$plugin")\+0x[0-9a-f]+$"
    expected=5
    ;;
  *) fail "unknown case $kind" ;;
esac

statuses=()
loader_deaths=0
for ((run = 1; run <= runs; run++)); do
  rm -rf "$work"
  mkdir -p "$work"
  status=0
  (cd "$work" && WINEDLLOVERRIDES=mscoree,mshtml= "${command[@]}" >stdout.txt 2>stderr.txt) || status=$?
  statuses+=("$status")
  said=false
  grep -qE "$crashed" "$work/stderr.txt" && said=true
  if [ "$status" -eq $((128 + 11)) ] && $said; then
    loader_deaths=$((loader_deaths + 1))
  elif [ "$status" -ne "$expected" ]; then
    cat "$work/stderr.txt" >&2
    fail "run $run of $runs exited $status, not $expected; the runs so far: ${statuses[*]}"
  fi
  $said || {
    cat "$work/stderr.txt" >&2
    fail "run $run: standard error has no line matching '$crashed'"
  }
  left=$(cd "$work" && find . -mindepth 1 ! -name stdout.txt ! -name stderr.txt)
  [ -z "$left" ] || fail "run $run left $left"
done
grep -E "$crashed" "$work/stderr.txt"
echo "crash $kind $(basename "$(dirname "$program")"): exit $expected in $((runs - loader_deaths)) of $runs runs," \
  "Wine's loader died after the program's end in $loader_deaths"
