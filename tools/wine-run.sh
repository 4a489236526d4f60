#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly and fast enough for one test each.
#
# A wineserver that a test starts would inherit CTest's output pipes, and CTest
# would wait for it to exit. So the server is started here, detached, and kept
# for a while; the prefix is booted once, under a lock, before any program runs.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

mkdir -p "$WINEPREFIX"
# The server outlives this script, so it must not inherit the lock's descriptor:
# it would hold the lock for as long as it runs.
(
  flock 9
  if wineserver -p60 </dev/null >/dev/null 2>&1 9>&- || [ ! -f "$WINEPREFIX/system.reg" ]; then
    wine wineboot </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$WINEPREFIX.lock"

# A 64-bit program runs straight in Wine's 64-bit loader. Through `wine`,
# which is the 32-bit loader where both are installed, it would run in a
# second process that start.exe launches: slower, deaf to the signals sent
# to the first, and now and then not started at all under load
# ("ShellExecuteEx failed: Internal error").
wine64=/usr/lib/wine/wine64
if [ -x "$wine64" ] && [ -f "$1" ]; then
  header=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  machine=$(od -An -tx1 -j$((${header:-0} + 4)) -N2 "$1" 2>/dev/null | tr -d ' \n')
  if [ "$machine" = 6486 ]; then
    exec "$wine64" "$@"
  fi
fi
exec wine "$@"
