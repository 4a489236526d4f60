#!/usr/bin/env bash
# Packs what a maintainer needs to read a crash report of a release: the
# unstripped twins of both plug-in files (each build tree's symbols/, the same
# objects linked without -s, so the same code at the same addresses as the
# files that ship), with SHA256SUMS, as OUT_DIR/mirp5_ostrel-VERSION-symbols.zip,
# reproducibly (tools/pack-zip.sh). Never part of the artist's zip. Prints the
# zip's path. docs/maintaining.md says how to use it.
#
# usage: SOURCE_DATE_EPOCH=SECONDS symbols-zip.sh OUT_DIR WIN32_BUILD_DIR WIN64_BUILD_DIR
set -euo pipefail
out=$1 build32=$2 build64=$3
tools=$(dirname "${BASH_SOURCE[0]}")
source "$tools/file-names.sh"

version=$(bash "$tools/release-version.sh" "$build32" "$build64")
name=$OSTREL_ZIP_STEM-$version$OSTREL_SYMBOLS_ZIP_SUFFIX

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
cp "$build32/symbols/$OSTREL_PLUGIN_WIN32" "$build64/symbols/$OSTREL_PLUGIN_WIN64" "$stage/$name/"
(cd "$stage/$name" && sha256sum "$OSTREL_PLUGIN_WIN32" "$OSTREL_PLUGIN_WIN64" > SHA256SUMS)

mkdir -p "$out"
zip=$(cd "$out" && pwd)/$name.zip
bash "$tools/pack-zip.sh" "$zip" "$stage/$name"
echo "$zip"
