#!/usr/bin/env bash
# Board benchmarks: the frame-time probe on the empty board (pass --board FILE to probe a saved
# board instead), then strokes (commit time by board size, eraser drag), area selection and
# gizmo drags of a large selection, copy and paste of 2,000 items, and panning and zooming
# boards of 1,000 to 50,000 items.
set -euo pipefail
cd "$(dirname "$0")/../.."
node bench/board/frame-probe.js "$@"
node bench/board/stroke-bench.js
node bench/board/selection-bench.js
node bench/board/transform-bench.js
node bench/board/clipboard-bench.js
node bench/board/project-bench.js
node bench/board/autosave-bench.js
node bench/board/scale.js
