# Sourced by the cross stage's tests of the zips that make dist packs.

source "$(dirname "${BASH_SOURCE[0]}")/../../tools/file-names.sh"

fail() {
  echo "$*"
  exit 1
}

# unpack_zip DIR SUFFIX WORK_DIR: unpacks the one zip of a release whose name
# ends in SUFFIX ($OSTREL_KIT_ZIP_SUFFIX or $OSTREL_SYMBOLS_ZIP_SUFFIX) in
# DIR into a fresh WORK_DIR and prints the folder it holds (its complaints go
# to stderr, to be seen when called as $(unpack_zip ...)).
unpack_zip() {
  local dir=$1 suffix=$2 work=$3 zips
  zips=$(find "$dir" -maxdepth 1 -name "$OSTREL_ZIP_STEM-*$suffix.zip")
  [ -n "$zips" ] && [ "$(wc -l <<<"$zips")" -eq 1 ] || fail "expected one *$suffix.zip in $dir: '$zips'" >&2
  rm -rf "$work"
  mkdir -p "$work"
  (cd "$work" && cmake -E tar xf "$zips") >&2 || fail "cannot unpack $zips" >&2
  echo "$work/$(basename "$zips" .zip)"
}
