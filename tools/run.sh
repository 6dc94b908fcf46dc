#!/usr/bin/env bash
# Starts Pinwhirl: the desktop window when a display is present, otherwise the same board
# served to a browser by the cloud server (SQLite store in ./data unless configured).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec "$BUILD/src/pinwhirl" "$@"
fi

if [[ -x "$BUILD/server/pinwhirl-server" ]]; then
  echo "No display found: serving the board from the cloud server."
  exec "$BUILD/server/pinwhirl-server" "$@"
fi

echo "No display found: serving the board on http://127.0.0.1:${PORT:-8787}/canvas/index.html"
exec node tools/static-server.js --port "${PORT:-8787}"
