#!/usr/bin/env bash
# Runs the benchmarks that exist; each prints its own figures.
set -uo pipefail
cd "$(dirname "$0")/.."
echo "=== host start-up ==="
NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/host/startup.js "${RUNS:-7}" 2>/dev/null
echo "=== frame rate in the host and in Chromium ==="
NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/host/frames.js 2>/dev/null
echo "=== scrolling the document or a container in the host ==="
NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/host/scrollers.js 2>/dev/null
for script in bench/*/run.sh; do
  [[ -x $script ]] || continue
  echo "=== ${script%/run.sh} ==="
  "$script"
done
