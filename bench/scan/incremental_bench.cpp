// The incremental scan and the file-system watcher over the synthetic benchmark library
// (tools/synthlib, preset "bench": 5,000 projects in about 2,500 folders plus a flat folder of 800,
// 15,000 renders beside them, 30,000 files in the export folders). Program bench_scan_incremental.
//
// Environment:
//   WRENLY_BENCH_LIBRARY=DIR   use the synthlib tree in DIR (written there when DIR holds none)
//   WRENLY_BENCH_PROJECTS=N    the benchmark proportions scaled to N projects (when writing)
//
// Figures, each printed with x_walk (its time over the reference walk of the project roots) and
// x_full (over the full scan):
//   Incremental/ReferenceWalk       `find PROJECT_ROOTS -printf '%s %T@\n' > /dev/null`, cache warm,
//                                   best of 5 (x_all_folders: the same walk with the export folders)
//   Incremental/FullScan            a full scan (not fast), audio index and identities in place
//   Incremental/NothingChanged      an incremental pass that finds nothing to rescan
//   Incremental/OneSavedProject     one project saved again since the last scan
//   Incremental/FiftyChangedFolders a render added in each of 50 project folders
//   Watcher/FiveHundredEvents       500 file events within one second on the real notifier; the
//                                   counter rescans must be 1 (aims: NothingChanged x_walk <= 1,
//                                   OneSavedProject x_walk <= 1.5)
#include <benchmark/benchmark.h>

#include "scan/audio_index.h"
#include "scan/incremental.h"
#include "scan/project_index.h"
#include "scan/project_scan.h"
#include "scan/watcher.h"
#include "settings/settings.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/json.h"

#include "synth_library.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace wrenly;

namespace {

using bench::seconds_of;

// The synthetic library and the reference walks.
struct BenchLibrary {
  std::vector<std::string> project_roots;
  std::vector<std::string> export_roots;
  double walk_seconds = 0;      // find over the project roots
  double all_walk_seconds = 0;  // find over project roots and export folders
  double full_seconds = 0;      // set by Incremental/FullScan
  std::string error;
};

BenchLibrary& bench_library() {
  static BenchLibrary lib = [] {
    const bench::SynthLibrary& s = bench::synth_library();
    BenchLibrary l{s.project_roots, s.export_roots, 0, 0, 0, s.error};
    if (!l.error.empty()) return l;
    l.walk_seconds = bench::find_walk_seconds(l.project_roots);
    std::vector<std::string> all = l.project_roots;
    all.insert(all.end(), l.export_roots.begin(), l.export_roots.end());
    l.all_walk_seconds = bench::find_walk_seconds(all);
    if (l.walk_seconds <= 0 || l.all_walk_seconds <= 0) l.error = "the reference walk (find) failed";
    return l;
  }();
  return lib;
}

// A scanner over the library with its own settings, audio index and user-data folder, after one
// full scan (audio index built, identities stored, project index file written).
struct Rig {
  std::string data_dir;
  std::shared_ptr<settings::Values> values = std::make_shared<settings::Values>();
  std::unique_ptr<scan::AudioIndex> audio;
  std::unique_ptr<scan::ProjectScanner> scanner;

  explicit Rig(const BenchLibrary& lib) {
    data_dir = (fs::temp_directory_path() / ("wrenly-incremental-bench-data-" + std::to_string(::getpid()))).string();
    fs::remove_all(data_dir);
    fs::create_directories(data_dir);
    app::set_app_paths(app::make_app_paths(data_dir, data_dir, data_dir));
    values->beats_roots = lib.project_roots;
    values->beats_root = lib.project_roots.front();
    values->export_folders = lib.export_roots;
    auto v = values;
    scan::AudioIndexEnv aenv;
    aenv.export_folders = [v] { return v->export_folders; };
    audio = std::make_unique<scan::AudioIndex>(aenv);
    scan::ScanEnv env;
    env.audio_index = audio.get();
    env.settings = [v] { return std::shared_ptr<const settings::Values>(v); };
    const std::string index_file = (fs::path(data_dir) / scan::PROJECT_INDEX_FILE_NAME).string();
    env.index_file = [index_file] { return index_file; };
    scanner = std::make_unique<scan::ProjectScanner>(env);
    scanner->scan_beats(true, false);
  }
  ~Rig() {
    std::error_code ec;
    fs::remove_all(data_dir, ec);
  }

