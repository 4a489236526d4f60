#!/usr/bin/env bash
# A plug-in file in a folder whose name lies outside every code page (German,
# Russian and Japanese letters at once) is found both ways a program is told
# a path on Windows: the conformance suite through OSTREL_PLUGIN, ostrel-host
# through its arguments. Read through the code page, such a name reaches the
# loader with '?' in place of the letters.
#
# usage: non_ascii_test.sh WINE_RUN BUILD_DIR PLUGIN_FILE_NAME WORK_DIR
set -euo pipefail
wine=$1 build=$2 name=$3 work=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

folder="$work/Prüfung Папка 日本語"
rm -rf "$work"
mkdir -p "$folder"
cp "$build/$name" "$folder/"
plugin="$folder/$name"

OSTREL_PLUGIN=$plugin "$wine" "$build/ostrel_conformance.exe" >"$work/conformance.log" 2>&1 || {
  tail -n 20 "$work/conformance.log" >&2
  fail "the conformance suite did not pass with OSTREL_PLUGIN=$plugin"
}
grep -E '^\[  PASSED  \] [0-9]+ tests?\.' "$work/conformance.log"
(cd "$work" && "$wine" "$build/ostrel-host.exe" inspect "$plugin" >inspect.log 2>&1) || {
  cat "$work/inspect.log" >&2
  fail "ostrel-host inspect refused $plugin"
}
grep -qF "$name" "$work/inspect.log" || fail "inspect does not name the file"
echo "non-ASCII folder: the suite and ostrel-host both read $plugin"
