#!/usr/bin/env bash
# Creates 10,000 notes of mixed kinds through createNote; pass --count N for another size.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node bench/notes/create-notes.js "$@"
