#!/usr/bin/env bash
# Runs the check kit as its user would, under Wine: unpacks the kit's zip into
# a fresh folder, lays out the plug-in files as the case says and runs
# `cmd /c check.cmd`. Then holds its exit status and check-report.txt against
# the checks that must fail (none: every check passes and the last line says
# so; some: exactly those fail, the others pass, and the last line names them).
#
#   beside              both good files beside the kit, found without arguments
#   cut-off             the 64-bit file cut off after half its bytes, by path
#   other-architecture  the 64-bit file in the 32-bit slot, by path
#   missing             a 32-bit file that does not exist, by path
#
# usage: kit_test.sh KIT_ZIP_DIR WORK_DIR WINE_RUN CASE PLUGIN_32 PLUGIN_64 [FAILING_CHECK...]
set -euo pipefail
zips=$1 work=$2 wine=$3 case=$4 plugin32=$5 plugin64=$6
shift 6
expected_failures=("$@")

source "$(dirname "${BASH_SOURCE[0]}")/unpacked_zip.sh"

kit=$(unpack_zip "$zips" "$OSTREL_KIT_ZIP_SUFFIX" "$work")
[ -f "$kit/check.cmd" ] || fail "the kit has no check.cmd"

arguments=()
case $case in
  beside)
    cp "$plugin32" "$plugin64" "$work/"
    ;;
  cut-off)
    size=$(stat -c %s "$plugin64")
    head -c $((size / 2)) "$plugin64" >"$work/$OSTREL_PLUGIN_WIN64"
    arguments=("$plugin32" "$work/$OSTREL_PLUGIN_WIN64")
    ;;
  other-architecture)
    arguments=("$plugin64" "$plugin64")
    ;;
  missing)
    arguments=("$work/no-such-folder/$OSTREL_PLUGIN_WIN32" "$plugin64")
    ;;
  *) fail "unknown case $case" ;;
esac

status=0
(cd "$kit" && "$wine" cmd /c check.cmd "${arguments[@]}") || status=$?
report=$kit/check-report.txt
[ -f "$report" ] || fail "check.cmd (exit status $status) wrote no check-report.txt"
tr -d '\r' <"$report" >"$work/report.txt"
cat "$work/report.txt"
echo

# What the report says about the machine, once for each architecture.
for bits in 32 64; do
  grep -qx "$bits-bit programs on this machine:" "$work/report.txt" ||
    fail "the report does not say what the $bits-bit programs run on"
done
[ "$(grep -cE '^system: Windows .*under Wine' "$work/report.txt")" -eq 2 ] ||
  fail "the report does not name the Windows, and Wine, twice"
[ "$(grep -cE '^processor: .+, (no )?SSE2$' "$work/report.txt")" -eq 2 ] ||
  fail "the report does not name the processor twice"
[ "$(grep -cE '^runtime: msvcrt\.dll [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+ \(.*msvcrt\.dll\)$' "$work/report.txt")" -eq 2 ] ||
  fail "the report does not give msvcrt.dll's version twice"

checks=()
for bits in 32 64; do
  for check in file conformance inspect accuracy render; do checks+=("$bits-bit $check"); done
done
passed=0
for check in "${checks[@]}"; do
  must_fail=false
  for failing in "${expected_failures[@]}"; do [ "$failing" = "$check" ] && must_fail=true; done
  if $must_fail; then
    grep -q "^FAIL  $check: " "$work/report.txt" || fail "the report has no line 'FAIL  $check'"
  elif grep -q "^PASS  $check[:]" "$work/report.txt"; then
    passed=$((passed + 1))
  elif [ "$case" = missing ] && [[ $check == 32-bit* ]]; then
    # Without the file, the file's other checks do not run.
    ! grep -q "^\(PASS\|FAIL\)  $check" "$work/report.txt" || fail "'$check' ran without the file"
  else
    fail "the report has no line 'PASS  $check'"
  fi
done
last=$(tail -n 1 "$work/report.txt")
if [ ${#expected_failures[@]} -eq 0 ]; then
  [ "$status" -eq 0 ] || fail "check.cmd exited $status with every check passed"
  [ "$last" = "all $passed checks passed" ] || fail "the last line is '$last'"
else
  [ "$status" -eq 1 ] || fail "check.cmd exited $status, not 1, with failing checks"
  total=$((passed + ${#expected_failures[@]}))
  named=$(printf ', %s' "${expected_failures[@]}")
  [ "$last" = "FAILED: ${#expected_failures[@]} of $total checks failed: ${named:2}" ] ||
    fail "the last line is '$last'"
fi
echo "kit $case: $last"
