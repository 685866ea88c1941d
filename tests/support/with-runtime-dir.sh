#!/usr/bin/env bash
# Runs a command with a private XDG_RUNTIME_DIR. The accessibility bus puts its socket
# there (else in one fixed place under the home folder), so runs side by side, each with
# its own session bus, never take over each other's accessibility bus.
set -euo pipefail
dir=$(mktemp -d)
chmod 700 "$dir"
trap 'rm -rf "$dir"' EXIT
export XDG_RUNTIME_DIR="$dir"
"$@"
