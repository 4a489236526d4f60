#!/usr/bin/env bash
# Builds every target and runs every test, in three stages: build the native
# library (plain, with AddressSanitizer and UndefinedBehaviorSanitizer, with
# ThreadSanitizer) and both Windows DLLs; run each tree's own tests (the
# Windows ones under Wine); then the cross stage (tests/cross, CTest label
# `cross`), the checks that span builds. Ends with one line that adds up all
# runs, counted from CTest's JUnit files.
#
# The packages it needs must be there: `make check` installs them first
# (tools/install-deps.sh), CI too, each once. Jobs: the machine's hardware
# threads, or JOBS.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

presets=(native native-asan native-tsan win32 win64)
jobs=${JOBS:-$(nproc)}

for preset in "${presets[@]}"; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null || exit 1
  cmake --build --preset "$preset" -j "$jobs" || exit 1
done

passed=0
failed=0
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
# What a stage's failures say is missing, once each, in its summary: a
# plug-in or program that needs a DLL the system lacks (a build that lost
# -static needs libgcc_s_dw2-1.dll) fails every test that loads it with the
# same words. They are read from the output of the tests that did not pass,
# in the JUnit file, or where CTest could not even list a program's tests and
# wrote none, from its own output.
missing_libraries() {
  local junit=$1 log=$2
  {
    if [ -s "$junit" ]; then
      python3 - "$junit" <<'EOF'
import sys
import xml.etree.ElementTree as ET

for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    output = case.find("system-out")
    if case.get("status") != "run" and output is not None and output.text:
        print(output.text)
EOF
    else
      cat "$log"
    fi
  } 2>/dev/null |
    grep -oE "cannot load .*: a library it needs is missing \(Windows error 126\): .*, which this system lacks" |
    sed -E 's/^cannot load (.*[\\/])?([^\\/]*): a library it needs is missing \(Windows error 126\): /\2 needs /' |
    sort | uniq -c | sed -E 's/^ *([0-9]+) (.*)/   \2 (said \1 times)/'
}

# Runs one CTest stage and adds its counts: run_stage NAME FOLDER [PREFIX...],
# in FOLDER, with the test preset NAME, under the optional PREFIX command.
run_stage() {
  local name=$1 folder=$2
  shift 2
  echo "== test $name"
  local junit=$results/$name.xml log=$results/$name.log status counts stage_passed stage_failed
  (cd "$folder" && "$@" ctest --preset "$name" -j "$jobs" --output-junit "$junit") 2>&1 | tee "$log" |
    grep -vE '^ +Start |Passed +[0-9.]+ sec$'
  status=${PIPESTATUS[0]}
  counts=$(python3 tools/ctest_counts.py "$junit")
  read -r stage_passed stage_failed <<<"$(head -n 1 <<<"$counts")"
  tail -n +2 <<<"$counts" | sed 's/^/   /'
  missing_libraries "$junit" "$log"
  # CTest failing with every listed test passed: something it could not run
  # or read is not among them.
  if [ "$status" -ne 0 ] && [ "$stage_failed" -eq 0 ]; then
    echo "   ctest for $name exited $status with no failed test: counted failed"
    stage_failed=1
  fi
  passed=$((passed + stage_passed))
  failed=$((failed + stage_failed))
}

# ThreadSanitizer of clang 14 cannot map its shadow memory on kernels that
# randomise addresses with more bits than it expects; without randomisation
# it always can. Its tests and the cross stage, which runs its host, run so.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  no_aslr=(setarch "$(uname -m)" -R)
fi
for preset in "${presets[@]}"; do
  if [ "$preset" = native-tsan ]; then
    run_stage "$preset" . "${no_aslr[@]}"
  else
    run_stage "$preset" .
  fi
done

# The cross stage reads the trees built above. Its own project (no compiler)
# configures in a moment.
if cmake -S tests/cross --preset cross >/dev/null; then
  run_stage cross tests/cross "${no_aslr[@]}"
  # What the render and release checks found, also when they passed.
  grep -h -E '^(chart .* against native|reproducible|kit [a-z0-9-]+|resolved|crash [a-z-]+ [a-z0-9_.-]+): ' build/cross/Testing/Temporary/LastTest.log \
    2>/dev/null | sed 's/^/   /'
else
  echo "the cross stage did not configure"
  failed=$((failed + 1))
fi

# One closing line in the plain form CI reads: every stage's tests added up.
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
