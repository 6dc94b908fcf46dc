// Small helpers the board benchmarks share: command-line options and percentiles.
'use strict';

/** The value after `--name` on the command line, or `fallback`. */
function option(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i > 0 && process.argv[i + 1] !== undefined ? process.argv[i + 1] : fallback;
}

/** The p-th percentile of an ascending list (NaN when empty). */
function percentile(sorted, p) {
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

module.exports = { option, percentile };
