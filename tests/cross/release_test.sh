#!/usr/bin/env bash
# Two clean builds of the same sources give the same release, byte for byte.
# Builds the plug-in for win32 and win64 again from a copy of the sources at
# another path, in fresh build trees, compares the files with the main builds,
# packs the zip from each pair (the second with another umask) and compares the
# zips; then checks what the zip holds.
#
# usage: release_test.sh SOURCE_DIR PRESETS_BUILD_DIR WORK_DIR
set -euo pipefail
source=$1 builds=$2 work=$3

fail() {
  echo "$*"
  exit 1
}

for bits in 32 64; do
  [ -f "$builds/win$bits/mirp5_ostrel_$bits.p" ] ||
    fail "no main build of mirp5_ostrel_$bits.p in '$builds/win$bits': build the win$bits preset first"
done
rm -rf "$work"
mkdir -p "$work/src"
tar -C "$source" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$work/src" -xf -

pids=()
for preset in win32 win64; do
  (cd "$work/src" && cmake --preset "$preset" -B "$work/build/$preset" -DBUILD_TESTING=OFF &&
    cmake --build "$work/build/$preset" --target ostrel_plugin) >"$work/$preset.log" 2>&1 &
  pids+=($!)
done
for i in 0 1; do
  wait "${pids[$i]}" || { cat "$work/win$((32 * (i + 1))).log"; fail "the fresh build failed"; }
done
for bits in 32 64; do
  cmp "$builds/win$bits/mirp5_ostrel_$bits.p" "$work/build/win$bits/mirp5_ostrel_$bits.p" ||
    fail "mirp5_ostrel_$bits.p differs between two clean builds"
done

export SOURCE_DATE_EPOCH=1767225600  # 2026-01-01, any fixed time serves
main_zip=$(bash "$source/tools/release-zip.sh" "$work/zip-main" "$builds/win32" "$builds/win64")
fresh_zip=$(umask 077 && bash "$work/src/tools/release-zip.sh" "$work/zip-fresh" \
  "$work/build/win32" "$work/build/win64")
cmp "$main_zip" "$fresh_zip" || fail "the release zip differs between two clean builds"
echo "reproducible: $(basename "$main_zip"), $(sha256sum <"$main_zip" | cut -c1-16)..."

version=$(cat "$builds/win64/release/VERSION")
name=mirp5_ostrel-$version
[ "$(basename "$main_zip")" = "$name.zip" ] || fail "the zip is named $(basename "$main_zip")"
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$main_zip")
listing=$(cd "$work/unpacked" && find . -type f | sort | tr '\n' ' ')
expected="./$name/INSTALL.txt ./$name/LICENSE ./$name/SHA256SUMS ./$name/mirp5_ostrel_32.p ./$name/mirp5_ostrel_64.p "
[ "$listing" = "$expected" ] || fail "the zip holds: $listing"
for bits in 32 64; do
  cmp "$builds/win$bits/mirp5_ostrel_$bits.p" "$work/unpacked/$name/mirp5_ostrel_$bits.p" ||
    fail "the zip's mirp5_ostrel_$bits.p is not the build's"
done
(cd "$work/unpacked/$name" && sha256sum --check --quiet SHA256SUMS) || fail "SHA256SUMS does not match"
grep -q "$version" "$work/unpacked/$name/INSTALL.txt" || fail "INSTALL.txt does not name version $version"
install_text=$work/unpacked/$name/INSTALL.txt
title=$(sed -n 1p "$install_text" | tr -d '\r')
underline=$(sed -n 2p "$install_text" | tr -d '\r')
[ "${#underline}" -eq "${#title}" ] && [ -z "${underline//=/}" ] ||
  fail "INSTALL.txt's title underline does not match its title"
