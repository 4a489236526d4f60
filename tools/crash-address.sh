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
# A twin answers only for the build it was linked with: symbols of another
# build, even one of the same version with a small change, would name a wrong
# line without a word. So the shipped file the crash came from (the
# artist's, or the release zip's of that version, unpacked) is given too, and
# each twin must describe it, section by section and byte for byte
# (tools/symbols-match.sh); a place in a file whose twin does not is refused.
# Module names are matched in any letter case, as Windows matches them.
#
# usage: crash-address.sh SYMBOLS_DIR SHIPPED_DIR MODULE+OFFSET...
set -euo pipefail
tools=$(dirname "${BASH_SOURCE[0]}")
source "$tools/file-names.sh"
source "$tools/symbols-match.sh"
example=$OSTREL_PLUGIN_WIN64+0x1234
if [ $# -lt 3 ]; then
  echo "usage: crash-address.sh SYMBOLS_DIR SHIPPED_DIR MODULE+OFFSET... (e.g. $example)" >&2
  echo "  SYMBOLS_DIR: the symbols zip of the release, unpacked" >&2
  echo "  SHIPPED_DIR: the plug-in files the crash came from (or the release zip's)" >&2
  exit 2
fi
symbols=$1 shipped=$2
shift 2
for folder in "$symbols" "$shipped"; do
  [ -d "$folder" ] || { echo "crash-address.sh: $folder is not a folder" >&2; exit 2; }
done

# The x86-64 mingw-w64 binutils read both pei-i386 and pei-x86-64 files. The
# names are demangled here, not by addr2line -C: for a 32-bit file that
# strips the underscore the target puts before C names from the debug
# information's names too, which have none, and leaves them mangled
# ("ZN6ostrel12loadInstanceEPvPK9LoadState"). A name from the 32-bit symbol
# table keeps that underscore ("__ZN..."), which goes first.
objdump=x86_64-w64-mingw32-objdump
addr2line=x86_64-w64-mingw32-addr2line
cxxfilt=x86_64-w64-mingw32-c++filt

# find_file FOLDER NAME: the file of FOLDER named NAME, or NAME.p, in any
# letter case; nothing when there is none.
find_file() {
  local folder=$1 wanted=${2,,} file base
  for file in "$folder"/*; do
    [ -f "$file" ] || continue
    base=$(basename "$file")
    base=${base,,}
    if [ "$base" = "$wanted" ] || [ "$base" = "$wanted.p" ]; then
      echo "$file"
      return
    fi
  done
}

status=0
declare -A verdicts  # a twin's path: "" once it matched, or why it did not
for place in "$@"; do
  module=${place%%+*}
  offset=${place#*+}
  if [ "$module" = "$place" ] || [ -z "$module" ] || ! [[ $offset =~ ^(0[xX])?[0-9a-fA-F]+$ ]]; then
    echo "$place: not MODULE+OFFSET (e.g. $example)" >&2
    status=2
    continue
  fi
  [[ $offset == 0[xX]* ]] || offset=0x$offset
  file=$(find_file "$symbols" "$module")
  if [ -z "$file" ]; then
    echo "$place: no $module or $module.p in $symbols" >&2
    status=1
    continue
  fi
  original=$(find_file "$shipped" "$(basename "$file")")
  if [ -z "$original" ]; then
    echo "$place: no $(basename "$file") in $shipped to check the symbols against" >&2
    status=1
    continue
  fi
  if [ -z "${verdicts[$file]+known}" ]; then
    verdicts[$file]=$(symbols_mismatch "$objdump" "$original" "$file" 2>&1) || true
  fi
  if [ -n "${verdicts[$file]}" ]; then
    echo "$place: the symbols $file are not those of $original:" >&2
    head -n 5 <<<"${verdicts[$file]}" | sed 's/^/  /' >&2
    [ "$(wc -l <<<"${verdicts[$file]}")" -le 5 ] || echo "  ..." >&2
    echo "  (symbols of another build: take the symbols zip of the build that file came from)" >&2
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
  lines=$("$addr2line" -e "$file" -f -i -p "$address" | sed -E 's/(^|[ (])__Z/\1_Z/g' | "$cxxfilt")
  echo "$place = $address in $(basename "$file") (image base 0x$base):"
  sed 's/^/  /' <<<"$lines"
  if [[ $lines == '?? '* ]]; then
    echo "  (no code of the plug-in there: a wrong offset, or a module that is not this file)"
    status=1
  fi
done
exit "$status"
