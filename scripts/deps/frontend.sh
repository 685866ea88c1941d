#!/usr/bin/env bash
# Installs the front end's npm packages from its lock file. Skipped when node_modules is
# newer than the lock file (npm records its install in node_modules/.package-lock.json).
set -euo pipefail
root=${ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
frontend="$root/frontend"
[ -f "$frontend/package-lock.json" ] || exit 0

stamp="$frontend/node_modules/.package-lock.json"
if [ -f "$stamp" ] && [ "$stamp" -nt "$frontend/package-lock.json" ]; then
  exit 0
fi
echo "frontend.sh: npm ci in frontend/"
(cd "$frontend" && npm ci --no-audit --no-fund --loglevel=error)
touch "$stamp"
