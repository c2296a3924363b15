// The whole project scan over the synthetic benchmark library, beside a reference walk timed in the
// same run (registered into bench_scan; run them alone with --benchmark_filter=ProjectScan, or all
// of it with bench/scan/run_scan_bench.sh).
//
// Library: 5,000 projects in about 2,500 folders, 15,000 renders beside them, 30,000 files in 1,000
// export folders, plus one flat folder of 800 projects and 1,500 renders (tools/synthlib, preset
// "bench"). Environment:
//   WRENLY_BENCH_LIBRARY=DIR   use the synthlib tree in DIR (written there when DIR holds none)
//   WRENLY_BENCH_PROJECTS=N    the benchmark proportions scaled to N projects (when writing)
//
// Figures, in this order:
//   ProjectScan/ReferenceWalk  `find ROOTS -printf '%s %T@\n' > /dev/null` over every project root
//                              and export folder, cache warm (best of 5)
//   ProjectScan/FullScan       a full scan (not fast) from a cold audio index and an empty library
//                              document: every folder walked, every render matched, every identity
//                              written back, the project index file written
//   ProjectScan/SecondScan     the next full scan, audio index reused, identities already stored
//   ProjectScan/IndexFile      the project index file written and read back (the fast start)
//   ProjectScan/BeatsAnswer    the /api/beats answer of the scanned rows, written from memory:
//                              /0 the page's list view, /1 the full rows
// Counters: x_reference (time / reference walk), score_calls (score computations asked for),
// full_ratios (similarity ratios computed in full), rows, peak_rss_mb (getrusage ru_maxrss; the
// high-water mark is reset before each scan where the system allows it), index_mb (file size),
// the phases in ms_*, and owner_rows / owner_files (rows render ownership took as new or changed,
// contests it judged again: a second scan reuses what the first settled).
#include <benchmark/benchmark.h>

#include "api/beats.h"
#include "library/library.h"
#include "rendrel/state.h"
#include "scan/audio_index.h"
#include "scan/project_index.h"
#include "scan/project_scan.h"
#include "settings/settings.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"
#include "util/time.h"

#include "synth_library.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace wrenly;

namespace {

using bench::peak_rss_mb;
using bench::reset_peak_rss;
using bench::seconds_of;

// The synthetic library and its reference walk over every project root and export folder.
struct BenchLibrary {
  std::vector<std::string> project_roots;
  std::vector<std::string> export_roots;
  double reference_seconds = 0;
  std::string error;
};

const BenchLibrary& bench_library() {
  static BenchLibrary lib = [] {
    const bench::SynthLibrary& s = bench::synth_library();
    BenchLibrary l{s.project_roots, s.export_roots, 0, s.error};
    if (!l.error.empty()) return l;
    std::vector<std::string> all = l.project_roots;
    all.insert(all.end(), l.export_roots.begin(), l.export_roots.end());
    l.reference_seconds = bench::find_walk_seconds(all);
    if (l.reference_seconds <= 0) l.error = "the reference walk (find) failed";
    return l;
  }();
  return lib;
}

// A scanner over the library with its own settings, audio index and user-data folder.
struct Rig {
  std::string data_dir;
  std::shared_ptr<const settings::Values> values;
  std::unique_ptr<scan::AudioIndex> audio;
  std::unique_ptr<scan::ProjectScanner> scanner;

