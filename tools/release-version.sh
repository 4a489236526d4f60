#!/usr/bin/env bash
# Prints the release version that both Windows build trees were configured
# with (build/*/release/VERSION, from project() in CMakeLists.txt); fails when
# they differ, so that no zip mixes two releases.
#
# usage: release-version.sh WIN32_BUILD_DIR WIN64_BUILD_DIR
set -euo pipefail
build32=$1 build64=$2

version=$(cat "$build64/release/VERSION")
if [ "$(cat "$build32/release/VERSION")" != "$version" ]; then
  echo "$build32 and $build64 build different versions" >&2
  exit 1
fi
echo "$version"
