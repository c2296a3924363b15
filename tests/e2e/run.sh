#!/usr/bin/env bash
# Runs one script of end-to-end tests of the interface in headless Chromium.
#   run.sh <build folder> <synthlib program> <work folder> [script, default e2e.js]
# Installs playwright-core (pinned in package-lock.json) into the work folder when it is missing or the
# lock changed. Exits 77 (skipped) when node, npm or Chromium is missing on this machine.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
synthlib="$2"
work="${3:-$build/tests/e2e}"
script="${4:-e2e.js}"
chromium="${WRENLY_CHROMIUM:-/usr/bin/chromium}"

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "SKIPPED: node and npm are needed for the browser tests (scripts/deps.sh installs them)."
  exit 77
fi
if [ ! -x "$chromium" ]; then
  echo "SKIPPED: Chromium not found at $chromium (scripts/deps.sh installs Debian's chromium)."
  exit 77
fi

mkdir -p "$work/npm"
# The scripts share one installation; one at a time installs it.
exec 9>"$work/npm.lock"
flock 9
lock_hash="$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)"
stamp="$work/npm/node_modules/.wrenly-lock-sha256"
if [ ! -f "$work/npm/node_modules/playwright-core/package.json" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$lock_hash" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$work/npm/"
  (cd "$work/npm" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$lock_hash" > "$stamp"
fi
flock -u 9

export WRENLY_E2E_MODULES="$work/npm/node_modules"
export WRENLY_CHROMIUM="$chromium"
exec node "$here/$script" --build "$build" --synthlib "$synthlib" --out "$work/${script%.js}"
