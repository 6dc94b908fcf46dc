#!/usr/bin/env bash
# Starts Pinwhirl. With a display: the desktop window, with the local cloud server beside it
# (unless one already answers on its port) so that cloud features work. Without a display:
# the same board served to a browser by the cloud server (SQLite store in ./data).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
SERVER="$BUILD/server/pinwhirl-server"
PORT=${PINWHIRL_PORT:-8787}

# A local run signs in to "Google" through the server's development identity page, which lets
# anyone who reaches the server pick any identity; it is off unless turned on, as here.
DEV_SIGN_IN=(--dev-identity-provider true)
dev_sign_in_note() {
  echo "Development sign-in page is ON (any Google identity can be picked; local use only)."
}

server_answers() { curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$PORT/update/latest.json"; }

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  if [[ -x "$SERVER" ]] && ! server_answers; then
    dev_sign_in_note
    "$SERVER" "${DEV_SIGN_IN[@]}" >"${TMPDIR:-/tmp}/pinwhirl-server.log" 2>&1 &
    server_pid=$!
    trap 'kill $server_pid 2>/dev/null || true' EXIT
  fi
  "$BUILD/src/pinwhirl" "$@"
  exit $?
fi

if [[ -x "$SERVER" ]]; then
  echo "No display found: serving the board from the cloud server."
  dev_sign_in_note
  exec "$SERVER" "${DEV_SIGN_IN[@]}" "$@"
fi

echo "No display found: serving the board on http://127.0.0.1:$PORT/canvas/index.html"
exec node tools/static-server.js --port "$PORT"
