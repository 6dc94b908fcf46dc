#!/usr/bin/env bash
# Frame-time probe on the empty board; pass --board FILE to probe a saved board instead.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node bench/board/frame-probe.js "$@"
