#!/usr/bin/env bash
# Runs the check kit as its user would, under Wine: unpacks the kit's zip into
# a fresh folder, lays out the plug-in files as the case says and runs
# `cmd /c check.cmd` in the kit's folder. Then holds its exit status and
# check-report.txt against what must happen: every check passes, or exactly
# the checks named fail (with the words given, where given) and the last
# line names them; the report says what the machine is, lists the files
# checked with their size, SHA-256 and version, and what to send back.
#
#   beside              both files beside the kit, found without arguments
#   ampersand, percent, punctuation, non-ascii
#                       the same, in a folder whose name holds & (R&D), % (as
#                       in %PATH% and %1), ( ) ! ^ ; , = ' [ ] ~, or letters
#                       outside every code page
#   read-only           the same, the kit's folder not writable: the report
#                       goes to the temporary folder, and the kit says where
#   32-bit-windows      the same, in a Wine prefix of a 32-bit Windows: the
#                       64-bit checks are skipped, and say why
#   cut-off             the 64-bit file cut off after half its bytes, by path
#   other-architecture  the 64-bit file in the 32-bit slot, by path
#   missing             a 32-bit file that does not exist, by path
#   wrong-exponent, thread-crash
#                       the files given, by path (plug-ins with a planted fault)
#
# usage: kit_test.sh KIT_ZIP_DIR WORK_DIR WINE_RUN CASE PLUGIN_32 PLUGIN_64 [FAILING_CHECK[=WORDS]...]
set -euo pipefail
zips=$1 work=$2 wine=$3 case=$4 plugin32=$5 plugin64=$6
shift 6
expected_failures=()
expected_words=()
for expectation in "$@"; do
  expected_failures+=("${expectation%%=*}")
  if [[ $expectation == *=* ]]; then expected_words+=("${expectation#*=}"); else expected_words+=(""); fi
done

source "$(dirname "${BASH_SOURCE[0]}")/unpacked_zip.sh"

folder=$work
case $case in
  ampersand) folder="$work/R&D" ;;
  percent) folder="$work/100% %PATH% %1 done" ;;
  punctuation) folder="$work/(x) !y! ^z ;,= 'q' [b] ~1" ;;
  non-ascii) folder="$work/Prüfung Папка 日本語" ;;
esac
# An immutable folder left by a run that was killed cannot be removed.
[ ! -d "$work" ] || chattr -R -i "$work" 2>/dev/null || true
rm -rf "$work"
kit=$(unpack_zip "$zips" "$OSTREL_KIT_ZIP_SUFFIX" "$folder")
[ -f "$kit/check.cmd" ] || fail "the kit has no check.cmd"
[ -f "$kit/README.txt" ] || fail "the kit has no README.txt beside check.cmd"
version=$(basename "$kit")
version=${version#"$OSTREL_ZIP_STEM"-}
version=${version%"$OSTREL_KIT_ZIP_SUFFIX"}

arguments=()
checked32=$plugin32 checked64=$plugin64
case $case in
  beside | ampersand | percent | punctuation | non-ascii | read-only | 32-bit-windows)
    cp "$plugin32" "$plugin64" "$folder/"
    ;;
  cut-off)
    size=$(stat -c %s "$plugin64")
    head -c $((size / 2)) "$plugin64" >"$work/$OSTREL_PLUGIN_WIN64"
    checked64=$work/$OSTREL_PLUGIN_WIN64
    arguments=("$plugin32" "$checked64")
    ;;
  other-architecture)
    checked32=$plugin64
    arguments=("$plugin64" "$plugin64")
    ;;
  missing)
    checked32=
    arguments=("$work/no-such-folder/$OSTREL_PLUGIN_WIN32" "$plugin64")
    ;;
  wrong-exponent | thread-crash)
    arguments=("$plugin32" "$plugin64")
    ;;
  *) fail "unknown case $case" ;;
esac

# A folder that cannot be written, also for root, who may write where the
# mode forbids it: then the folder is made immutable, and always made
# writable again.
restore() { :; }
if [ "$case" = read-only ]; then
  restore() { chattr -i "$kit" 2>/dev/null || true; chmod u+w "$kit"; }
  trap restore EXIT
  chmod a-w "$kit"
  if touch "$kit/.probe" 2>/dev/null; then
    rm -f "$kit/.probe"
    chattr +i "$kit" 2>/dev/null || {
      echo "cannot make $kit read-only (not as root without chattr)"
      exit 77
    }
  fi
fi
# A Windows that runs 32-bit programs only: a prefix of its own.
if [ "$case" = 32-bit-windows ]; then
  export WINEARCH=win32 WINEPREFIX=$work/../wine32-prefix
fi

