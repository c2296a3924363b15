// The project scanner's inside, shared by its source files: project_scan.cpp (the pipeline,
// background scans, publication and meta), project_scan_steps.cpp (reading, matching and
// identities of the walked projects, audio-only rows) and project_scan_access.cpp (the scanner's
// public face and the module's functions). Not for use outside src/scan.
#pragma once

#include "scan/project_scan.h"

#include "library/library.h"
#include "scan/audio_only.h"
#include "scan/groups.h"
#include "scan/render_match.h"
#include "scan/render_ownership.h"
#include "scan/tokens.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/thread.h"
#include "util/time.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace wrenly::scan {

inline constexpr size_t FOLDER_REAL_LIMIT = 200000;

inline double seconds_since(util::Clock& clock, double& mark) {
  const double now = clock.monotonic();
  const double d = now - mark;
  mark = now;
  return d;
}

inline std::vector<std::string> existing_roots(const settings::Values& v) {
  std::vector<std::string> roots;
  for (const auto& r : v.beats_roots)
    if (!util::trim(r).empty() && util::dir_exists(r)) roots.push_back(r);
  return roots;
}

// The audio index a scan matches against, and whether it is the current one.
struct ScanAudio {
  AudioItemsPtr items;
  std::shared_ptr<const AudioLookup> lookup;
  bool partial = false;
};

// One project of the walk on its way to a row.
struct ProjectWork {
  const ProjectFolder* folder = nullptr;
  const FolderAudio* audio = nullptr;
  const FoundProject* project = nullptr;
  bool present = false;  // it could be stat-ed
  uint64_t size = 0;
  double mtime = 0;
  std::string name;
  NameForms forms;
  MatchMemo::Key key;
  BeatRowPtr known;   // the row of the remembered result, when the memo had one
  ProjectMatch match;  // otherwise the result
};

// ---------------------------------------------------------------------------------------------

struct ProjectScanner::State : std::enable_shared_from_this<ProjectScanner::State> {
  ScanEnv env;
  util::Clock& clock;

  mutable std::mutex cache_mu;
  BeatRowsPtr cache;
  double cache_mono = 0;
  double cache_wall = 0;

  mutable std::mutex meta_mu;
  ScanMeta meta;

  // One reader at a time loads the project index file: a page asking while the start-up load runs
  // waits for it instead of reading the file a second time.
  std::mutex fast_start_mu;
  // The first rows of the file while it loads, for the page's first request.
  struct LoadingHead {
    std::mutex mu;
    std::condition_variable cv;
    bool loading = false;
    std::optional<ProjectIndexHead> head;
    void set(bool now_loading, std::optional<ProjectIndexHead> h) {
      {
        std::lock_guard<std::mutex> lock(mu);
        loading = now_loading;
        head = std::move(h);
      }
      cv.notify_all();
    }
  } loading_head;

  mutable std::mutex bg_mu;
  bool bg_building = false;
  bool bg_started_once = false;
  double bg_last_mono = 0;
  double bg_last_wall = 0;
  std::string bg_error;

  mutable std::mutex counters_mu;
  ScanCounters counters;

  MatchMemo memo;
  // Project folders and where they resolve, as the walks found them (the walk knows without asking
  // the file system); a folder no walk saw is resolved once. Scans may overlap, so behind a lock.
  std::mutex folder_real_mu;
  std::unordered_map<std::string, std::string> folder_real;
  // Render ownership kept between scans; scans may overlap, so behind a lock.
  std::mutex ownership_mu;
  RenderOwnership ownership;
  AudioOnlyRows audio_only;  // behind ownership_mu too
  IndexFileWriter writer;
  // The audio lookup of the last scan, for on-demand lists of one project.
  mutable std::mutex lookup_mu;
  std::shared_ptr<const AudioLookup> last_lookup;

  explicit State(ScanEnv e)
      : env(std::move(e)), clock(env.clock ? *env.clock : util::system_clock()), writer(clock) {}

  std::shared_ptr<const settings::Values> values() const { return env.settings ? env.settings() : settings::values(); }
  AudioIndex& audio() const { return env.audio_index ? *env.audio_index : audio_index(); }
  std::string index_file() const { return env.index_file ? env.index_file() : app::paths().project_index_file; }
  std::string legacy_index_file() const {
    return env.index_file ? std::string() : app::paths().legacy_project_index_file;
  }
  size_t match_threads() const { return env.match_threads ? env.match_threads : util::hardware_threads(); }

  // --- cache and meta ---
  void publish(BeatRowsPtr rows) {
    std::lock_guard<std::mutex> lock(cache_mu);
    cache = std::move(rows);
    cache_mono = clock.monotonic();
    cache_wall = clock.wall();
  }

