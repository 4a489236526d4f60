#!/usr/bin/env bash
# Builds every target and runs every test, in three stages: build the native
# library (plain, with AddressSanitizer and UndefinedBehaviorSanitizer, with
# ThreadSanitizer) and both Windows DLLs; run each tree's own tests (the
# Windows ones under Wine); then the cross stage (tests/cross, CTest label
# `cross`), the checks that span builds. Ends with one line that adds up all
# runs.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash tools/install-deps.sh || exit 1

presets=(native native-asan native-tsan win32 win64)
jobs=${JOBS:-$(nproc)}

for preset in "${presets[@]}"; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null || exit 1
  cmake --build --preset "$preset" -j "$jobs" || exit 1
done

passed=0
failed=0
# Runs one CTest stage and adds its counts: run_stage NAME FOLDER [PREFIX...],
# in FOLDER, with the test preset NAME, under the optional PREFIX command.
run_stage() {
  local name=$1 folder=$2
  shift 2
  echo "== test $name"
  local log summary total bad
  log=$(mktemp)
  (cd "$folder" && "$@" ctest --preset "$name" -j "$jobs") 2>&1 | tee "$log" |
    grep -vE '^ +Start |Passed +[0-9.]+ sec$'
  summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  rm -f "$log"
  if [ -z "$summary" ]; then
    echo "ctest for $name printed no summary"
    failed=$((failed + 1))
    return
  fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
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
  grep -h -E '^(chart .* against native|reproducible|kit [a-z-]+|resolved): ' build/cross/Testing/Temporary/LastTest.log \
    2>/dev/null | sed 's/^/   /'
else
  echo "the cross stage did not configure"
  failed=$((failed + 1))
fi

# One closing line in the plain form CI reads: every stage's CTest runs added up.
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