  scan::IncrementalEnv env() {
    scan::IncrementalEnv e;
    e.scanner = scanner.get();
    return e;
  }
  // Keeps the audio index current between passes, so that no pass runs on a stale one (which would
  // leave the file alone and start a background scan).
  void keep_audio_current() { audio->build(false); }
};

Rig& rig() {
  static Rig r(bench_library());
  return r;
}

bool ready(benchmark::State& state) {
  const BenchLibrary& lib = bench_library();
  if (lib.error.empty()) return true;
  state.SkipWithError(lib.error.c_str());
  for (auto _ : state) {
  }
  return false;
}

void ratios(benchmark::State& state, double total, int64_t runs) {
  const BenchLibrary& lib = bench_library();
  const double per = total / static_cast<double>(std::max<int64_t>(runs, 1));
  state.counters["x_walk"] = per / lib.walk_seconds;
  if (lib.full_seconds > 0) state.counters["x_full"] = per / lib.full_seconds;
}

// Projects of the last published list, sorted by path (a stable choice of which to touch).
std::vector<const scan::BeatRow*> projects_of(const scan::BeatRowsPtr& rows) {
  std::vector<const scan::BeatRow*> out;
  for (const auto& r : *rows)
    if (!r->flp_path.empty() && !r->audio_only && util::file_exists(r->flp_path)) out.push_back(r.get());
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->flp_path < b->flp_path; });
  return out;
}

void BM_ReferenceWalk(benchmark::State& state) {
  if (!ready(state)) return;
  const BenchLibrary& lib = bench_library();
  for (auto _ : state) state.SetIterationTime(lib.walk_seconds);
  state.counters["x_walk"] = 1.0;
  state.counters["x_all_folders"] = lib.all_walk_seconds / lib.walk_seconds;
}

void BM_FullScan(benchmark::State& state) {
  if (!ready(state)) return;
  Rig& r = rig();
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const double s = seconds_of([&] { r.scanner->scan_beats(true, false); });
    state.SetIterationTime(s);
    total += s;
    ++runs;
  }
  bench_library().full_seconds = total / static_cast<double>(std::max<int64_t>(runs, 1));
  ratios(state, total, runs);
  state.counters["rows"] = static_cast<double>(r.scanner->cache_snapshot().rows->size());
}

// Runs prepare (untimed), then one incremental pass (timed), per iteration.
void run_passes(benchmark::State& state, const std::function<void(int)>& prepare) {
  Rig& r = rig();
  double total = 0;
  int64_t runs = 0;
  int i = 0;
  std::string status;
  for (auto _ : state) {
    state.PauseTiming();
    r.keep_audio_current();
    prepare(i++);
    state.ResumeTiming();
    const double s = seconds_of([&] { scan::scan_beats_incremental(true, r.env()); });
    state.SetIterationTime(s);
    total += s;
    ++runs;
  }
  ratios(state, total, runs);
  const scan::ScanMeta meta = r.scanner->meta_snapshot();
  state.counters["checked"] = static_cast<double>(meta.project_folders_checked);
  state.counters["skipped"] = static_cast<double>(meta.project_folders_skipped);
  state.SetLabel(meta.scan_status);
  state.counters["index_mb"] = static_cast<double>(util::stat_path(r.scanner->index_file()).size) / 1048576.0;
  if (meta.scan_mode == "incremental" && meta.last_scan_duration_ms > 0) {
    // Where the last rescan's time went (milliseconds).
    bench::scan_phase_counters(state, r.scanner->last_counters());
  }
}

void BM_NothingChanged(benchmark::State& state) {
  if (!ready(state)) return;
  scan::scan_beats_incremental(true, rig().env());  // settle whatever came before
  run_passes(state, [](int) {});
}

