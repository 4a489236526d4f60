#!/usr/bin/env bash
# What the check kit's report says of a file, of an exit status and of a
# failed check's output comes from the 32-bit conformance program, which the
# kit runs on every Windows (ostrel_conformance --file, --exit-status,
# --reasons, --costs). Here, under Wine:
#   - the SHA-256 and size of files at the lengths where SHA-256's padding
#     changes (55, 56, 63, 64 bytes: one block or two), against sha256sum;
#   - the words of the statuses a check may end with, a crash's among them;
#   - which lines of a failed check's output the report repeats;
#   - the costs of a sample as the report gives them from a bench's JSON, and
#     the line that says why when a file holds none.
#
# usage: kit_facts_test.sh WINE_RUN PROGRAM WORK_DIR
set -euo pipefail
wine=$1 program=$2 work=$3

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
facts() { "$wine" "$program" --file "$1" | tr -d '\r'; }

for length in 0 1 55 56 63 64 65 119 120 1000 100000; do
  file=$work/bytes-$length
  head -c "$length" /dev/urandom >"$file"
  got=$(facts "$file")
  for fact in "  name: bytes-$length" "  size: $length bytes" "  SHA-256: $(sha256sum <"$file" | cut -c1-64)"; do
    grep -qxF -- "$fact" <<<"$got" || fail "$length bytes: no line '$fact' in:"$'\n'"$got"
  done
  grep -qE '^  file version: none, not a Windows DLL' <<<"$got" || fail "$length bytes: a version for no DLL:"$'\n'"$got"
done
grep -qE '^  cannot read it: .*no-such-file' <<<"$(facts "$work/no-such-file")" || fail "a missing file is not said so"
echo "file facts: the SHA-256 of 11 lengths as sha256sum has them"

statuses=(
  "-1073741819|the program crashed: access violation (0xC0000005)"
  "-1073741571|the program crashed: stack overflow (0xC00000FD)"
  "-1073741515|the program could not start: a DLL it needs was not found (0xC0000135)"
  "-1073741510|the program was interrupted: Ctrl+C (0xC000013A)"
  "-536870912|the program ended with the Windows error status 0xE0000000"
  "1|the check failed"
  "3|the program aborted (abort, or a C++ exception nothing caught)"
  "9009|the program could not be started: cmd did not find it or could not run it"
  "216|this Windows cannot run the program: it is built for another kind of processor"
)
for row in "${statuses[@]}"; do
  status=${row%%|*} words=${row#*|}
  got=$("$wine" "$program" --exit-status "$status" | tr -d '\r')
  [ "$got" = "$words" ] || fail "exit status $status: '$got', not '$words'"
done
status=0
"$wine" "$program" --exit-status 12abc >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "--exit-status 12abc exited $status, not 2"
echo "exit statuses: ${#statuses[@]} in words"

# A failed check's output: the programs' messages and the first five failed
# tests (as they end, not the list that repeats them), the rest counted.
{
  echo "[ RUN      ] A.B"
  echo "a line of a test's own"
  for t in 1 2 3 4 5 6 7; do echo "[  FAILED  ] Suite.Test$t (1 ms)"; done
  echo "ostrel-host render: no file was written"
  echo "differs from chart-expected.pfm: 3 of 9 values more than 1 ULP apart (largest 7 ULPs)"
  echo "cannot test the plug-in: cannot load x.p: a library it needs is missing (Windows error 126): y.dll, which this system lacks"
  echo "[  FAILED  ] 7 tests, listed below:"
  echo "[  FAILED  ] Suite.Test1"
} >"$work/check.log"
expected="      [  FAILED  ] Suite.Test1 (1 ms)
      [  FAILED  ] Suite.Test2 (1 ms)
      [  FAILED  ] Suite.Test3 (1 ms)
      [  FAILED  ] Suite.Test4 (1 ms)
      [  FAILED  ] Suite.Test5 (1 ms)
      ostrel-host render: no file was written
      differs from chart-expected.pfm: 3 of 9 values more than 1 ULP apart (largest 7 ULPs)
      cannot test the plug-in: cannot load x.p: a library it needs is missing (Windows error 126): y.dll, which this system lacks
      ... and 2 more failed tests"
got=$("$wine" "$program" --reasons "$work/check.log" | tr -d '\r')
[ "$got" = "$expected" ] || fail "the reasons are:"$'\n'"$got"
echo "reasons: the messages and five failed tests of a log"

# The costs: every row of the bench's per-sample figures, rounded, with the
# plug-in's time over the plain loop's; what the report says of a file that
# holds no such figures (not JSON, a key missing, a figure that is no number).
cat >"$work/bench.json" <<'JSON'
{"file": "x.p", "pointerBits": 32, "hardwareThreads": 4, "pow": "msvcrt.dll pow",
 "samplesPerRun": 100000, "repetitions": 5,
 "perSample": [{"gamma": 2.2, "pluginNs": 1234.56, "baselineNs": 123.44, "ratio": 10.0, "ratioRuns": [10.0]},
               {"gamma": 0, "pluginNs": 9.96, "baselineNs": 10.04, "ratio": 0.99, "ratioRuns": [0.99]}],
 "scaling": []}
JSON
expected="  on one thread, the best of 5 runs of 100000 samples: through the plug-in, and in a plain loop making the same host calls and calling the same pow (msvcrt.dll pow)
  gamma 2.2: 1234.6 ns a sample through the plug-in, 123.4 ns in the plain loop, 10.00 times as long
  gamma 0: 10.0 ns a sample through the plug-in, 10.0 ns in the plain loop, 0.99 times as long"
got=$("$wine" "$program" --costs "$work/bench.json" | tr -d '\r')
[ "$got" = "$expected" ] || fail "the costs are:"$'\n'"$got"
for broken in 'not JSON' '{"pow": "p", "samplesPerRun": 1, "repetitions": 1}' \
  '{"pow": "p", "samplesPerRun": 1, "repetitions": 1, "perSample": [{"gamma": 1, "pluginNs": "9", "baselineNs": 1}]}' \
  '{"pow": "p", "samplesPerRun": 1, "repetitions": 1, "perSample": [{"gamma": 1, "pluginNs": 9, "baselineNs": 0}]}'; do
  printf '%s\n' "$broken" >"$work/broken.json"
  got=$("$wine" "$program" --costs "$work/broken.json" | tr -d '\r')
  [[ $got == "  not read: "*"broken.json holds no report of ostrel-host bench" ]] || fail "'$broken' gives:"$'\n'"$got"
done
got=$("$wine" "$program" --costs "$work/no-such.json" | tr -d '\r')
[[ $got == "  not read: "*no-such.json* ]] || fail "a missing file gives:"$'\n'"$got"
echo "costs: the figures of a bench's JSON, and why there are none"
