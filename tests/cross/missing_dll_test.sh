#!/usr/bin/env bash
# A plug-in that needs a DLL the system lacks (tests/fixtures/plugins/
# runtime_dll.cpp: the plug-in as a build that lost -static makes it, needing
# the compiler's runtime DLL) is refused with the name of that DLL, and
# leaves the tests countable:
#   - the conformance suite still lists its tests (CTest discovers them from
#     that list, and with none a whole stage counted as one failure), then
#     fails each run with the DLL's name;
#   - ostrel-host inspect names it too;
#   - the summary of `make check` (tools/check.sh) says once what is missing.
#
# usage: missing_dll_test.sh WINE_RUN BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
wine=$1 build=$2 source=$3 work=$4
plugin=$build/runtime_dll_plugin.p

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
needed=$(x86_64-w64-mingw32-objdump -p "$plugin" | awk '$1 == "DLL" && $3 ~ /^libgcc_s_/ { print $3 }')
[ -n "$needed" ] || fail "$plugin imports no runtime DLL of the compiler"
refusal="cannot load .*runtime_dll_plugin\.p: a library it needs is missing \(Windows error 126\): $needed, which this system lacks"

OSTREL_PLUGIN=$plugin "$wine" "$build/ostrel_conformance.exe" --gtest_list_tests >"$work/list.txt" 2>&1 || {
  cat "$work/list.txt" >&2
  fail "the suite listed no test for a plug-in it cannot load"
}
# (Read whole first: grep -q that stops early would break the pipe it reads.)
list=$(tr -d '\r' <"$work/list.txt")
grep -qx 'Threads\.' <<<"$list" || fail "the list lacks the Threads tests"

status=0
OSTREL_PLUGIN=$plugin "$wine" "$build/ostrel_conformance.exe" --gtest_filter='ModuleRecord.*' \
  >"$work/suite.txt" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "the suite exited $status, not 1"
grep -E "^cannot test the plug-in: $refusal" "$work/suite.txt" || {
  cat "$work/suite.txt" >&2
  fail "the suite does not say which DLL is missing"
}

status=0
(cd "$work" && "$wine" "$build/ostrel-host.exe" inspect "$plugin" >inspect.txt 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "inspect exited $status, not 1"
grep -E "$refusal" "$work/inspect.txt" || fail "inspect does not say which DLL is missing"

# The summary: check.sh's own function, over a stage's JUnit file that holds
# these outputs once as a failed test's and once as a passed one's, which
# must not count (a test that expects the refusal, such as this one).
junit=$work/stage.xml
{
  echo '<testsuite>'
  for status in fail run; do
    echo "<testcase name=\"$status\" status=\"$status\"><system-out>"
    sed 's/&/\&amp;/g; s/</\&lt;/g' "$work/suite.txt" "$work/inspect.txt"
    echo '</system-out></testcase>'
  done
  echo '</testsuite>'
} >"$junit"
eval "$(sed -n '/^missing_libraries() {$/,/^}$/p' "$source/tools/check.sh")"
declare -F missing_libraries >/dev/null || fail "tools/check.sh has no function missing_libraries"
summary=$(missing_libraries "$junit" /dev/null)
echo "summary: $summary"
# Once in the suite's output, twice in inspect's (its report and its message).
[ "$summary" = "   runtime_dll_plugin.p needs $needed, which this system lacks (said 3 times)" ] ||
  fail "the summary is '$summary'"