status=0
(cd "$kit" && "$wine" cmd /c check.cmd "${arguments[@]}") >"$work/stdout.txt" 2>&1 || status=$?
tr -d '\r' <"$work/stdout.txt" | tee "$work/console.txt"
report=$kit/check-report.txt
if [ "$case" = read-only ]; then
  [ ! -e "$report" ] && [ ! -e "$kit/check-work" ] || fail "check.cmd wrote into its read-only folder"
  grep -q "^This kit's folder cannot be written: the report and the programs' output go to " "$work/console.txt" ||
    fail "check.cmd does not say that it writes elsewhere"
  place=$(sed -n 's/^The report is "\(.*\)"\.$/\1/p' "$work/console.txt")
  [ -n "$place" ] || fail "check.cmd does not say where the report is"
  report=$("$wine" winepath -u "$place" | tr -d '\r')
  [[ $report == */users/*/[Tt]emp/* ]] || fail "the report is not in the temporary folder: $report"
fi
[ -f "$report" ] || fail "check.cmd (exit status $status) wrote no check-report.txt"
tr -d '\r' <"$report" >"$work/report.txt"
cat "$work/report.txt"
echo

# What the report says about the machine, once for each architecture.
for bits in 32 64; do
  grep -qx "$bits-bit programs on this machine:" "$work/report.txt" ||
    fail "the report does not say what the $bits-bit programs run on"
done
machines=2
if [ "$case" = 32-bit-windows ]; then
  machines=1
  grep -qxF "none: this Windows runs 32-bit programs only" "$work/report.txt" ||
    fail "the report does not say that this Windows runs 32-bit programs only"
  grep -qE '^system: Windows .*, 32-bit x86, as a 32-bit program, under Wine' "$work/report.txt" ||
    fail "the report does not name a 32-bit Windows"
fi
[ "$(grep -cE '^system: Windows .*under Wine' "$work/report.txt")" -eq $machines ] ||
  fail "the report does not name the Windows, and Wine, $machines times"
[ "$(grep -cE '^processor: .+, (no )?SSE2$' "$work/report.txt")" -eq $machines ] ||
  fail "the report does not name the processor $machines times"
[ "$(grep -cE '^runtime: msvcrt\.dll [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+ \(.*msvcrt\.dll\)$' "$work/report.txt")" -eq $machines ] ||
  fail "the report does not give msvcrt.dll's version $machines times"

# The files checked: name, size, SHA-256, and the version of our own files.
for bits in 32 64; do
  name=checked$bits
  file=${!name}
  facts=$(sed -n "/^$bits-bit file:\$/,/^[^ ]/p" "$work/report.txt" | sed '1d;$d')
  if [ -z "$file" ] || [ ! -f "$file" ]; then
    grep -qE '^  (cannot read it|none): ' <<<"$facts" || fail "the $bits-bit file's facts do not say it is not there"
    continue
  fi
  for fact in "name: $(basename "$file")" "size: $(stat -c %s "$file") bytes" "SHA-256: $(sha256sum <"$file" | cut -c1-64)"; do
    grep -qxF "  $fact" <<<"$facts" || fail "the $bits-bit file's facts lack '$fact':"$'\n'"$facts"
  done
  if [[ $(basename "$file") == "$OSTREL_PLUGIN_WIN32" || $(basename "$file") == "$OSTREL_PLUGIN_WIN64" ]] &&
    [ "$case" != cut-off -o "$bits" = 32 ]; then
    grep -qxF "  file version: $version.0" <<<"$facts" || fail "the $bits-bit file's facts lack its version $version.0"
  fi
done
grep -q '^What to send back: this report, check-report.txt, and when a check failed the$' "$work/report.txt" ||
  fail "the report does not say what to send back"

checks=()
for bits in 32 64; do
  for check in file conformance inspect accuracy render; do checks+=("$bits-bit $check"); done
done
passed=0
for check in "${checks[@]}"; do
  must_fail=false words=
  for i in "${!expected_failures[@]}"; do
    if [ "${expected_failures[$i]}" = "$check" ]; then
      must_fail=true
      words=${expected_words[$i]}
    fi
  done
  if $must_fail; then
    line=$(grep "^FAIL  $check: " "$work/report.txt") || fail "the report has no line 'FAIL  $check'"
    [ -z "$words" ] || [[ $line == *"$words"* ]] || fail "the line '$line' does not say '$words'"
  elif grep -q "^PASS  $check[:]" "$work/report.txt"; then
    passed=$((passed + 1))
  elif [ "$case" = missing ] && [[ $check == 32-bit* ]]; then
    # Without the file, the file's other checks do not run.
    ! grep -q "^\(PASS\|FAIL\)  $check" "$work/report.txt" || fail "'$check' ran without the file"
  elif [ "$case" = 32-bit-windows ] && [[ $check == 64-bit* ]]; then
    ! grep -q "^\(PASS\|FAIL\)  $check" "$work/report.txt" || fail "'$check' ran on a 32-bit Windows"
  else
    fail "the report has no line 'PASS  $check'"
  fi
done
if [ "$case" = 32-bit-windows ]; then
  grep -qxF "SKIP  64-bit checks: skipped: this Windows runs 32-bit programs only" "$work/report.txt" ||
    fail "the report does not say why the 64-bit checks were skipped"
fi
last=$(tail -n 1 "$work/report.txt")
if [ ${#expected_failures[@]} -eq 0 ]; then
  [ "$status" -eq 0 ] || fail "check.cmd exited $status with every check passed"
  expected_last="all $passed checks passed"
  [ "$case" != 32-bit-windows ] || expected_last+=", 5 skipped: this Windows runs 32-bit programs only"
  [ "$last" = "$expected_last" ] || fail "the last line is '$last'"
else
  [ "$status" -eq 1 ] || fail "check.cmd exited $status, not 1, with failing checks"
  total=$((passed + ${#expected_failures[@]}))
  named=$(printf ', %s' "${expected_failures[@]}")
  [ "$last" = "FAILED: ${#expected_failures[@]} of $total checks failed: ${named:2}" ] ||
    fail "the last line is '$last'"
fi
echo "kit $case: $last"
