#!/usr/bin/env bash
# Renders the built-in chart through one build's ostrel-host and plug-in, then
# has the native build's ostrel-host render the chart again, on one thread, and
# compare the floats. Native builds must agree bit for bit; a Windows DLL's pow
# may differ from glibc's in the last bit, so there 1 ULP is allowed. The last
# line says which it was.
#
# usage: render_chart.sh WORK_DIR LABEL REFERENCE_HOST identical|within-1-ulp HOST_COMMAND...
set -euo pipefail
work=$1 label=$2 reference=$3 expect=$4
shift 4

rm -rf "$work"
mkdir -p "$work/render" "$work/reference"

(cd "$work/render" && "$@" render --output chart.pfm)
status=0
comparison=$(cd "$work/reference" &&
  "$reference" render --threads 1 --output chart.pfm --reference ../render/chart.pfm) || status=$?
echo "$comparison"
verdict=$(grep -E '^(identical|within 1 ULP|differs)' <<<"$comparison" || true)
echo "chart $label against native: ${verdict:-no comparison}"
[ "$status" -eq 0 ] || exit 1
if [ "$expect" = identical ] && [[ "$verdict" != identical* ]]; then
  echo "expected identical floats"
  exit 1
fi
