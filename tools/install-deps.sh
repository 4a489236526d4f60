#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Idempotent: it does
# nothing when every package is already there. Needs root (apt-get); a non-root user
# is told the exact command to run instead.
set -euo pipefail

native_packages=(
  g++ clang libclang-rt-14-dev cmake ninja-build make git
  googletest libmpfr-dev libstb-dev libcli11-dev nlohmann-json3-dev clang-format-14 valgrind zip python3
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64
)
i386_packages=(wine32:i386)

missing=()
for pkg in "${native_packages[@]}" "${i386_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run as root:" >&2
  echo "  dpkg --add-architecture i386 && apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
