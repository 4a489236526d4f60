#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly and fast enough for one test each.
#
# A wineserver that a test starts would inherit CTest's output pipes, and CTest
# would wait for it to exit. So the server is started here, detached, and kept
# for a while; the prefix is booted once, under a lock, before any program runs.
set -euo pipefail

# --again-if-wine-dies PROGRAM...: for the GoogleTest suites, which nothing
# signals. Now and then Wine's own loader dies of a Unix signal as a 32-bit
# process ends, after the program has printed its results (SIGSEGV); a
# program's own crash, on any of its threads, ends it with its exception
# code instead (its low byte as the exit status: 5 for 0xC0000005), never a
# signal. So a death by SIGSEGV or SIGBUS runs the program once more, and
# says so. (The loader may die so after a crash too, which then comes back
# in the second run.)
again=
if [ "${1:-}" = --again-if-wine-dies ]; then
  again=yes
  shift
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# Without Wine's crash debugger too (winedbg.exe): for an unhandled exception
# Wine starts it, and it ends the process itself, now and then with status 0
# when several threads crash, so that a crash in a render thread or a test's
# thread passed for a success. Without it Wine ends the process with the
# exception's code. (Our programs end a crash with its code themselves,
# before a debugger is asked: testhost/files/process.h.)
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winedbg.exe,mscoree,mshtml=}

mkdir -p "$WINEPREFIX"

# Without address-space randomisation. Debian's Wine has no preloader, which
# would reserve the addresses Windows programs expect before anything else is
# mapped; so now and then, at random, something of the loader's is already
# where the shared user data page must go, and Wine exits 1 before the
# program starts, saying only "failed to map the shared user data", which
# WINEDEBUG hides. Unrandomised, the layout is the same in every run.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi

# The server outlives this script, so it must not inherit the lock's descriptor:
# it would hold the lock for as long as it runs.
(
  flock 9
  if wineserver -p60 </dev/null >/dev/null 2>&1 9>&- || [ ! -f "$WINEPREFIX/system.reg" ]; then
    "${norandom[@]}" wine wineboot </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$WINEPREFIX.lock"

# A 64-bit program runs straight in Wine's 64-bit loader. Through `wine`,
# which is the 32-bit loader where both are installed, it would run in a
# second process that start.exe launches: slower, deaf to the signals sent
# to the first, and now and then not started at all under load
# ("ShellExecuteEx failed: Internal error").
wine64=/usr/lib/wine/wine64
loader=(wine)
if [ -x "$wine64" ] && [ -f "$1" ]; then
  header=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  machine=$(od -An -tx1 -j$((${header:-0} + 4)) -N2 "$1" 2>/dev/null | tr -d ' \n')
  if [ "$machine" = 6486 ]; then
    loader=("$wine64")
  fi
fi

if [ -n "$again" ]; then
  status=0
  "${norandom[@]}" "${loader[@]}" "$@" || status=$?
  if [ "$status" -eq $((128 + 11)) ] || [ "$status" -eq $((128 + 7)) ]; then  # SIGSEGV, SIGBUS
    echo "wine-run: Wine died of signal $((status - 128)) running $1; running it once more" >&2
    exec "${norandom[@]}" "${loader[@]}" "$@"
  fi
  exit "$status"
fi
exec "${norandom[@]}" "${loader[@]}" "$@"
