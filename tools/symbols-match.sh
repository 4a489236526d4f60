# Sourced by tools/crash-address.sh and tests/symbols_match_test.sh: whether
# an unstripped twin describes a shipped plug-in file. Only then does an
# address in a crash report from the shipped file mean the same code in the
# twin: the same image base, entry point and data directories, every section
# of the shipped file at the same address with the same size and bytes, and
# nothing more than debug sections after them. A rebuild with a change under
# the same version fails it, however small the change.

# pe_sections OBJDUMP FILE: NAME SIZE ADDRESS FILE_OFFSET FLAGS, one line per section.
pe_sections() {
  "$1" -h "$2" | awk '
    /^ *[0-9]+ / { name = $2; size = $3; vma = $4; offset = $6; getline; gsub(/ /, "", $0)
                   print name, size, vma, offset, $0 }'
}

# pe_headers OBJDUMP FILE: the headers as objdump prints them, less what
# stripping changes by nature: the flags that say so, the size of the
# headers and of the image (the debug sections lie beyond the shipped file's
# end) and the checksum over the file.
pe_headers() {
  "$1" -p "$2" | sed 1,2d |
    grep -vE '^(Characteristics|SizeOfImage|SizeOfHeaders|CheckSum)[[:space:]]|^[[:space:]]+(symbols stripped|debugging information removed)$'
}

# symbols_mismatch OBJDUMP SHIPPED TWIN: prints what differs and returns 1;
# silent, returning 0, when TWIN describes SHIPPED.
symbols_mismatch() {
  local objdump=$1 shipped=$2 twin=$3 problems=0
  local -a ours theirs
  mapfile -t ours < <(pe_sections "$objdump" "$shipped")
  mapfile -t theirs < <(pe_sections "$objdump" "$twin")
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
  local differences
  differences=$(diff <(pe_headers "$objdump" "$shipped") <(pe_headers "$objdump" "$twin")) || {
    head -20 <<<"$differences"
    echo "the headers differ (above, at most 20 lines: < shipped, > twin)"
    problems=1
  }
  return "$problems"
}
