#!/usr/bin/env bash
# Builds the Windows program on Debian with mingw-w64: wrenly.exe with its interface files in
# build-windows/ (or $WRENLY_WIN_BUILD_DIR), and the Windows test programs beside it.
# The outside libraries are cross-built once from Debian's source packages and cached
# (scripts/windows/libs.sh). Extra arguments go to the build step (e.g. --target wrenly).
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR="${WRENLY_WIN_BUILD_DIR:-build-windows}"

./scripts/windows/packages.sh
PREFIX=$(./scripts/windows/libs.sh | tail -1)
cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DWRENLY_WIN_PREFIX="$PREFIX" \
  -DCMAKE_BUILD_TYPE=Release -DWRENLY_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" -j "${WRENLY_JOBS:-2}" "$@"

# The folder to ship: the program and its interface files, nothing of the build or the tests.
if [ -f "$BUILD_DIR/wrenly.exe" ]; then
  DIST="$BUILD_DIR/Wrenly"
  rm -rf "$DIST"
  mkdir -p "$DIST"
  (cd "$BUILD_DIR" && cp -r wrenly.exe wrenly.html wrenly.js js wrenly.css ./*.png ./*.svg docs vendor Wrenly/)
  echo "build-windows: $DIST ($(du -sh "$DIST" | cut -f1), wrenly.exe $(du -h "$DIST/wrenly.exe" | cut -f1))"
fi
