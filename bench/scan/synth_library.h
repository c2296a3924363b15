// What the scan benchmarks share: the synthetic library they run on, timing and peak memory.
#pragma once

#include "scan/project_scan.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace wrenly::bench {

// The synthetic benchmark library (tools/synthlib, preset "bench" unless scaled), made once per
// process. Environment:
//   WRENLY_BENCH_LIBRARY=DIR   the synthlib tree in DIR, used as it is; written there when DIR holds none
//   WRENLY_BENCH_PROJECTS=N    a new tree has the benchmark proportions scaled to N projects
// Without WRENLY_BENCH_LIBRARY the tree goes to a temporary folder removed at exit.
struct SynthLibrary {
  std::string dir;
  bool remove_at_exit = false;
  std::vector<std::string> project_roots;
  std::vector<std::string> export_roots;
  std::string error;  // non-empty when there is no library to run on

  ~SynthLibrary();
};
const SynthLibrary& synth_library();

// Wall time of fn in seconds.
double seconds_of(const std::function<void()>& fn);

// The reference walk: best of five runs of `find ROOTS -printf '%s %T@\n' > /dev/null` after one
// run that warms the cache; 0 when find fails.
double find_walk_seconds(const std::vector<std::string>& roots);

// Where the time of a scan went, in milliseconds: ms_audio_index, ms_walk, ms_library, ms_match,
// ms_identity, ms_write_back, ms_finish, ms_index_file.
void scan_phase_counters(benchmark::State& state, const scan::ScanCounters& c);

// Peak resident memory of the process in MB, and a reset of that mark where the system allows it.
double peak_rss_mb();
void reset_peak_rss();

}  // namespace wrenly::bench
