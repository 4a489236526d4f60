#!/usr/bin/env bash
# Turns the addresses of a Windows crash report into functions and source
# lines, with the unstripped twins of the plug-in files (the symbols zip of the
# same release, unpacked).
#
# Windows names a place in a DLL by the module and the offset from where the
# DLL was loaded: "mirp5_ostrel_64.p+0x1234" (WinDbg drops the extension:
# "mirp5_ostrel_64+0x1234"; Event Viewer gives "Fault offset: 0x...1234" beside
# the module's name). The loader may put the DLL anywhere, but the offset
# from its start is fixed: it is the address relative to the image base the
# file was linked for. The debug information is in linked addresses, so the
# address to look up is that image base plus the offset.
#
# usage: crash-address.sh SYMBOLS_DIR MODULE+OFFSET...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/file-names.sh"
example=$OSTREL_PLUGIN_WIN64+0x1234
if [ $# -lt 2 ]; then
  echo "usage: crash-address.sh SYMBOLS_DIR MODULE+OFFSET... (e.g. $example)" >&2
  exit 2
fi
symbols=$1
shift

# The x86-64 mingw-w64 binutils read both pei-i386 and pei-x86-64 files.
objdump=x86_64-w64-mingw32-objdump
addr2line=x86_64-w64-mingw32-addr2line

status=0
for place in "$@"; do
  module=${place%%+*}
  offset=${place#*+}
  if [ "$module" = "$place" ] || ! [[ $offset =~ ^(0[xX])?[0-9a-fA-F]+$ ]]; then
    echo "$place: not MODULE+OFFSET (e.g. $example)" >&2
    status=2
    continue
  fi
  [[ $offset == 0[xX]* ]] || offset=0x$offset
  file=$symbols/$module
  [ -f "$file" ] || file=$symbols/$module.p
  if [ ! -f "$file" ]; then
    echo "$place: no $module or $module.p in $symbols" >&2
    status=1
    continue
  fi
  base=$("$objdump" -p "$file" | awk '$1 == "ImageBase" { print $2 }')
  if [ -z "$base" ]; then
    echo "$place: $file is not a PE file" >&2
    status=1
    continue
  fi
  address=$(printf '0x%x' $((16#$base + offset)))
  # -i: a function inlined at that address, then each caller it was inlined
  # into, to the one the symbol table names.
  lines=$("$addr2line" -e "$file" -f -C -i -p "$address")
  echo "$place = $address in $(basename "$file") (image base 0x$base):"
  sed 's/^/  /' <<<"$lines"
  if [[ $lines == '?? '* ]]; then
    echo "  (no code of the plug-in there: a wrong offset, or symbols of another build)"
    status=1
  fi
done
exit "$status"
