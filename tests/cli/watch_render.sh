# What the scripts that act on a running ostrel-host render share, sourced by
# them: they start a render in the background, wait until it is writing, and
# then signal, kill or race it. `windows` is set (non-empty) by the script
# when the host is a Windows program run under Wine.

fail() {
  echo "$*"
  exit 1
}

# Waits until the render in `dir` (process `pid`) has written into a
# temporary file, or with `made` until it has made one; fails when the
# render ends first or after 30 s.
caught() {
  local dir=$1 pid=$2 written=(-size +0)
  [ "${3:-}" != made ] || written=()
  for _ in $(seq 1 6000); do
    [ -n "$(find "$dir" -maxdepth 1 -name '.ostrel-*.tmp' "${written[@]}" 2>/dev/null)" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.005
  done
  return 1
}

# Under Wine the 64-bit program runs as a process of its own beside the one
# the script started (which waits for it and passes on its status): the
# Windows process whose command line is the render's of `dir/a.pfm`.
windows_render_process() {
  local dir=$1
  pgrep -af "ostrel-host\.exe render .*$dir/a\.pfm" | grep -v 'start\.exe' | cut -d' ' -f1 | head -1
}
