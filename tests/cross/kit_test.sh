#!/usr/bin/env bash
# Runs the check kit as its user would, under Wine: unpacks the kit's zip into
# a fresh folder, lays out the plug-in files as the case says and runs
# `cmd /c check.cmd` in the kit's folder. Then holds its exit status and
# check-report.txt against what must happen: every check passes, or exactly
# the checks named fail (with the words given, where given, in the check's
# line or the reasons below it) and the last line names them; the report
# says what the machine is, lists the files checked with their size,
# SHA-256 and version, what to send back, and what a sample of each file
# costs (figures only, which no check judges).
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
#   wrong-exponent, thread-crash, leaking-instance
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
  wrong-exponent | thread-crash | leaking-instance)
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

per_file=(file conformance memory inspect accuracy render)
checks=()
for bits in 32 64; do
  for check in "${per_file[@]}"; do checks+=("$bits-bit $check"); done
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
    # The check's line and the reasons indented below it.
    said=$(sed -n "/^FAIL  $check: /,/^[^ ]/p" "$work/report.txt" | sed '1!{/^[^ ]/d}')
    [ -n "$said" ] || fail "the report has no line 'FAIL  $check'"
    [ -z "$words" ] || [[ $said == *"$words"* ]] || fail "the report does not say '$words' of $check:"$'\n'"$said"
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

# A memory check that passed ran the suite's memory tests: a filter that
# matched none would pass too.
outputs=$(dirname "$report")/check-work
for bits in 32 64; do
  if grep -q "^PASS  $bits-bit memory: " "$work/report.txt"; then
    tr -d '\r' <"$outputs/$bits-memory.log" | grep -qx '\[  PASSED  \] 2 tests\.' ||
      fail "the $bits-bit memory check passed without running the two memory tests"
  fi
done

# What a sample costs, for each file: the figures where every check of the
# file passed (whatever they are: a slow plug-in passes), or why there are
# none; never a check line.
costs=$(sed -n '/^What one sample costs on this machine (information to send back, not a check):$/,/^$/p' \
  "$work/report.txt")
[ -n "$costs" ] || fail "the report does not say what a sample costs"
for bits in 32 64; do
  block=$(sed -n "/^$bits-bit file:/,/^[^ ]/p" <<<"$costs" | sed '1!{/^[^ ]/d;/^$/d}')
  name=checked$bits
  all_passed=true
  for check in "${expected_failures[@]}"; do [[ $check != "$bits-bit "* ]] || all_passed=false; done
  if [ "$case" = 32-bit-windows ] && [ "$bits" = 64 ]; then
    [ "$block" = "64-bit file: not measured: this Windows runs 32-bit programs only" ] ||
      fail "the costs do not say why the 64-bit file was not measured:"$'\n'"$block"
  elif [ -z "${!name}" ] || [ ! -f "${!name}" ]; then
    [ "$block" = "$bits-bit file: not measured: there is no file (see its check above)" ] ||
      fail "the costs of the $bits-bit file do not say there is none:"$'\n'"$block"
  elif $all_passed; then
    number='[0-9]+\.[0-9]'
    expected="$bits-bit file:
  on one thread, the best of 5 runs of 100000 samples: through the plug-in, and in a plain loop making the same host calls and calling the same pow (msvcrt.dll pow)"
    for gamma in 2.2 1 0; do
      expected+=$'\n'"  gamma $gamma: N ns a sample through the plug-in, N ns in the plain loop, N times as long"
    done
    [ "$(sed -E "s/ $number+ / N /g" <<<"$block")" = "$expected" ] ||
      fail "the costs of the $bits-bit file are not the figures:"$'\n'"$block"
  else
    grep -qE "^$bits-bit file:\$" <<<"$block" && grep -qE '^  (not measured: |gamma )' <<<"$block" ||
      fail "the costs of the $bits-bit file say neither figures nor why there are none:"$'\n'"$block"
  fi
done
! grep -qE '^(PASS|FAIL)  [0-9]+-bit (cost|bench)' "$work/report.txt" || fail "the costs were judged as a check"

last=$(tail -n 1 "$work/report.txt")
if [ ${#expected_failures[@]} -eq 0 ]; then
  [ "$status" -eq 0 ] || fail "check.cmd exited $status with every check passed"
  expected_last="all $passed checks passed"
  [ "$case" != 32-bit-windows ] || expected_last+=", ${#per_file[@]} skipped: this Windows runs 32-bit programs only"
  [ "$last" = "$expected_last" ] || fail "the last line is '$last'"
else
  [ "$status" -eq 1 ] || fail "check.cmd exited $status, not 1, with failing checks"
  total=$((passed + ${#expected_failures[@]}))
  named=$(printf ', %s' "${expected_failures[@]}")
  [ "$last" = "FAILED: ${#expected_failures[@]} of $total checks failed: ${named:2}" ] ||
    fail "the last line is '$last'"
fi
echo "kit $case: $last"