  BeatRowsPtr fresh_cache() const {
    std::lock_guard<std::mutex> lock(cache_mu);
    if (!cache) return nullptr;
    const double age = clock.monotonic() - cache_mono;
    if (age < 0 || age >= SCAN_CACHE_TTL) return nullptr;
    return cache;
  }

  void meta_update(const std::function<void(ScanMeta&)>& change) {
    std::lock_guard<std::mutex> lock(meta_mu);
    ScanMeta next = meta;
    change(next);
    meta = std::move(next);
  }

  ScanMeta meta_snapshot() const {
    std::lock_guard<std::mutex> lock(meta_mu);
    return meta;
  }

  util::Json scan_key() const { return project_scan_key(*values()); }

  // The file of this version, else (once, after an upgrade) the one the earlier version left.
  std::optional<ProjectIndexFile> read_index(const ProjectIndexHeadSink* head = nullptr) const {
    if (auto f = read_project_index_cache(index_file(), scan_key(), clock.wall(), head)) return f;
    const std::string legacy = legacy_index_file();
    if (legacy.empty()) return std::nullopt;
    return read_project_index_cache(legacy, scan_key(), clock.wall());
  }

  BeatRowsPtr load_index_into_memory(bool yield_after_head = false) {
    loading_head.set(true, std::nullopt);
    const ProjectIndexHeadSink sink{[this, yield_after_head](ProjectIndexHead h) {
      // The start-up's own thread reads the rest of the list below the window's priority, which is
      // loading the page at the same time and needs the head's answer first.
      if (yield_after_head) util::lower_current_thread_priority();
      loading_head.set(true, std::move(h));
      if (env.after_index_head) env.after_index_head();
    }};
    std::optional<ProjectIndexFile> f;
    try {
      f = read_index(&sink);
    } catch (...) {
      loading_head.set(false, std::nullopt);
      throw;
    }
    if (!f) {
      loading_head.set(false, std::nullopt);
      return nullptr;
    }
    const int64_t age =
        f->created_at == 0 ? int64_t{0} : static_cast<int64_t>(std::llround(clock.wall() - f->created_at));
    const int64_t rows = static_cast<int64_t>(f->beats->size());
    meta_update([&](ScanMeta& m) {
      m.merge_json(f->scan_meta);
      m.project_index_cached = true;
      m.project_index_file = f->path;
      m.project_index_age_seconds = age;
      m.projects_indexed = rows;
    });
    publish(f->beats);
    loading_head.set(false, std::nullopt);
    return f->beats;
  }

  // --- background scan ---
  bool start_background(bool force, bool full);
  void background_failed(const std::string& what);
  bool background_flag() const {
    std::lock_guard<std::mutex> lock(bg_mu);
    return bg_building;
  }

  // --- the scan, step by step ---
  BeatRowsPtr scan(const ScanRequest& req);
  // The list from the project index file when no fresh list is in memory (then a background scan
  // starts); none when the file is missing or not valid.
  BeatRowsPtr fast_start(bool yield_after_head = false);
  BeatRowsPtr publish_no_roots(const ScanRequest& req, const std::string& started_at, double t0,
                               const settings::Values& v);
  ScanAudio audio_for(const ScanRequest& req, const std::vector<std::string>& roots, const settings::Values& v,
                      ProjectWalk& walk, ScanCounters& sc);
  std::vector<FolderAudio> read_folders_audio(const ProjectWalk& walk) const;
  void match_projects(std::vector<ProjectWork>& work, const library::Document& doc, const ScanAudio& audio,
                      ScanCounters& sc);
  RowList rows_with_identities(std::vector<ProjectWork>& work, library::Document& doc, PathKeys& keys,
                               bool& identity_changed);
  void write_back_identities(const library::Document& doc, const library::Document& start_doc);
  void add_audio_only_rows(RowList& rows, const AudioItemsPtr& items, const ProjectWalk& walk);
  std::string resolved_folder(const std::string& folder);
  bool nothing_changed(const BeatRows& base, const ProjectWalk& walk, PathKeys& keys) const;
  BeatRowsPtr republish_base(BeatRowsPtr base, const settings::Values& v, const ProjectWalk& walk);
  void record_meta(const ScanRequest& req, const std::string& started_at, double t0, const std::string& mode,
                   const std::vector<std::string>& roots, const BeatRows& rows, size_t dup_groups,
                   size_t ver_groups, int64_t new_projects, int64_t updated_projects, int64_t checked,
                   int64_t skipped, bool partial);
};

}  // namespace wrenly::scan
