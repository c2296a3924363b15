#!/usr/bin/env bash
# Installs what is missing, builds, and starts Wrenly.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
./scripts/build.sh --target wrenly
exec ./"${WRENLY_BUILD_DIR:-build}"/wrenly
