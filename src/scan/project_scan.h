// The project scan: walks the project roots, finds every DAW project, matches its renders, gives it
// a stable identity, judges its export health, adds rows for orphan renders, groups duplicates and
// versions, and publishes the list of beat rows the whole program works from.
//
// A scan is a pipeline (project_scan.cpp): memory cache, fast start from the project index file,
// the audio index (built while the roots are walked), the walk (project_walk.h), the matching of
// every project on every core (render_match.h, with a memo of earlier results), identities (one
// after the other, identity.h), the incremental merge, render ownership (render_ownership.h),
// audio-only rows and groups (groups.h), publication, the scan meta (scan_meta.h) and the project
// index file, written in the background (index_writer.h).
//
// Readers call scan_beats(). The published list is kept in memory for SCAN_CACHE_TTL seconds and in
// the project index file; in fast mode a reader is answered from the file while a background scan
// ("WrenlyProjectScan", at most one start every 45 seconds unless forced) refreshes both. A scan
// that is not in fast mode waits for a running audio-index build and uses its result; a scan made
// without a current audio index is marked partial and never overwrites the project index file.
//
// Locks: the row cache, the scan meta and the background state each have their own mutex; the scan
// never holds two of them at once, and takes library::update_lock() only for its identity
// write-back (with none of its own locks held).
#pragma once

#include "scan/audio_index.h"
#include "scan/beat_row.h"
#include "scan/identity.h"
#include "scan/index_writer.h"
#include "scan/path_keys.h"
#include "scan/project_index.h"
#include "scan/project_walk.h"
#include "scan/scan_meta.h"
#include "settings/settings.h"
#include "util/clock.h"
#include "util/json.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::scan {

inline constexpr double SCAN_CACHE_TTL = 90.0;
inline constexpr double PROJECT_SCAN_BACKGROUND_MIN_GAP = 45.0;
inline constexpr const char* PROJECT_SCAN_THREAD_NAME = "WrenlyProjectScan";
inline constexpr std::string_view NO_PROJECT_ROOTS_STATUS = "No configured project folders were available.";

// What a caller asks of a scan.
struct ScanRequest {
  bool force = false;  // past the memory cache and the fast start
  bool fast = false;   // never wait for the audio index; answer from the project index file when stale
  std::string mode;    // the label recorded; "" is "incremental" with a base list, else "full"
  // Background scans wait for a running audio-index build even in fast mode (nobody waits for them).
  bool wait_for_audio_index = false;
  // Incremental passes only: which folders to rescan and the list to merge into. The base rows of
  // folders the walk passed without rescanning are kept, those of folders it no longer passes go.
  // When no folder is rescanned and none went, the base list is published again and the project
  // index file is left as it is.
  FolderFilter* folders = nullptr;
  BeatRowsPtr base;
};

// The memory cache: the published list and when it was published (wall clock, seconds).
struct BeatsCacheSnapshot {
  BeatRowsPtr rows;  // null when nothing is cached
  double published_at = 0;
};

struct BackgroundScanStatus {
  bool building = false;
  double last_started = 0;  // wall clock; 0 before the first start
  std::string last_error;
};

// Counters of the last scan that walked the disk (benchmarks, diagnostics).
struct ScanCounters {
  ScoreCounters scores;
  int64_t projects = 0;
  int64_t projects_reused = 0;     // results taken from the match memo
  int64_t directories = 0;
  int64_t local_audio = 0;
  int64_t export_candidates = 0;
  int64_t screened = 0;            // export candidates set aside before any score computation
  int64_t other_audio_omitted = 0;
  int64_t ownership_rows_changed = 0;  // rows render ownership took as new or changed
  int64_t ownership_files_judged = 0;  // contests render ownership judged again
  // Wall-clock seconds of the phases.
  double audio_index_seconds = 0;  // the audio index (beyond the walk it ran beside) and its lookup
  double walk_seconds = 0;         // walking the project roots
  double library_seconds = 0;      // loading the library document, identity lookup
  double match_seconds = 0;        // reading folder audio and matching renders
  double identity_seconds = 0;     // identities, cover art, rows
  double write_back_seconds = 0;   // identity write-back
  double finish_seconds = 0;       // merge, ownership, audio-only rows, sorting, groups, publishing, meta
  double ownership_seconds = 0;    //   of which: settling render ownership
  double audio_only_seconds = 0;   //   of which: audio-only rows
  double groups_seconds = 0;       //   of which: sorting, duplicate and version groups
  double index_file_seconds = 0;   // handing the rows to the index file writer
};

// Where a scanner gets its clock, audio index, settings and cache file. Empty members take the
// defaults: the system clock, the process-wide audio index, settings::values(), and
// app::paths().project_index_file (with app::paths().legacy_project_index_file read once).
struct ScanEnv {
  util::Clock* clock = nullptr;
  AudioIndex* audio_index = nullptr;
  std::function<std::shared_ptr<const settings::Values>()> settings;
  std::function<std::string()> index_file;
  // Tests: runs after the walk, before the identity write-back.
  std::function<void()> before_identity_write_back;
  // Tests: runs once the project index file's first rows were handed over, before the rest is read.
  std::function<void()> after_index_head;
  // Matching threads (0: one per core).
  size_t match_threads = 0;
  // The project index file is written by its own thread; false waits for it (tests).
  bool index_file_in_background = true;
};

