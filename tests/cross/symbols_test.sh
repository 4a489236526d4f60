#!/usr/bin/env bash
# A crash report's address in one plug-in file comes back as its function and
# source line, from the symbols zip and the shipped file, the way
# docs/maintaining.md says; and symbols that are not the shipped file's are
# refused rather than read.
#
# The known addresses are found independently of the line tables that
# tools/crash-address.sh reads: the COFF symbol table of the unstripped twin
# gives where a function starts (in linked addresses); less the image base,
# plus a few bytes into the function, that is the offset a crash report gives
# as "mirp5_ostrel_64.p+0x...".
#   - the node's evaluate function: the answer must name it, in
#     node/node_handler.cpp, at a line within its body;
#   - the load function, named as Windows may write the module, in capitals:
#     the answer must name it demangled, ostrel::loadInstance(...), which the
#     32-bit file's names need done apart from addr2line;
#   - with a twin whose code differs from the shipped file's in one byte (a
#     rebuild with a change, under the same version), crash-address.sh must
#     refuse, and say why.
#
# usage: symbols_test.sh SYMBOLS_ZIP_DIR WORK_DIR SOURCE_DIR 32|64 SHIPPED_FILE
set -euo pipefail
zips=$1 work=$2 source=$3 bits=$4 shipped_file=$5
function=evaluateNode
source_file=node/node_handler.cpp

source "$(dirname "${BASH_SOURCE[0]}")/unpacked_zip.sh"

symbols=$(unpack_zip "$zips" "$OSTREL_SYMBOLS_ZIP_SUFFIX" "$work/symbols")
name=OSTREL_PLUGIN_WIN$bits
plugin=${!name}
file=$symbols/$plugin
shipped=$work/shipped
mkdir -p "$shipped"
cp "$shipped_file" "$shipped/$plugin"

base=$(x86_64-w64-mingw32-objdump -p "$file" | awk '$1 == "ImageBase" { print $2 }')
# place_in NAME_PATTERN: the crash report's MODULE+OFFSET 16 bytes into the
# one function whose demangled name matches.
place_in() {
  local start
  start=$(x86_64-w64-mingw32-nm -C "$file" | awk -v f="$1" 'index($0, f) && $2 ~ /^[tT]$/ { print $1 }')
  [ -n "$start" ] && [ "$(wc -w <<<"$start")" -eq 1 ] || fail "no one symbol for $1 in $file: '$start'"
  printf '%s+0x%x' "$plugin" $((16#$start - 16#$base + 16))
}

place=$(place_in "::$function(")
echo "a crash at $place (image base 0x$base)"
answer=$(bash "$source/tools/crash-address.sh" "$symbols" "$shipped" "$place")
echo "$answer"
# The last frame is the function the address lies in; any before it were
# inlined into it there.
frame=$(tail -n 1 <<<"$answer" | sed -E 's/^ +(\(inlined by\) )?//')
[[ $frame =~ ^$function\ at\ (\./)?$source_file:([0-9]+)$ ]] ||
  fail "the address resolved to '$frame', not $function in $source_file"
line=${BASH_REMATCH[2]}

# The function's body in the source: from its definition to the first line
# after it that closes a block at the start of a line.
first=$(grep -n "^[^ ].* $function(" "$source/$source_file" | head -1 | cut -d: -f1)
[ -n "$first" ] || fail "no definition of $function in $source_file"
last=$(awk -v from="$first" 'NR > from && /^}/ { print NR; exit }' "$source/$source_file")
[ "$line" -ge "$first" ] && [ "$line" -le "$last" ] ||
  fail "line $line is not in $function, lines $first to $last of $source_file"
echo "resolved: $place is $function, $source_file:$line (the function spans lines $first to $last)"

load=$(place_in "ostrel::loadInstance(")
shouted=${plugin^^}+${load#*+}
answer=$(bash "$source/tools/crash-address.sh" "$symbols" "$shipped" "$shouted")
echo "$answer"
frame=$(tail -n 1 <<<"$answer" | sed -E 's/^ +(\(inlined by\) )?//')
[[ $frame =~ ^ostrel::loadInstance\(void\*,\ LoadState\ const\*\)\ at\ (\./)?node/node_state.cpp:[0-9]+$ ]] ||
  fail "$shouted resolved to '$frame', not ostrel::loadInstance(void*, LoadState const*) in node/node_state.cpp"
echo "resolved: $shouted is ostrel::loadInstance, demangled, the module named in capitals"

# Symbols of another build: the twin with one byte of its code changed.
other=$work/other-build
mkdir -p "$other"
cp "$file" "$other/$plugin"
text_offset=$(x86_64-w64-mingw32-objdump -h "$file" | awk '$2 == ".text" { print $6 }')
byte=$((16#$text_offset + 16))
old=$(od -An -tu1 -j "$byte" -N1 "$file" | tr -d ' ')
printf "$(printf '\\%03o' $(((old + 1) % 256)))" | dd of="$other/$plugin" bs=1 seek="$byte" conv=notrunc status=none
status=0
refusal=$(bash "$source/tools/crash-address.sh" "$other" "$shipped" "$place" 2>&1) || status=$?
echo "$refusal"
[ "$status" -eq 1 ] || fail "crash-address.sh exited $status with another build's symbols, not 1"
grep -qF "the symbols $other/$plugin are not those of $shipped/$plugin" <<<"$refusal" &&
  grep -qF "section .text: the bytes differ" <<<"$refusal" ||
  fail "crash-address.sh does not say that the symbols are another build's"
! grep -q " at .*:[0-9]" <<<"$refusal" || fail "crash-address.sh named a line from another build's symbols"
echo "refused: symbols whose code differs from the shipped file's in one byte"
