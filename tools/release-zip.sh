#!/usr/bin/env bash
# Packs the release an artist installs: both plug-in files, INSTALL.txt,
# LICENSE and SHA256SUMS in one folder, as OUT_DIR/mirp5_ostrel-VERSION.zip
# (the names: tools/file-names.sh), reproducibly (tools/pack-zip.sh). Prints
# the zip's path.
#
# usage: SOURCE_DATE_EPOCH=SECONDS release-zip.sh OUT_DIR WIN32_BUILD_DIR WIN64_BUILD_DIR
set -euo pipefail
out=$1 build32=$2 build64=$3
tools=$(dirname "${BASH_SOURCE[0]}")
source "$tools/file-names.sh"

version=$(bash "$tools/release-version.sh" "$build32" "$build64")
name=$OSTREL_ZIP_STEM-$version

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
cp "$build32/$OSTREL_PLUGIN_WIN32" "$build64/$OSTREL_PLUGIN_WIN64" \
   "$build64/release/INSTALL.txt" "$build64/release/LICENSE" "$stage/$name/"
(cd "$stage/$name" && sha256sum INSTALL.txt LICENSE "$OSTREL_PLUGIN_WIN32" "$OSTREL_PLUGIN_WIN64" > SHA256SUMS)

mkdir -p "$out"
zip=$(cd "$out" && pwd)/$name.zip
bash "$tools/pack-zip.sh" "$zip" "$stage/$name"
echo "$zip"
