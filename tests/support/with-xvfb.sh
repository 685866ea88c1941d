#!/usr/bin/env bash
# Runs a command on a private virtual X display. Xvfb picks a free display number itself
# (-displayfd) and writes it once it accepts clients, so parallel test runs never collide on
# one and nothing polls for the display. -noreset: by default the server resets when its last
# client leaves and refuses connections meanwhile, so a test that closes its only connection
# and opens the next one at once would now and then find no display.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wait-for.sh"
tmp=$(mktemp -d)
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -rf "$tmp"' EXIT
mkfifo "$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -auth /dev/null 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
status=0
read -r -t "$MURMO_START_LIMIT" number <"$tmp/display" || status=$?
if [ "$status" -ne 0 ] || [ -z "${number:-}" ]; then
  if [ "$status" -gt 128 ]; then
    echo "with-xvfb.sh: Xvfb did not report its display number within $MURMO_START_LIMIT s; its output:" >&2
  else
    echo "with-xvfb.sh: Xvfb ended before it reported its display number; its output:" >&2
  fi
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
unset XAUTHORITY
"$@"
