#!/usr/bin/env bash
# Builds every target and runs every test: the native library (plain, with
# AddressSanitizer and UndefinedBehaviorSanitizer, with ThreadSanitizer) and
# both Windows DLLs under Wine. Ends with one line that adds up all runs.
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
for preset in "${presets[@]}"; do
  echo "== test $preset"
  log=$(mktemp)
  # ThreadSanitizer of clang 14 cannot map its shadow memory on kernels that
  # randomise addresses with more bits than it expects; without randomisation
  # it always can.
  run=()
  if [ "$preset" = native-tsan ] && setarch "$(uname -m)" -R true 2>/dev/null; then
    run=(setarch "$(uname -m)" -R)
  fi
  "${run[@]}" ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log" | grep -vE '^ +Start |Passed +[0-9.]+ sec$'
  summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  rm -f "$log"
  # What the render and release tests found, also when they passed.
  grep -h -E '^(chart .* against native|reproducible): ' "build/$preset/Testing/Temporary/LastTest.log" 2>/dev/null | sed 's/^/   /'
  if [ -z "$summary" ]; then
    echo "ctest for $preset printed no summary"
    failed=$((failed + 1))
    continue
  fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
done

# One closing line in the plain form CI reads: every target's CTest runs added up.
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
