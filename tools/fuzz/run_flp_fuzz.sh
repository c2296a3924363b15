#!/usr/bin/env bash
# Builds the FL Studio project reader fuzzer with clang and runs it.
#
#   tools/fuzz/run_flp_fuzz.sh [seconds] [samples-dir]
#
# The corpus, the build and any crash files go to a temporary folder outside the
# repository (WRENLY_FUZZ_WORK to choose it). Seeds: the .flp files of the samples
# folder (default ../shared/flp-samples beside the repository), copied, never moved.
# A crashing input is kept as crash-* (a hang as timeout-*) in the work folder's
# artifacts: add it to tests/flp/robustness_test.cpp as bytes and fix the reader.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
seconds="${1:-300}"
samples="${2:-$repo/../shared/flp-samples}"
work="${WRENLY_FUZZ_WORK:-$(mktemp -d /tmp/wrenly-flp-fuzz.XXXXXX)}"
cxx="${CXX_FUZZ:-$(command -v clang++-14 || command -v clang++)}"

mkdir -p "$work/corpus" "$work/artifacts"
echo "work folder: $work"

"$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$repo/src" "$here/flp_fuzz.cpp" "$repo"/src/flp/*.cpp -o "$work/fuzz_flp"

if [ -d "$samples" ]; then
  find "$samples" -maxdepth 1 -name '*.flp' -exec cp -n {} "$work/corpus/" \;
fi

# -timeout catches hangs; every input runs the reader and the scanner. Inputs are
# capped at 64 KiB by default (the heads of the seeds: version, channels, notes),
# which keeps the runs fast; WRENLY_FUZZ_MAX_LEN raises it.
"$work/fuzz_flp" "$work/corpus" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="${WRENLY_FUZZ_MAX_LEN:-65536}" \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1
