#!/usr/bin/env bash
# Packs the release an artist installs: both plug-in files, INSTALL.txt,
# LICENSE and SHA256SUMS in one folder, as OUT_DIR/mirp5_ostrel-VERSION.zip.
#
# The same files give the same zip, byte for byte, whoever packs them and
# whenever: every time stamp is SOURCE_DATE_EPOCH (stored as UTC), modes and
# order are fixed, and `zip -X` stores no owner and no extra time fields.
# (libarchive, behind `cmake -E tar` and CPack, stores the packer's uid and
# gid; with --mtime it also keeps each file's own access and change times.)
#
# usage: SOURCE_DATE_EPOCH=SECONDS release-zip.sh OUT_DIR WIN32_BUILD_DIR WIN64_BUILD_DIR
set -euo pipefail
out=$1 build32=$2 build64=$3
: "${SOURCE_DATE_EPOCH:?set SOURCE_DATE_EPOCH, e.g. to the commit time: git log -1 --format=%ct}"

version=$(cat "$build64/release/VERSION")
if [ "$(cat "$build32/release/VERSION")" != "$version" ]; then
  echo "release-zip: $build32 and $build64 build different versions" >&2
  exit 1
fi
name=mirp5_ostrel-$version
files=(INSTALL.txt LICENSE SHA256SUMS mirp5_ostrel_32.p mirp5_ostrel_64.p)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
cp "$build32/mirp5_ostrel_32.p" "$build64/mirp5_ostrel_64.p" \
   "$build64/release/INSTALL.txt" "$build64/release/LICENSE" "$stage/$name/"
(cd "$stage/$name" && sha256sum INSTALL.txt LICENSE mirp5_ostrel_32.p mirp5_ostrel_64.p > SHA256SUMS)
chmod 755 "$stage/$name"
chmod 644 "$stage/$name"/*
touch -d "@$SOURCE_DATE_EPOCH" "$stage/$name"/* "$stage/$name"

mkdir -p "$out"
zip=$(cd "$out" && pwd)/$name.zip
rm -f "$zip"
unset ZIPOPT  # zip would read options from it
(cd "$stage" && TZ=UTC zip -X -D -q "$zip" "${files[@]/#/$name/}")
echo "$zip"
