#!/usr/bin/env bash
# Runs `ostrel-host bench` (briefly) and `ostrel-host accuracy` through this
# build's plug-in and reads their JSON the way `make bench` does
# (tools/bench_report.py --one-target), so that a key the report reads and
# ostrel-host no longer writes fails here and not at the next `make bench`.
# The figures of so short a run mean nothing and are not judged. Then the same
# results with one key renamed at a time must be refused, naming the key; and
# tools/bench_report_check.py, from these results, shows that the goal lines
# follow the figures and that a busy machine cannot make a goal read missed.
#
# usage: bench_report_test.sh WORK_DIR PLUGIN HOST_COMMAND...
set -euo pipefail
work=$1
plugin=$2
shift 2
tools=$(dirname "${BASH_SOURCE[0]}")/../tools
report=$tools/bench_report.py

rm -rf "$work"
mkdir -p "$work"
"$@" bench "$plugin" --samples 1000 --repetitions 1 --json >"$work/bench.json"
"$@" accuracy "$plugin" --json >"$work/accuracy.json"
python3 "$report" --one-target "$work/bench.json" "$work/accuracy.json"

# file | key: a key of each level and part of the results that the report reads
renamed=(
  "bench|hardwareThreads"
  "bench|perSample"
  "bench|pluginNs"
  "bench|ratioRuns"
  "bench|scaling"
  "bench|overBaselineRuns"
  "accuracy|results"
  "accuracy|maxUlp"
)
failures=0
for case in "${renamed[@]}"; do
  file=${case%%|*}
  key=${case#*|}
  sed "s/\"$key\":/\"${key}Renamed\":/" "$work/$file.json" >"$work/renamed-$file.json"
  if [ "$file" = bench ]; then
    pair=("$work/renamed-bench.json" "$work/accuracy.json")
  else
    pair=("$work/bench.json" "$work/renamed-accuracy.json")
  fi
  status=0
  message=$(python3 "$report" --one-target "${pair[@]}" 2>&1) || status=$?
  if [ "$status" -ne 1 ] || ! grep -q "has no key '$key', which the report reads" <<<"$message"; then
    echo "FAIL $file.json without '$key': exit $status: $message"
    failures=$((failures + 1))
  else
    echo "ok   $message"
  fi
done
python3 "$tools/bench_report_check.py" --one-target "$work/bench.json" "$work/accuracy.json" ||
  failures=$((failures + 1))
[ "$failures" -eq 0 ]
