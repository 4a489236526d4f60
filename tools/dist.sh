#!/usr/bin/env bash
# Builds both deliverables into dist/ and shows what the host sees in each,
# loaded by the test host of the same architecture under Wine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash tools/install-deps.sh
mkdir -p dist
for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target ostrel_plugin ostrel-host
done
cp build/win32/mirp5_ostrel_32.p build/win64/mirp5_ostrel_64.p dist/

for preset in win32 win64; do
  plugin=dist/mirp5_ostrel_${preset#win}.p
  echo "== $plugin"
  tools/wine-run.sh "build/$preset/ostrel-host.exe" inspect "$plugin"
done
