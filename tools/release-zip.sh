#!/usr/bin/env bash
# Packs the release an artist installs: both plug-in files, INSTALL.txt,
# LICENSE and SHA256SUMS in one folder, as OUT_DIR/mirp5_ostrel-VERSION.zip,
# reproducibly (tools/pack-zip.sh). Prints the zip's path.
#
# usage: SOURCE_DATE_EPOCH=SECONDS release-zip.sh OUT_DIR WIN32_BUILD_DIR WIN64_BUILD_DIR
set -euo pipefail
out=$1 build32=$2 build64=$3
tools=$(dirname "${BASH_SOURCE[0]}")

version=$(bash "$tools/release-version.sh" "$build32" "$build64")
name=mirp5_ostrel-$version

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
cp "$build32/mirp5_ostrel_32.p" "$build64/mirp5_ostrel_64.p" \
   "$build64/release/INSTALL.txt" "$build64/release/LICENSE" "$stage/$name/"
(cd "$stage/$name" && sha256sum INSTALL.txt LICENSE mirp5_ostrel_32.p mirp5_ostrel_64.p > SHA256SUMS)

mkdir -p "$out"
zip=$(cd "$out" && pwd)/$name.zip
bash "$tools/pack-zip.sh" "$zip" "$stage/$name"
echo "$zip"