  explicit Rig(const BenchLibrary& lib) {
    data_dir = (fs::temp_directory_path() / ("wrenly-scan-bench-data-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(counter()++)))
                   .string();
    fs::create_directories(data_dir);
    app::AppPaths p = app::make_app_paths(data_dir, data_dir, data_dir);
    app::set_app_paths(p);
    auto v = std::make_shared<settings::Values>();
    v->beats_roots = lib.project_roots;
    v->beats_root = lib.project_roots.front();
    v->export_folders = lib.export_roots;
    values = v;
    scan::AudioIndexEnv aenv;
    aenv.export_folders = [v] { return v->export_folders; };
    audio = std::make_unique<scan::AudioIndex>(aenv);
    scan::ScanEnv env;
    env.audio_index = audio.get();
    env.settings = [v] { return std::shared_ptr<const settings::Values>(v); };
    std::string index_file = (fs::path(data_dir) / scan::PROJECT_INDEX_FILE_NAME).string();
    env.index_file = [index_file] { return index_file; };
    scanner = std::make_unique<scan::ProjectScanner>(env);
  }
  ~Rig() {
    std::error_code ec;
    fs::remove_all(data_dir, ec);
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
};

bool ready(benchmark::State& state, const BenchLibrary& lib) {
  if (lib.error.empty()) return true;
  state.SkipWithError(lib.error.c_str());
  for (auto _ : state) {
  }
  return false;
}

void report(benchmark::State& state, const BenchLibrary& lib, double total_seconds, int64_t runs) {
  const double per_run = total_seconds / static_cast<double>(std::max<int64_t>(runs, 1));
  state.counters["x_reference"] = per_run / lib.reference_seconds;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_ProjectScan_ReferenceWalk(benchmark::State& state) {
  const BenchLibrary& lib = bench_library();
  if (!ready(state, lib)) return;
  for (auto _ : state) state.SetIterationTime(lib.reference_seconds);
  state.counters["x_reference"] = 1.0;
}

void BM_ProjectScan_FullScan(benchmark::State& state) {
  const BenchLibrary& lib = bench_library();
  if (!ready(state, lib)) return;
  double total = 0;
  int64_t runs = 0;
  scan::ScanCounters counters;
  size_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<Rig>(lib);  // cold audio index, empty library document
    reset_peak_rss();
    state.ResumeTiming();
    double s = seconds_of([&] { rows = rig->scanner->scan_beats(true, false)->size(); });
    state.SetIterationTime(s);
    total += s;
    ++runs;
    counters = rig->scanner->last_counters();
    state.PauseTiming();
    rig.reset();
    state.ResumeTiming();
  }
  report(state, lib, total, runs);
  state.counters["score_calls"] = static_cast<double>(counters.scores.scored);
  state.counters["full_ratios"] = static_cast<double>(counters.scores.full_ratios);
  state.counters["rows"] = static_cast<double>(rows);
  bench::scan_phase_counters(state, counters);
}

void BM_ProjectScan_SecondScan(benchmark::State& state) {
  const BenchLibrary& lib = bench_library();
  if (!ready(state, lib)) return;
  Rig rig(lib);
  rig.scanner->scan_beats(true, false);  // the first scan: index built, identities stored
  double total = 0;
  int64_t runs = 0;
  size_t rows = 0;
  reset_peak_rss();
  for (auto _ : state) {
    double s = seconds_of([&] { rows = rig.scanner->scan_beats(true, false)->size(); });
    state.SetIterationTime(s);
    total += s;
    ++runs;
  }
  report(state, lib, total, runs);
  const scan::ScanCounters c = rig.scanner->last_counters();
  state.counters["score_calls"] = static_cast<double>(c.scores.scored);
  state.counters["full_ratios"] = static_cast<double>(c.scores.full_ratios);
  state.counters["rows"] = static_cast<double>(rows);
  bench::scan_phase_counters(state, c);
}

void BM_ProjectScan_IndexFile(benchmark::State& state) {
  const BenchLibrary& lib = bench_library();
  if (!ready(state, lib)) return;
  Rig rig(lib);
  scan::BeatRowsPtr rows = rig.scanner->scan_beats(true, false);
  const std::string path = rig.scanner->index_file();
  const util::Json key = rig.scanner->scan_key();
  const util::OrderedJson meta = rig.scanner->meta_snapshot().to_json();
  double total = 0;
  int64_t runs = 0;
  bool ok = true;
  double write_total = 0;
  for (auto _ : state) {
    const double now = util::now_epoch();
    double w = seconds_of([&] { ok = scan::write_project_index_cache(path, *rows, meta, key, now) && ok; });
    double r = seconds_of([&] {
      auto f = scan::read_project_index_cache(path, key, now);
      ok = f && f->beats->size() == rows->size() && ok;
    });
    state.SetIterationTime(w + r);
    write_total += w;
    total += w + r;
    ++runs;
  }
  if (!ok) state.SkipWithError("the project index file did not round-trip");
  // WRENLY_BENCH_KEEP_INDEX=FILE keeps a copy of the file, to compare the rows of two builds.
  if (const char* keep = std::getenv("WRENLY_BENCH_KEEP_INDEX")) {
    std::error_code ec;
    fs::copy_file(path, keep, fs::copy_options::overwrite_existing, ec);
  }
  report(state, lib, total, runs);
  state.counters["index_mb"] = static_cast<double>(util::stat_path(path).size) / 1048576.0;
  state.counters["ms_write"] = runs ? write_total * 1000 / static_cast<double>(runs) : 0;
  state.counters["ms_read"] = runs ? (total - write_total) * 1000 / static_cast<double>(runs) : 0;
  state.counters["rows"] = static_cast<double>(rows->size());
}

// The /api/beats answer of the library's rows, written from memory as the route writes it: arg 0
// the page's list view, arg 1 every listed file of every row.
void BM_ProjectScan_BeatsAnswer(benchmark::State& state) {
  const BenchLibrary& lib = bench_library();
  if (!ready(state, lib)) return;
  Rig rig(lib);
  scan::BeatRowsPtr rows = rig.scanner->scan_beats(true, false);
  const library::Document doc;
  const rendrel::QueueSnapshot queue;
  const api::RowView view = state.range(0) == 0 ? api::RowView::List : api::RowView::Full;
  size_t bytes = 0;
  for (auto _ : state) {
    double s = seconds_of([&] {
      std::string out = "[";
      for (size_t i = 0; i < rows->size(); ++i) {
        if (i) out += ',';
        api::append_enriched_row_json(out, *(*rows)[i], doc, "wav", &queue, view);
      }
      out += ']';
      bytes = out.size();
    });
    state.SetIterationTime(s);
  }
  state.SetLabel(view == api::RowView::List ? "list view" : "full rows");
  state.counters["answer_mb"] = static_cast<double>(bytes) / 1e6;
  state.counters["rows"] = static_cast<double>(rows->size());
}

}  // namespace

BENCHMARK(BM_ProjectScan_ReferenceWalk)->Name("ProjectScan/ReferenceWalk")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectScan_FullScan)->Name("ProjectScan/FullScan")->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectScan_SecondScan)->Name("ProjectScan/SecondScan")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectScan_IndexFile)->Name("ProjectScan/IndexFile")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectScan_BeatsAnswer)->Name("ProjectScan/BeatsAnswer")->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