class ProjectScanner {
 public:
  explicit ProjectScanner(ScanEnv env = {});
  ~ProjectScanner();
  ProjectScanner(const ProjectScanner&) = delete;
  ProjectScanner& operator=(const ProjectScanner&) = delete;

  // The published rows (read-only). Throws on an unexpected failure (nothing is published then).
  BeatRowsPtr scan(const ScanRequest& request);
  BeatRowsPtr scan_beats(bool force = false, bool fast = false) {
    ScanRequest request;
    request.force = force;
    request.fast = fast;
    return scan(request);
  }

  void invalidate();
  BeatsCacheSnapshot cache_snapshot() const;
  // Publishes rows as the memory cache with the current time.
  void install(BeatRowsPtr rows);

  ScanMeta meta_snapshot() const;
  void meta_update(const std::function<void(ScanMeta&)>& change);

  // Starts a background scan unless one runs, or (when not forced) one started less than 45 seconds
  // ago. full: a full scan that is not fast, mode "full"; otherwise fast, mode "fast-background"
  // (it still waits for a running audio-index build, since nobody waits for it). True when started.
  bool start_background(bool force = false, bool full = false);
  BackgroundScanStatus background_status() const;

  // The project index file: the current configuration's key, reading it (none unless valid), and
  // loading it as the memory cache (also updating the scan meta).
  util::Json scan_key() const;
  std::string index_file() const;
  std::optional<ProjectIndexFile> read_index_cache() const;
  BeatRowsPtr load_index_cache_into_memory();
  // At start-up: loads the project index file as the memory cache (and starts the background scan)
  // so the window's first request finds the list ready. Does nothing without a valid file. Meant for
  // a thread of its own: after the file's first rows it reads on below the window's priority.
  void warm_start();
  // While the project index file is being loaded: its first rows (at most limit, and only when the
  // file holds that many), as soon as they are read; waits for them, or for the load to end. None when
  // no load runs, the load ended, or the file gives no head. The rows are those the loaded list will
  // start with, unless the rest of the file turns out unreadable.
  std::optional<ProjectIndexHead> loading_head(size_t limit);
  // Waits until the rows of finished scans are written to the project index file.
  void flush_index_file();
  // The rows and mark the index file stands for, known without reading it (see IndexFileWriter).
  std::optional<IndexFileWriter::Base> index_file_base() const;

  // Every audio file of one row, nothing left out, in list order (computed now for project rows).
  std::vector<ExportEntry> beat_audio(const BeatRow& row);

  // True when the folder (bare name, or its root-relative path with "/" separators) matches an
  // exclusion pattern of the settings.
  bool path_is_excluded(std::string_view folder_name, std::string_view rel_path) const;

  ScanCounters last_counters() const;
  AudioIndex& audio() const;
  util::Clock& clock() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The process-wide scanner (created on first use).
ProjectScanner& project_scanner();
// Registers the row-cache invalidation on app::Hook::FoldersChanged (and the audio index's reset),
// and the start-up load of the project index file ("WrenlyListWarmStart") on app::Hook::Start.
// Called once by the shell; repeated calls do nothing.
void register_scan_hooks();

// The process-wide scanner under the names the rest of the program uses.
BeatRowsPtr scan_beats(bool force = false, bool fast = false);
BeatRowsPtr scan_beats(const ScanRequest& request);
void invalidate_beats_cache();
BeatsCacheSnapshot beats_cache_snapshot();
ScanMeta scan_meta_snapshot();
bool start_project_scan_background(bool force = false, bool full = false);
BackgroundScanStatus project_scan_background_status();
std::optional<ProjectIndexFile> read_project_index_cache();
BeatRowsPtr load_project_index_cache_into_memory();
std::optional<ProjectIndexHead> saved_list_head(size_t limit);
bool scan_path_is_excluded(std::string_view folder_name, std::string_view rel_path);

// Key of a folder (normalised path): the name by which incremental scans name candidate folders.
std::string project_folder_key(std::string_view path);
// Incremental merge: base project rows minus those rescanned, lying in a rescanned folder, or (when
// visited is given) lying in a folder the walk no longer passes; then the rescanned rows (rows are
// shared, not copied). Audio-only rows are left out: they are collected again after the merge.
// Answers the merged rows, the number of new projects and of updated projects. keys (the pass's,
// which knows its walk) saves resolving every row on the disk.
std::tuple<BeatRows, int64_t, int64_t> merge_incremental_project_rows(const BeatRows& base, const BeatRows& scanned,
                                                                      const FolderKeys& rescanned_dirs,
                                                                      const FolderKeys* visited = nullptr,
                                                                      PathKeys* keys = nullptr);

// True when child lies in (or is) parent_root, both resolved; false when either is empty.
bool is_path_under_root(std::string_view child_path, std::string_view parent_root);

// Health of the configured folders and the audio index (the about panel).
util::OrderedJson runtime_health_snapshot();

}  // namespace wrenly::scan
