#!/usr/bin/env bash
# Cloud server throughput and latency at 20 concurrent clients, then (when valgrind is
# installed) instructions per request, the steadier figure on a shared machine. Figures only.
set -euo pipefail
cd "$(dirname "$0")/../.."
node bench/server/throughput.js 2>&1 | grep -v 'Node.js 20'
node bench/server/realtime.js 2>&1 | grep -v 'Node.js 20'
# The same kind of clients with no attack, then under each attack, and the server's peak memory.
node bench/server/attack.js 2>&1 | grep -v 'Node.js 20'
if command -v valgrind >/dev/null && command -v callgrind_control >/dev/null; then
  node bench/server/callgrind.js 2>&1 | grep -v 'Node.js 20'
fi
