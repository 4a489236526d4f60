# Sourced by the cross stage's tests of the zips that make dist packs.

fail() {
  echo "$*"
  exit 1
}

# unpack_zip DIR KIND WORK_DIR: unpacks the one mirp5_ostrel-*-KIND.zip in
# DIR into a fresh WORK_DIR and prints the folder it holds (its complaints go
# to stderr, to be seen when called as $(unpack_zip ...)).
unpack_zip() {
  local dir=$1 kind=$2 work=$3 zips
  zips=$(find "$dir" -maxdepth 1 -name "mirp5_ostrel-*-$kind.zip")
  [ -n "$zips" ] && [ "$(wc -l <<<"$zips")" -eq 1 ] || fail "expected one $kind zip in $dir: '$zips'" >&2
  rm -rf "$work"
  mkdir -p "$work"
  (cd "$work" && cmake -E tar xf "$zips") >&2 || fail "cannot unpack $zips" >&2
  echo "$work/$(basename "$zips" .zip)"
}
