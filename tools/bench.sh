#!/usr/bin/env bash
# Measures every build and writes docs/performance.md: `ostrel-host bench` and
# `ostrel-host accuracy` on the native library and on both DLLs under Wine, and
# the instructions per sample counted by callgrind natively. Raw results stay
# in build/bench; tools/bench_report.py turns them into the document, and
# docs/performance-notes.md, written by hand, explains them.
# Takes a few minutes; `make check` does not run it. `make bench` installs the
# packages it needs first (tools/install-deps.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source tools/file-names.sh

jobs=${JOBS:-$(nproc)}
out=build/bench
rm -rf "$out"
mkdir -p "$out"

uptime >"$out/load-before.txt"
for preset in native-release win32 win64; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target ostrel_plugin ostrel-host
done

native=build/native-release
echo "== ostrel-host bench and accuracy"
"$native/ostrel-host" bench "$native/$OSTREL_PLUGIN_NATIVE" --json >"$out/bench-native.json"
"$native/ostrel-host" accuracy "$native/$OSTREL_PLUGIN_NATIVE" --json >"$out/accuracy-native.json"
for preset in win32 win64; do
  name=OSTREL_PLUGIN_${preset^^}
  plugin=build/$preset/${!name}
  tools/wine-run.sh "build/$preset/ostrel-host.exe" bench "$plugin" --json >"$out/bench-$preset.json"
  tools/wine-run.sh "build/$preset/ostrel-host.exe" accuracy "$plugin" --json >"$out/accuracy-$preset.json"
done

# The plug-in in a process of its own, as every command runs it, and in
# ostrel-host's own (--in-process): bench's figures both ways, and the
# largest chart rendered both ways, in pairs, each pair in the other order
# than the one before, so that a slow phase of the machine falls on both.
# Each line of render-TARGET.txt: the mode, the whole command's seconds, the
# render step's seconds as the command prints them.
echo "== the plug-in's own process and ostrel-host's"
host_of() {
  if [ "$1" = native ]; then
    echo "$native/ostrel-host"
  else
    echo "tools/wine-run.sh build/$1/ostrel-host.exe"
  fi
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in native win32 win64; do
  read -ra host <<<"$(host_of "$target")"
  if [ "$target" = native ]; then
    plugin=$native/$OSTREL_PLUGIN_NATIVE
  else
    name=OSTREL_PLUGIN_${target^^}
    plugin=build/$target/${!name}
  fi
  "${host[@]}" bench "$plugin" --json --in-process >"$out/bench-$target-in-process.json"
  : >"$out/render-$target.txt"
  # Eleven pairs: the fewest from which the report can tell met from missed.
  for pair in $(seq 1 11); do
    modes=(isolated in-process)
    [ $((pair % 2)) -eq 1 ] || modes=(in-process isolated)
    for mode in "${modes[@]}"; do
      flag=()
      [ "$mode" = isolated ] || flag=(--in-process)
      start=$(date +%s.%N)
      "${host[@]}" render "$plugin" --size 16384x1024 --output "$scratch/chart.pfm" "${flag[@]}" >"$scratch/render.txt"
      end=$(date +%s.%N)
      step=$(sed -nE 's/.* in ([0-9.]+) s: .*/\1/p' "$scratch/render.txt")
      echo "$mode $(awk "BEGIN { print $end - $start }") $step" >>"$out/render-$target.txt"
    done
  done
done

# Two runs of different lengths per case: their difference is the work of the
# extra samples alone, without loading and set-up. In ostrel-host's own
# process, which is the one callgrind counts.
echo "== callgrind"
: >"$out/instructions.txt"
for loop in plugin baseline; do
  for gamma in 2.2 1 0; do
    for samples in 100000 200000; do
      count=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        "$native/ostrel-host" bench "$native/$OSTREL_PLUGIN_NATIVE" --only "$loop" --gamma "$gamma" \
        --samples "$samples" --in-process 2>&1 | sed -nE 's/.*Collected : ([0-9]+).*/\1/p')
      echo "$loop $gamma $samples $count" >>"$out/instructions.txt"
    done
  done
done
uptime >"$out/load-after.txt"

echo "== machine"
{
  echo "cpu=$(lscpu | sed -nE 's/^Model name: *//p' | head -1)"
  echo "cores=$(nproc)"
  echo "memory=$(free -g | awk '/^Mem:/ {print $2 " GiB"}')"
  echo "kernel=$(uname -r)"
  echo "debian=$(cat /etc/debian_version)"
  echo "gcc=$(g++ --version | head -1)"
  echo "mingw=$(x86_64-w64-mingw32-g++-posix --version | head -1)"
  echo "mingwRuntime=$(dpkg-query -W -f='${Version}' mingw-w64-common)"
  echo "wine=$(wine --version)"
  echo "glibc=$(ldd --version | head -1)"
  echo "mpfr=$(dpkg-query -W -f='${Version}' libmpfr-dev)"
  echo "valgrind=$(valgrind --version)"
  echo "commit=$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':!docs/performance.md' || echo ' (with changes)')"
  echo "date=$(date -u +%Y-%m-%d)"
} >"$out/machine.txt"

# The report's goal lines must follow the figures: moved past a limit, a
# figure of these results must turn its line to missed, and back.
python3 tools/bench_report_check.py "$out" >"$out/report-check.txt" || {
  cat "$out/report-check.txt"
  exit 1
}
python3 tools/bench_report.py "$out" >docs/performance.md
echo "wrote docs/performance.md"
