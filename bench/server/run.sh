#!/usr/bin/env bash
# Cloud server throughput and latency at 20 concurrent clients (figures only).
set -euo pipefail
cd "$(dirname "$0")/../.."
node bench/server/throughput.js 2>&1 | grep -v 'Node.js 20'
