#!/usr/bin/env bash
# Packs the check kit, OUT_DIR/mirp5_ostrel-VERSION-check.zip, reproducibly
# (tools/pack-zip.sh): whoever has Windows, the host or a build of their own
# unpacks it and runs check.cmd against the two plug-in files. It holds
#
#   check.cmd            the checks and their report (release/check.cmd.in)
#   README.txt           how to run it and what to send back
#                        (release/check-README.txt.in)
#   chart-expected.pfm   the test chart rendered natively (glibc's pow), the
#                        render each DLL's must match to 1 ULP
#   win32\, win64\       ostrel-host.exe, ostrel_conformance.exe and the
#                        correctly rounded pow_reference.txt that both read
#                        from beside themselves
#   LICENSE, SHA256SUMS
#
# Prints the zip's path.
#
# usage: SOURCE_DATE_EPOCH=SECONDS kit-zip.sh OUT_DIR WIN32_BUILD_DIR WIN64_BUILD_DIR NATIVE_BUILD_DIR
set -euo pipefail
out=$1
build32=$(cd "$2" && pwd) build64=$(cd "$3" && pwd) native=$(cd "$4" && pwd)
tools=$(dirname "${BASH_SOURCE[0]}")
source "$tools/file-names.sh"

version=$(bash "$tools/release-version.sh" "$build32" "$build64")
name=$OSTREL_ZIP_STEM-$version$OSTREL_KIT_ZIP_SUFFIX

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
kit=$stage/$name
mkdir -p "$kit" "$stage/render"
for build in "$build32" "$build64"; do
  bin=$kit/$(basename "$build")
  case $bin in */win32 | */win64) ;; *) echo "kit-zip: $build is not a win32 or win64 tree" >&2; exit 1 ;; esac
  mkdir "$bin"
  cp "$build/ostrel-host.exe" "$build/ostrel_conformance.exe" "$build/pow_reference.txt" "$bin/"
done
cp "$build64/release/check.cmd" "$build64/release/README.txt" "$build64/release/LICENSE" "$kit/"

# The render writes its sheet and curve beside the output; only the floats go in.
(cd "$stage/render" && "$native/ostrel-host" render "$native/$OSTREL_PLUGIN_NATIVE" --output chart.pfm >/dev/null)
cp "$stage/render/chart.pfm" "$kit/chart-expected.pfm"

(cd "$kit" && find . -type f ! -name SHA256SUMS | LC_ALL=C sort | sed 's|^\./||' |
  xargs sha256sum >SHA256SUMS)

mkdir -p "$out"
zip=$(cd "$out" && pwd)/$name.zip
bash "$tools/pack-zip.sh" "$zip" "$kit"
echo "$zip"
