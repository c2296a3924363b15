#!/usr/bin/env bash
# Runs the browser benchmark of the library window (bench/ui/browser_bench.js) against the build.
#   bench/ui/browser_bench.sh [projects, default 10000]
# Uses the build folder's playwright-core (installed by the browser tests) and Debian's Chromium.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${WRENLY_BUILD_DIR:-$root/build}" && pwd)"
modules="$build/tests/e2e/npm/node_modules"
if [ ! -f "$modules/playwright-core/package.json" ]; then
  mkdir -p "$build/tests/e2e/npm"
  cp "$root/tests/e2e/package.json" "$root/tests/e2e/package-lock.json" "$build/tests/e2e/npm/"
  (cd "$build/tests/e2e/npm" && npm ci --no-audit --no-fund --loglevel=error)
fi
export WRENLY_E2E_MODULES="$modules"
export WRENLY_CHROMIUM="${WRENLY_CHROMIUM:-/usr/bin/chromium}"
mkdir -p "$build/bench/ui"
exec node "$here/browser_bench.js" --build "$build" --synthlib "$build/tools/synthlib/synthlib" --out "$build/bench/ui" --size "${1:-10000}"
