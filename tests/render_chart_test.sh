#!/usr/bin/env bash
# Renders the built-in chart through this build's ostrel-host and plug-in the
# way an artist would (no arguments, in an empty folder), then has the native
# build's ostrel-host render the chart again, on one thread, and compare the
# floats. Native builds must agree bit for bit; a Windows DLL's pow may differ
# from glibc's in the last bit, so there 1 ULP is allowed. The last line says
# which it was.
#
# usage: render_chart_test.sh WORK_DIR LABEL REFERENCE_HOST identical|within-1-ulp HOST_COMMAND...
set -euo pipefail
work=$1 label=$2 reference=$3 expect=$4
shift 4

if [ ! -x "$reference" ]; then
  echo "no native ostrel-host at '$reference': build the native preset first"
  exit 1
fi
rm -rf "$work"
mkdir -p "$work/render" "$work/reference"

(cd "$work/render" && "$@" render)
for file in ostrel-render.png ostrel-render-sheet.png; do
  signature=$(head -c 8 "$work/render/$file" 2>/dev/null | od -An -tx1 | tr -d ' \n')
  if [ "$signature" != 89504e470d0a1a0a ]; then
    echo "render wrote no PNG $file"
    exit 1
  fi
done
if ! head -c 4 "$work/render/ostrel-render-curve.svg" 2>/dev/null | grep -q '^<svg'; then
  echo "render wrote no SVG ostrel-render-curve.svg"
  exit 1
fi

status=0
comparison=$(cd "$work/reference" &&
  "$reference" render --threads 1 --output chart.pfm --reference ../render/ostrel-render.pfm) || status=$?
echo "$comparison"
verdict=$(grep -E '^(identical|within 1 ULP|differs)' <<<"$comparison" || true)
echo "chart $label against native: ${verdict:-no comparison}"
[ "$status" -eq 0 ] || exit 1
if [ "$expect" = identical ] && [[ "$verdict" != identical* ]]; then
  echo "expected identical floats"
  exit 1
fi
