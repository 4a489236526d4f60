#!/usr/bin/env bash
# The unstripped twin of a plug-in DLL describes the file that ships: the same
# image base, entry point and data directories, every section of the shipped
# file at the same address with the same size and bytes, and nothing more than
# debug sections after them (tools/symbols-match.sh, which crash-address.sh
# checks too). Only then does an address in a crash report from the shipped
# file mean the same code in the twin. Then a copy of the twin with one byte
# of its code changed must be told apart, or the comparison proves nothing.
#
# usage: symbols_match_test.sh OBJDUMP SHIPPED_DLL UNSTRIPPED_DLL WORK_DIR
set -euo pipefail
objdump=$1 shipped=$2 unstripped=$3 work=$4
rm -rf "$work"
mkdir -p "$work"

source "$(dirname "${BASH_SOURCE[0]}")/../tools/symbols-match.sh"
compare() { symbols_mismatch "$objdump" "$1" "$2"; }
sections() { pe_sections "$objdump" "$1"; }

if ! compare "$shipped" "$unstripped"; then
  echo "$(basename "$unstripped") does not describe the shipped $(basename "$shipped")"
  exit 1
fi
if ! sections "$unstripped" | grep '^\.debug_line ' >/dev/null; then
  echo "$unstripped has no line table"
  exit 1
fi
echo "the twin matches the shipped file: every section at the same address with the same bytes"

changed=$work/$(basename "$unstripped")
cp "$unstripped" "$changed"
read -r _ _ _ text_offset _ < <(sections "$unstripped" | grep '^\.text ')
byte=$((16#$text_offset + 16))
old=$(od -An -tu1 -j "$byte" -N1 "$changed" | tr -d ' ')
printf "$(printf '\\%03o' $(((old + 1) % 256)))" |
  dd of="$changed" bs=1 seek="$byte" conv=notrunc status=none
if compare "$shipped" "$changed" >/dev/null; then
  echo "a twin with one byte of code changed was taken to match"
  exit 1
fi
echo "a twin with one byte of code changed is told apart"
