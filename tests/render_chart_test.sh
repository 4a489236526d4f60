#!/usr/bin/env bash
# Renders the built-in chart through this build's ostrel-host and plug-in the
# way an artist would (no arguments, in an empty folder) and checks the files
# it writes; then renders the chart again on one thread and compares the
# floats: the threads that share the one instance must not change a value.
#
# usage: render_chart_test.sh WORK_DIR HOST_COMMAND...
set -euo pipefail
work=$1
shift

rm -rf "$work"
mkdir -p "$work/render" "$work/one-thread"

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
comparison=$(cd "$work/one-thread" &&
  "$@" render --threads 1 --output chart.pfm --reference ../render/ostrel-render.pfm) || status=$?
echo "$comparison"
[ "$status" -eq 0 ] || exit 1
if ! grep -q '^identical' <<<"$comparison"; then
  echo "one thread and many give different floats"
  exit 1
fi
