#!/usr/bin/env bash
# Runs every test suite, each ending with its runner's own summary; fails if any failed.
# CI has no display and no session bus, so the host's suites bring their own.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
failed=()

run_suite() {
  local name=$1; shift
  echo
  echo "=== $name ==="
  local start=$SECONDS
  if ! "$@"; then failed+=("$name"); fi
  echo "=== $name: $((SECONDS - start)) s ==="
}

run_suite "C++ unit tests (ctest)" ctest --test-dir "$BUILD" --output-on-failure -j2

# Node suites: every folder under tests/ with *.test.js files, in a stable order.
for dir in tests/host-functional tests/board tests/server; do
  compgen -G "$dir/*.test.js" >/dev/null || continue
  if [[ $dir == tests/host-functional ]]; then
    run_suite "$dir" env NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1600x1000x24" \
      dbus-run-session -- node --test --test-concurrency=1 "$dir"/*.test.js
  elif [[ $dir == tests/board ]]; then
    # Each board file has a browser and a static server of its own, and its tests spend most
    # of their time waiting for frames and timers: two files at once keep both cores busy.
    run_suite "$dir" node --test --test-concurrency=2 "$dir"/*.test.js
  else
    run_suite "$dir" node --test --test-concurrency=1 "$dir"/*.test.js
  fi
done

echo
if ((${#failed[@]})); then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "All test suites passed."
