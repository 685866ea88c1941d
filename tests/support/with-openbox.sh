#!/usr/bin/env bash
# Runs a command with the openbox window manager on the current X display, so windows get
# the EWMH properties (active window, process ids, stacking) a desktop keeps.
set -euo pipefail
openbox --sm-disable --config-file /dev/null >/dev/null 2>&1 &
wm_pid=$!
trap 'kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true' EXIT
# A loaded machine can take seconds to start it; windows mapped before it runs are never
# activated, so the tests wait for it (at most 30 s) and say so when it never came.
started=false
for _ in $(seq 600); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    started=true
    break
  fi
  sleep 0.05
done
if [ "$started" != true ]; then
  echo "with-openbox.sh: openbox did not start within 30 s" >&2
  exit 1
fi
"$@"
