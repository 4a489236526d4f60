#!/usr/bin/env bash
# Packs one folder into a zip that is the same, byte for byte, whoever packs it
# and whenever: every file's time is SOURCE_DATE_EPOCH, every file's mode 644
# and every folder's 755, the files in C-locale order, and `zip -X -D` stores no
# owner, no extra time fields and no folder entries. (libarchive, behind
# `cmake -E tar` and CPack, stores the packer's uid and gid; with --mtime it
# also keeps each file's own access and change times.)
#
# A zip keeps a time as MS-DOS does: local date and time to two seconds, with
# no time zone. zip writes it in the zone of TZ, so TZ=UTC makes the stored
# time SOURCE_DATE_EPOCH in UTC, an odd second rounded up to the next even one.
#
# The folder's contents are normalised in place: pass a staging copy.
#
# usage: SOURCE_DATE_EPOCH=SECONDS pack-zip.sh ZIP FOLDER
set -euo pipefail
zip=$1 folder=$2
: "${SOURCE_DATE_EPOCH:?set SOURCE_DATE_EPOCH, e.g. to the commit time: git log -1 --format=%ct}"

parent=$(cd "$(dirname "$folder")" && pwd)
name=$(basename "$folder")
mkdir -p "$(dirname "$zip")"
zip=$(cd "$(dirname "$zip")" && pwd)/$(basename "$zip")

find "$folder" -type d -exec chmod 755 {} +
find "$folder" -type f -exec chmod 644 {} +
find "$folder" -exec touch -d "@$SOURCE_DATE_EPOCH" {} +
mapfile -t files < <(cd "$parent" && find "$name" -type f | LC_ALL=C sort)

rm -f "$zip"
unset ZIPOPT  # zip would read options from it
(cd "$parent" && TZ=UTC zip -X -D -q "$zip" "${files[@]}")
