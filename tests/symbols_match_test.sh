#!/usr/bin/env bash
# The unstripped twin of a plug-in DLL describes the file that ships: the same
# image base, entry point and data directories, every section of the shipped
# file at the same address with the same size and bytes, and nothing more than
# debug sections after them. Only then does an address in a crash report from
# the shipped file mean the same code in the twin. Then a copy of the twin with
# one byte of its code changed must be told apart, or the comparison proves
# nothing.
#
# usage: symbols_match_test.sh OBJDUMP SHIPPED_DLL UNSTRIPPED_DLL WORK_DIR
set -euo pipefail
objdump=$1 shipped=$2 unstripped=$3 work=$4
rm -rf "$work"
mkdir -p "$work"

# NAME SIZE ADDRESS FILE_OFFSET FLAGS, one line per section.
sections() {
  "$objdump" -h "$1" | awk '
    /^ *[0-9]+ / { name = $2; size = $3; vma = $4; offset = $6; getline; gsub(/ /, "", $0)
                   print name, size, vma, offset, $0 }'
}

# The headers as objdump prints them, less what stripping changes by nature:
# the flags that say so, the size of the headers and of the image (the debug
# sections lie beyond the shipped file's end) and the checksum over the file.
headers() {
  "$objdump" -p "$1" | sed 1,2d |
    grep -vE '^(Characteristics|SizeOfImage|SizeOfHeaders|CheckSum)[[:space:]]|^[[:space:]]+(symbols stripped|debugging information removed)$'
}

# Prints what differs and fails; silent when the twin matches.
compare() {
  local shipped=$1 twin=$2 problems=0
  local -a ours theirs
  mapfile -t ours < <(sections "$shipped")
  mapfile -t theirs < <(sections "$twin")
  if [ ${#ours[@]} -eq 0 ]; then
    echo "no sections in $shipped"
    return 1
  fi
  local i name size vma offset flags t_name t_size t_vma t_offset t_flags
  for i in "${!ours[@]}"; do
    read -r name size vma offset flags <<<"${ours[$i]}"
    read -r t_name t_size t_vma t_offset t_flags <<<"${theirs[$i]:-}"
    # A section name longer than eight characters lives in the symbols' string
    # table, which stripping drops: the shipped file keeps its first eight.
    if [ "${name:0:8} $size $vma $flags" != "${t_name:0:8} ${t_size:-} ${t_vma:-} ${t_flags:-}" ]; then
      echo "section $i: shipped '$name $size $vma $flags', twin '${theirs[$i]:-none}'"
      problems=1
    elif [[ $flags == *CONTENTS* ]] &&
      ! cmp -s -i "$((16#$offset)):$((16#$t_offset))" -n "$((16#$size))" "$shipped" "$twin"; then
      echo "section $name: the bytes differ"
      problems=1
    fi
  done
  for ((i = ${#ours[@]}; i < ${#theirs[@]}; i++)); do
    read -r t_name t_size t_vma t_offset t_flags <<<"${theirs[$i]}"
    if [[ $t_name != .debug_* ]]; then
      echo "the twin has a section the shipped file lacks: $t_name"
      problems=1
    fi
  done
  if ! diff <(headers "$shipped") <(headers "$twin") >"$work/headers.diff"; then
    head -20 "$work/headers.diff"
    echo "the headers differ (above, at most 20 lines: < shipped, > twin)"
    problems=1
  fi
  rm -f "$work/headers.diff"
  return "$problems"
}

if ! compare "$shipped" "$unstripped"; then
  echo "$(basename "$unstripped") does not describe the shipped $(basename "$shipped")"
  exit 1
fi
if ! sections "$unstripped" | grep -q '^\.debug_line '; then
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
