#!/usr/bin/env bash
# The project scan benchmark in one command.
#
#   bench/scan/run_scan_bench.sh [FOLDER]
#
# Builds bench_scan and synthlib (optimised, in build-bench/ or $WRENLY_BUILD_DIR), writes the
# synthetic benchmark library (5,000 projects, 15,000 renders beside them, 30,000 files in 1,000
# export folders, a flat folder of 800 projects and 1,500 renders) into FOLDER (kept) or a temporary
# folder (removed afterwards), then prints the reference walk and the scan figures side by side.
# WRENLY_BENCH_PROJECTS=N scales the library to N projects.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${WRENLY_BUILD_DIR:-$repo/build-bench}

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target bench_scan synthlib

lib=${1:-}
cleanup=""
if [ -z "$lib" ]; then
  lib=$(mktemp -d "${TMPDIR:-/tmp}/wrenly-scan-bench.XXXXXX")
  cleanup=$lib
fi
trap '[ -n "$cleanup" ] && rm -rf "$cleanup"' EXIT

if [ ! -f "$lib/.synthlib.json" ]; then
  args=(--out "$lib" --preset bench)
  if [ -n "${WRENLY_BENCH_PROJECTS:-}" ]; then args=(--out "$lib" --size "$WRENLY_BENCH_PROJECTS"); fi
  "$build/tools/synthlib/synthlib" "${args[@]}" | head -n 1
fi

WRENLY_BENCH_LIBRARY="$lib" "$build/bench/bench_scan" --benchmark_filter='ProjectScan' \
  --benchmark_counters_tabular=true
