#!/usr/bin/env bash
# Runs a command with the openbox window manager on the current X display, so windows get
# the EWMH properties (active window, process ids, stacking) a desktop keeps.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wait-for.sh"
output=$(mktemp "${TMPDIR:-/tmp}/murmo-openbox.XXXXXX")
openbox --sm-disable --config-file /dev/null >"$output" 2>&1 &
wm_pid=$!
trap 'kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; rm -f "$output"' EXIT
wait_for_window_manager "$wm_pid" openbox "$output"
"$@"
