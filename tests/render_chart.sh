#!/usr/bin/env bash
# The built-in chart, rendered through one build's ostrel-host and plug-in the
# way an artist would: no arguments, in an empty folder.
#
# In a tree (its test render.chart) the render must write what the artist
# looks at: the picture as PNG and as floats, the before-and-after sheet and
# the curve.
#
# In the cross stage (cross.render.chart.PRESET, with --against) the native
# build's ostrel-host renders the chart as well and compares its floats with
# this render. Native builds must agree bit for bit; a Windows DLL's pow may
# differ from glibc's in the last bit, so there 1 ULP is allowed. The last
# line says which it was.
#
# usage: render_chart.sh WORK_DIR HOST_COMMAND...
#        render_chart.sh --against NATIVE_HOST identical|within-1-ulp LABEL WORK_DIR HOST_COMMAND...
set -euo pipefail
reference=
if [ "${1:-}" = --against ]; then
  reference=$2 expect=$3 label=$4
  shift 4
fi
work=$1
shift

rm -rf "$work"
mkdir -p "$work/render"
(cd "$work/render" && "$@" render)

# FILE SIGNATURE_HEX: the file begins with those bytes.
begins_with() {
  [ "$(head -c $((${#2} / 2)) "$work/render/$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = "$2" ]
}

if [ -z "$reference" ]; then
  status=0
  for file in ostrel-render.png ostrel-render-sheet.png; do
    begins_with "$file" 89504e470d0a1a0a || { echo "render wrote no PNG $file"; status=1; }
  done
  # A colour PFM begins "PF" and a line end.
  begins_with ostrel-render.pfm 50460a || { echo "render wrote no colour PFM ostrel-render.pfm"; status=1; }
  begins_with ostrel-render-curve.svg 3c737667 || { echo "render wrote no SVG ostrel-render-curve.svg"; status=1; }
  [ "$status" -eq 0 ] && echo "render wrote the picture, its floats, the sheet and the curve"
  exit "$status"
fi

mkdir -p "$work/reference"
status=0
comparison=$(cd "$work/reference" &&
  "$reference" render --output chart.pfm --reference ../render/ostrel-render.pfm) || status=$?
echo "$comparison"
verdict=$(grep -E '^(identical|within 1 ULP|differs)' <<<"$comparison" || true)
echo "chart $label against native: ${verdict:-no comparison}"
[ "$status" -eq 0 ] || exit 1
if [ "$expect" = identical ] && [[ "$verdict" != identical* ]]; then
  echo "expected identical floats"
  exit 1
fi
