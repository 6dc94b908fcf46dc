#!/usr/bin/env bash
# Layers and history: bulk versus one-by-one layer assignment, 10,000 undos, 2,000 image notes
# created and deleted through a 50-step history (memory before and after clearing it).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node bench/history/layers-history.js "$@"
