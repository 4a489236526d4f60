#!/usr/bin/env bash
# Builds both deliverables into dist/, shows what the host sees in each, loaded
# by the test host of the same architecture under Wine, and packs three zips:
#   mirp5_ostrel-VERSION.zip          the release an artist installs from
#   mirp5_ostrel-VERSION-check.zip    the check kit, for a real Windows (check.cmd)
#   mirp5_ostrel-VERSION-symbols.zip  the plug-ins' unstripped twins, for crash reports
# Each is the same, byte for byte, from every clean build of one commit.
# tools/file-names.sh names the files. `make dist` installs the packages it
# needs first (tools/install-deps.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source tools/file-names.sh

mkdir -p dist
for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target ostrel_plugin ostrel_plugin_symbols ostrel-host ostrel_conformance
done
# The native host renders the chart that the kit's renders are compared with.
cmake --preset native >/dev/null
cmake --build --preset native --target ostrel_plugin ostrel-host
cp "build/win32/$OSTREL_PLUGIN_WIN32" "build/win64/$OSTREL_PLUGIN_WIN64" dist/

for preset in win32 win64; do
  name=OSTREL_PLUGIN_${preset^^}
  plugin=dist/${!name}
  echo "== $plugin"
  tools/wine-run.sh "build/$preset/ostrel-host.exe" inspect "$plugin"
done

# The commit's time stamps every file in the zips, so that two builds of one
# commit give the same bytes (tools/commit-time.sh).
SOURCE_DATE_EPOCH=$(bash tools/commit-time.sh) || exit 1
export SOURCE_DATE_EPOCH
echo "== zips"
zips=(
  "$(bash tools/release-zip.sh dist build/win32 build/win64)"
  "$(bash tools/kit-zip.sh dist build/win32 build/win64 build/native)"
  "$(bash tools/symbols-zip.sh dist build/win32 build/win64)"
)
(cd dist && for zip in "${zips[@]}"; do sha256sum "$(basename "$zip")"; done)
