#!/usr/bin/env bash
# A crash report's address in one plug-in file comes back as its function and
# source line, from the symbols zip alone, the way docs/maintaining.md says.
#
# The known address is found independently of the line tables that
# tools/crash-address.sh reads: the COFF symbol table of the unstripped twin
# gives where the node's evaluate function starts (in linked addresses); less
# the image base, plus a few bytes into the function, that is the offset a
# crash report gives as "mirp5_ostrel_64.p+0x...". The answer must name the
# function, in node/node_handler.cpp, at a line within its body.
#
# usage: symbols_test.sh SYMBOLS_ZIP_DIR WORK_DIR SOURCE_DIR 32|64
set -euo pipefail
zips=$1 work=$2 source=$3 bits=$4
function=evaluateNode
source_file=node/node_handler.cpp

source "$(dirname "${BASH_SOURCE[0]}")/unpacked_zip.sh"

symbols=$(unpack_zip "$zips" "$OSTREL_SYMBOLS_ZIP_SUFFIX" "$work")
name=OSTREL_PLUGIN_WIN$bits
plugin=${!name}
file=$symbols/$plugin

start=$(x86_64-w64-mingw32-nm -C "$file" | awk -v f="::$function(" 'index($0, f) && $2 ~ /^[tT]$/ { print $1 }')
[ -n "$start" ] && [ "$(wc -w <<<"$start")" -eq 1 ] || fail "no one symbol for $function in $file: '$start'"
base=$(x86_64-w64-mingw32-objdump -p "$file" | awk '$1 == "ImageBase" { print $2 }')
offset=$(printf '0x%x' $((16#$start - 16#$base + 16)))
place=$plugin+$offset
echo "$function starts at 0x$start, image base 0x$base: a crash at $place"

answer=$(bash "$source/tools/crash-address.sh" "$symbols" "$place")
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
