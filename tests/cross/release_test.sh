#!/usr/bin/env bash
# Two clean builds of the same sources give the same release, byte for byte.
# Builds what the release, the check kit and the symbols zip hold again from a
# copy of the sources at another path, in fresh build trees outside it:
# for win32 and win64 the plug-in, its unstripped twin, ostrel-host.exe and
# ostrel_conformance.exe, and natively the ostrel-host that renders the kit's
# expected chart. Compares the plug-ins with the main builds, packs the three
# zips from each set of trees (the second with another umask) and compares
# them; then checks what each zip holds. The zips are packed with the time
# `make dist` packs them with (tools/commit-time.sh), and each file in them must
# carry the commit's time, so that the hashes printed are those of the zips
# `make dist` ships from these trees.
#
# usage: release_test.sh SOURCE_DIR PRESETS_BUILD_DIR WORK_DIR
set -euo pipefail
source=$1 builds=$2 work=$3

source "$source/tools/file-names.sh"

fail() {
  echo "$*"
  exit 1
}

# The plug-in file of the 32- or 64-bit build.
plugin_file() {
  local name=OSTREL_PLUGIN_WIN$1
  echo "${!name}"
}

for bits in 32 64; do
  plugin=$(plugin_file $bits)
  [ -f "$builds/win$bits/$plugin" ] ||
    fail "no main build of $plugin in '$builds/win$bits': build the win$bits preset first"
done
rm -rf "$work"
mkdir -p "$work/src"
tar -C "$source" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$work/src" -xf -

presets=(win32 win64 native)
pids=()
for preset in "${presets[@]}"; do
  targets=(ostrel_plugin ostrel-host)
  [ "$preset" = native ] || targets+=(ostrel_plugin_symbols ostrel_conformance)
  (cd "$work/src" && cmake --preset "$preset" -B "$work/build/$preset" &&
    cmake --build "$work/build/$preset" --target "${targets[@]}") >"$work/$preset.log" 2>&1 &
  pids+=($!)
done
for i in "${!presets[@]}"; do
  wait "${pids[$i]}" || { tail -50 "$work/${presets[$i]}.log"; fail "the fresh ${presets[$i]} build failed"; }
done
for bits in 32 64; do
  plugin=$(plugin_file $bits)
  cmp "$builds/win$bits/$plugin" "$work/build/win$bits/$plugin" ||
    fail "$plugin differs between two clean builds"
done

# The time make dist packs with: SOURCE_DATE_EPOCH as given, else the commit's;
# a zip stores it in UTC, to the even second at or after it.
release_time=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct)}
stamp=$(date -u -d "@$((release_time + release_time % 2))" '+%Y-%m-%d %H:%M:%S')
SOURCE_DATE_EPOCH=$(bash "$source/tools/commit-time.sh" "$source") || fail "no time to pack the zips with"
export SOURCE_DATE_EPOCH
# pack PACKER TOOLS_DIR OUT_DIR BUILD_DIR: one zip from one set of trees.
pack() {
  local packer=$1 tools=$2 out=$3 trees=$4
  local args=("$out" "$trees/win32" "$trees/win64")
  [ "$packer" = kit-zip.sh ] && args+=("$trees/native")
  bash "$tools/$packer" "${args[@]}"
}
for packer in release-zip.sh kit-zip.sh symbols-zip.sh; do
  zip=$(pack "$packer" "$source/tools" "$work/zip-main" "$builds")
  fresh=$(umask 077 && pack "$packer" "$work/src/tools" "$work/zip-fresh" "$work/build")
  cmp "$zip" "$fresh" || fail "$(basename "$zip") differs between two clean builds"
  times=$(python3 -c 'import sys, zipfile
for entry in zipfile.ZipFile(sys.argv[1]).infolist():
    print("%04d-%02d-%02d %02d:%02d:%02d" % entry.date_time)' "$zip" | sort -u)
  [ "$times" = "$stamp" ] ||
    fail "$(basename "$zip") holds files of $(tr '\n' ' ' <<<"$times")rather than the commit's time, $stamp"
  echo "reproducible: $(basename "$zip"), $(sha256sum <"$zip" | cut -c1-16)..., files of $stamp as make dist packs them"
done

version=$(cat "$builds/win64/release/VERSION")
name=$OSTREL_ZIP_STEM-$version
# unpack NAME FILE...: unpacks NAME.zip and checks that it holds exactly the
# folder NAME with FILE... and that SHA256SUMS lists them all.
unpack() {
  local zip_name=$1
  shift
  [ -f "$work/zip-main/$zip_name.zip" ] || fail "no $zip_name.zip"
  mkdir -p "$work/unpacked"
  (cd "$work/unpacked" && cmake -E tar xf "$work/zip-main/$zip_name.zip")
  local listing expected
  listing=$(cd "$work/unpacked" && find "$zip_name" -type f | LC_ALL=C sort | tr '\n' ' ')
  expected=$(for file; do echo "$zip_name/$file"; done | LC_ALL=C sort | tr '\n' ' ')
  [ "$listing" = "$expected" ] || fail "$zip_name.zip holds: $listing"
  (cd "$work/unpacked/$zip_name" && sha256sum --check --quiet --strict SHA256SUMS) ||
    fail "$zip_name.zip: SHA256SUMS does not match"
  [ "$(wc -l <"$work/unpacked/$zip_name/SHA256SUMS")" -eq $(($# - 1)) ] ||
    fail "$zip_name.zip: SHA256SUMS does not list every other file"
}
unpack "$name" INSTALL.txt LICENSE SHA256SUMS "$OSTREL_PLUGIN_WIN32" "$OSTREL_PLUGIN_WIN64"
unpack "$name$OSTREL_KIT_ZIP_SUFFIX" LICENSE SHA256SUMS chart-expected.pfm check.cmd README.txt \
  win32/ostrel-host.exe win32/ostrel_conformance.exe win32/pow_reference.txt \
  win64/ostrel-host.exe win64/ostrel_conformance.exe win64/pow_reference.txt
unpack "$name$OSTREL_SYMBOLS_ZIP_SUFFIX" SHA256SUMS "$OSTREL_PLUGIN_WIN32" "$OSTREL_PLUGIN_WIN64"
# The artist's zip holds the stripped files, the symbols zip their twins, the
# kit the trees' programs.
for bits in 32 64; do
  plugin=$(plugin_file $bits)
  cmp "$builds/win$bits/$plugin" "$work/unpacked/$name/$plugin" ||
    fail "the zip's $plugin is not the build's"
  cmp "$builds/win$bits/symbols/$plugin" "$work/unpacked/$name$OSTREL_SYMBOLS_ZIP_SUFFIX/$plugin" ||
    fail "the symbols zip's $plugin is not the build's twin"
  for program in ostrel-host.exe ostrel_conformance.exe; do
    cmp "$builds/win$bits/$program" "$work/unpacked/$name$OSTREL_KIT_ZIP_SUFFIX/win$bits/$program" ||
      fail "the kit's win$bits/$program is not the build's"
  done
done
grep -q "$version" "$work/unpacked/$name/INSTALL.txt" || fail "INSTALL.txt does not name version $version"
install_text=$work/unpacked/$name/INSTALL.txt
title=$(sed -n 1p "$install_text" | tr -d '\r')
underline=$(sed -n 2p "$install_text" | tr -d '\r')
[ "${#underline}" -eq "${#title}" ] && [ -z "${underline//=/}" ] ||
  fail "INSTALL.txt's title underline does not match its title"
