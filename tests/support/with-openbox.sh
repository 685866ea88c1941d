#!/usr/bin/env bash
# Runs a command with the openbox window manager on the current X display, so windows get
# the EWMH properties (active window, process ids, stacking) a desktop keeps.
set -euo pipefail
openbox --sm-disable --config-file /dev/null >/dev/null 2>&1 &
wm_pid=$!
trap 'kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
"$@"
