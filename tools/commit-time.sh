#!/usr/bin/env bash
# Prints the time that stamps every file of a release's zips, in seconds since
# 1970: SOURCE_DATE_EPOCH when it is set, else the time of the commit the
# sources are checked out at, so that every clean build of one commit packs
# the same bytes. `make dist` packs with it, and so does the release check of
# `make check` (tests/cross/release_test.sh), whose `reproducible:` lines
# thereby name the very zips that ship.
#
# usage: commit-time.sh [SOURCE_DIR]   (default: the sources this script is in)
set -euo pipefail
source_dir=${1:-$(dirname "${BASH_SOURCE[0]}")/..}
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  echo "$SOURCE_DATE_EPOCH"
elif ! git -C "$source_dir" log -1 --format=%ct 2>/dev/null; then
  echo "$source_dir is not a git checkout: set SOURCE_DATE_EPOCH" >&2
  exit 1
fi