void BM_OneSavedProject(benchmark::State& state) {
  if (!ready(state)) return;
  Rig& r = rig();
  scan::scan_beats_incremental(true, r.env());
  std::vector<std::string> paths;
  for (const auto* p : projects_of(r.scanner->cache_snapshot().rows)) paths.push_back(p->flp_path);
  run_passes(state, [&](int i) {
    const std::string& p = paths[static_cast<size_t>(i * 97) % paths.size()];
    FILE* f = std::fopen(p.c_str(), "ab");
    if (f) {
      std::fputc(0, f);
      std::fclose(f);
    }
  });
}

void BM_FiftyChangedFolders(benchmark::State& state) {
  if (!ready(state)) return;
  Rig& r = rig();
  scan::scan_beats_incremental(true, r.env());
  std::vector<std::string> folders;
  for (const auto* p : projects_of(r.scanner->cache_snapshot().rows)) {
    std::string f = util::dir_name(p->flp_path);
    if (folders.empty() || folders.back() != f) folders.push_back(f);
  }
  std::vector<std::string> written;
  run_passes(state, [&](int i) {
    for (const auto& w : written) std::remove(w.c_str());  // last round's renders go again
    written.clear();
    for (int k = 0; k < 50; ++k) {
      const std::string& dir = folders[static_cast<size_t>(i * 50 + k) * 37 % folders.size()];
      const std::string p = dir + "/bench render " + std::to_string(i) + ".wav";
      FILE* f = std::fopen(p.c_str(), "wb");
      if (!f) continue;
      std::fputs("RIFF", f);
      std::fclose(f);
      written.push_back(p);
    }
  });
  for (const auto& w : written) std::remove(w.c_str());
  scan::scan_beats_incremental(true, r.env());
}

// 500 events within one second on the real notifier, with the real timer and delays.
void BM_FiveHundredEvents(benchmark::State& state) {
  if (!ready(state)) return;
  if (!platform::fs_notifier_available()) {
    state.SkipWithError("no change notifier on this platform");
    for (auto _ : state) {
    }
    return;
  }
  const BenchLibrary& lib = bench_library();
  const std::string folder = lib.project_roots.front() + "/watcher bench";
  fs::create_directories(folder);
  std::atomic<int> rescans{0};
  scan::WatcherEnv env;
  env.collect_paths = [&] { return std::vector<std::string>{lib.project_roots.front()}; };
  env.rescan = [&] { ++rescans; };
  env.after_rescan = [] {};
  scan::FsWatcher watcher(env);
  watcher.ensure_started();
  if (!watcher.wait_ready(60)) state.SkipWithError("the notifier did not get ready");
  int max_rescans = 0;
  for (auto _ : state) {
    rescans = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 500; ++i) {
      std::this_thread::sleep_until(t0 + std::chrono::microseconds(i * 1900));
      const std::string p = folder + "/take " + std::to_string(i % 50) + ".wav";
      FILE* f = std::fopen(p.c_str(), "ab");  // created or written: one event or two each
      if (f) {
        std::fputc('x', f);
        std::fclose(f);
      }
    }
    const double burst = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Wait out the debounce, and as long again to see that nothing else comes.
    std::this_thread::sleep_for(std::chrono::duration<double>(2 * scan::FS_WATCH_DEBOUNCE_SEC + 0.5));
    state.SetIterationTime(burst);
    max_rescans = std::max(max_rescans, rescans.load());
  }
  watcher.stop();
  fs::remove_all(folder);
  state.counters["rescans"] = max_rescans;
  if (max_rescans != 1) state.SkipWithError("500 events did not give exactly one rescan");
}

}  // namespace

BENCHMARK(BM_ReferenceWalk)->Name("Incremental/ReferenceWalk")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScan)->Name("Incremental/FullScan")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NothingChanged)->Name("Incremental/NothingChanged")->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneSavedProject)->Name("Incremental/OneSavedProject")->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiftyChangedFolders)->Name("Incremental/FiftyChangedFolders")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveHundredEvents)->Name("Watcher/FiveHundredEvents")->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
