#!/usr/bin/env bash
# Resource store: register 500 distinct 1-megapixel images, wait for their eager tiers, release.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node bench/resources/register-release.js "$@"
