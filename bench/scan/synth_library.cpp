/*
 * Gives the scan benchmarks one shared synthetic library and their timing and memory helpers.
 * synth_library builds a single process-wide SynthLibrary on first call: the folder comes from
 * WRENLY_BENCH_LIBRARY or a per-process temporary folder, its roots come from an earlier tree's
 * manifest, and when there is none a new tree is written through synthlib if that is built in. Its
 * destructor deletes the temporary folder at exit. The other functions time callables, time a
 * shell find walk, copy scan phase times into benchmark counters, and read peak resident memory.
 */
#include "synth_library.h"

#include "util/fs.h"
#include "util/json.h"

#ifdef WRENLY_HAVE_SYNTHLIB
#include "synthlib.h"
#endif

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace wrenly::bench {

namespace {

// Each embedded quote becomes '\'' (close, escaped quote, reopen), so it's turns into 'it'\''s'
// and reaches find as one argument.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The roots of an earlier synthlib tree in dir, from the manifest it leaves there.
bool read_manifest(SynthLibrary& lib) {
  auto text = util::read_file((fs::path(lib.dir) / ".synthlib.json").string());
  if (!text) return false;
  util::Json j = util::parse_or_discard(*text);
  // A manifest that fails to parse or lacks a truthy "ok" counts as no tree, so the caller writes
  // a new one into the folder.
  if (!j.is_object() || !util::truthy(j.value("ok", util::Json(false)))) return false;
  for (const auto& r : j.value("project_roots", util::Json::array())) lib.project_roots.push_back(r.get<std::string>());
  for (const auto& r : j.value("export_roots", util::Json::array())) lib.export_roots.push_back(r.get<std::string>());
  // Export roots may be empty; only a manifest without project roots is rejected.
  return !lib.project_roots.empty();
}

void write_tree(SynthLibrary& lib) {
#ifdef WRENLY_HAVE_SYNTHLIB
  synthlib::Options opt;
  opt.out_dir = lib.dir;
  int projects = 0;
  // atoi gives 0 for text that is not a number, and zero or negative counts fall back to the
  // benchmark preset.
  if (const char* p = std::getenv("WRENLY_BENCH_PROJECTS")) projects = std::atoi(p);
  opt.counts = projects > 0 ? synthlib::scaled_counts(projects) : synthlib::bench_counts();
  std::fprintf(stderr, "writing the synthetic library into %s ...\n", lib.dir.c_str());
  synthlib::Report rep = synthlib::generate(opt);
  if (!rep.ok) {
    lib.error = rep.error;
    return;
  }
  lib.project_roots = rep.project_roots;
  lib.export_roots = rep.export_roots;
#else
  lib.error = "no synthlib tree in " + lib.dir + " and tools/synthlib is not part of this build";
#endif
}

}  // namespace

SynthLibrary::~SynthLibrary() {
  std::error_code ec;
  // Only the temporary folder has remove_at_exit set, so a tree in WRENLY_BENCH_LIBRARY is kept;
  // the error code keeps a failed removal from throwing in the destructor.
  if (remove_at_exit && !dir.empty()) fs::remove_all(dir, ec);
}

const SynthLibrary& synth_library() {
  static SynthLibrary lib = [] {
    SynthLibrary l;
    const char* env_dir = std::getenv("WRENLY_BENCH_LIBRARY");
    if (env_dir && *env_dir) {
      l.dir = env_dir;
    } else {
#ifndef _WIN32
      // The process id keeps concurrent runs in separate folders; on Windows every run uses the
      // same name.
      const long pid = static_cast<long>(::getpid());
#else
      const long pid = 0;
#endif
      l.dir = (fs::temp_directory_path() / ("wrenly-scan-bench-" + std::to_string(pid))).string();
      l.remove_at_exit = true;
    }
    if (!read_manifest(l)) write_tree(l);
    return l;
  }();
  return lib;
}

double seconds_of(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double find_walk_seconds(const std::vector<std::string>& roots) {
  std::string cmd = "find";
  for (const auto& r : roots) cmd += " " + shell_quote(r);
  cmd += " -printf '%s %T@\\n' > /dev/null";
  double best = 1e9;
  for (int i = 0; i < 6; ++i) {
    bool ok = true;
    double s = seconds_of([&] { ok = std::system(cmd.c_str()) == 0; });
    if (!ok) return 0;
    // Run 0 only warms the cache and is not counted, leaving the best of five; any non-zero exit
    // returns 0 at once.
    if (i > 0) best = std::min(best, s);
  }
  return best;
}

void scan_phase_counters(benchmark::State& state, const scan::ScanCounters& c) {
  state.counters["ms_audio_index"] = c.audio_index_seconds * 1000;
  state.counters["ms_walk"] = c.walk_seconds * 1000;
  state.counters["ms_library"] = c.library_seconds * 1000;
  state.counters["ms_match"] = c.match_seconds * 1000;
  state.counters["ms_identity"] = c.identity_seconds * 1000;
  state.counters["ms_write_back"] = c.write_back_seconds * 1000;
  state.counters["ms_finish"] = c.finish_seconds * 1000;
  state.counters["ms_ownership"] = c.ownership_seconds * 1000;
  state.counters["ms_audio_only"] = c.audio_only_seconds * 1000;
  state.counters["ms_groups"] = c.groups_seconds * 1000;
  state.counters["ms_index_file"] = c.index_file_seconds * 1000;
  state.counters["owner_rows"] = static_cast<double>(c.ownership_rows_changed);
  state.counters["owner_files"] = static_cast<double>(c.ownership_files_judged);
}

#ifndef _WIN32
void reset_peak_rss() {
  std::ofstream f("/proc/self/clear_refs");
  // On Linux, writing 5 here resets the kernel's peak resident mark; where the file cannot be
  // opened nothing happens.
  if (f) f << "5";
}
double peak_rss_mb() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  // Linux reports ru_maxrss in kilobytes, so dividing by 1024 gives megabytes.
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}
#else
void reset_peak_rss() {}
double peak_rss_mb() { return 0; }
#endif

}  // namespace wrenly::bench
