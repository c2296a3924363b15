// The project scan: walks the project roots, finds every DAW project, matches its renders, gives it
// a stable identity, judges its export health, adds rows for orphan renders, groups duplicates and
// versions, and publishes the list of beat rows the whole program works from.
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
#include "scan/project_index.h"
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
#include <tuple>
#include <unordered_set>
#include <vector>

namespace wrenly::scan {

inline constexpr double SCAN_CACHE_TTL = 90.0;
inline constexpr double PROJECT_SCAN_BACKGROUND_MIN_GAP = 45.0;
inline constexpr const char* PROJECT_SCAN_THREAD_NAME = "WrenlyProjectScan";
// At most this many weak entries (files beside the project or from the export folders that scored
// below "possible") are listed in a row's other_audio, best scores first; the row's
// other_audio_omitted tells how many were left out. The primary render, linked files and every file
// scored "possible" or better (matched, or a render of another version) are always listed.
inline constexpr size_t OTHER_AUDIO_WEAK_LIMIT = 50;
inline constexpr std::string_view NO_PROJECT_ROOTS_STATUS = "No configured project folders were available.";

// Folder keys (project_folder_key) of the folders an incremental scan rescans.
using FolderKeys = std::unordered_set<std::string>;

// Counters handed in by the incremental scan.
struct IncrementalStats {
  int64_t project_folders_checked = 0;
  int64_t project_folders_skipped = 0;
  int64_t candidate_folders = 0;
  // Wall-clock time the incremental pass began (it looked at the folders before this scan started);
  // recorded as the scan's start so that the next pass looks for changes from then on. 0: now.
  double started_at = 0;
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
  int64_t directories = 0;
  int64_t local_audio = 0;
  int64_t export_candidates = 0;
  int64_t screened = 0;            // export candidates set aside before any score computation
  int64_t other_audio_omitted = 0;
  // Wall-clock seconds of the phases.
  double audio_index_seconds = 0;  // waiting for or building the audio index, and its lookup
  double library_seconds = 0;      // loading the library document, identity lookup
  double walk_seconds = 0;         // walk, matching, identity
  double write_back_seconds = 0;   // identity write-back
  double finish_seconds = 0;       // audio-only rows, sorting, groups, publishing, meta
  double index_file_seconds = 0;   // writing the project index file
};

// Where a scanner gets its clock, audio index, settings and cache file. Empty members take the
// defaults: the system clock, the process-wide audio index, settings::values(), and
// app::paths().project_index_file.
struct ScanEnv {
  util::Clock* clock = nullptr;
  AudioIndex* audio_index = nullptr;
  std::function<std::shared_ptr<const settings::Values>()> settings;
  std::function<std::string()> index_file;
  // Tests: runs after the walk, before the identity write-back.
  std::function<void()> before_identity_write_back;
};

class ProjectScanner {
 public:
  explicit ProjectScanner(ScanEnv env = {});
  ~ProjectScanner();
  ProjectScanner(const ProjectScanner&) = delete;
  ProjectScanner& operator=(const ProjectScanner&) = delete;

  // The published rows (read-only). force bypasses the memory cache and the fast start; fast never
  // waits for the audio index and answers from the project index file when the memory cache is
  // empty or stale. The incremental arguments come from the incremental scan only; scan_mode is the
  // label recorded in the scan meta ("" means "incremental" with a base list, else "full").
  // Throws on an unexpected failure (nothing is published then).
  BeatRowsPtr scan_beats(bool force = false, bool fast = false, const FolderKeys* candidate_dirs = nullptr,
                         BeatRowsPtr incremental_base = nullptr,
                         const std::optional<IncrementalStats>& incremental_stats = std::nullopt,
                         std::string_view scan_mode = "");

  void invalidate();
  BeatsCacheSnapshot cache_snapshot() const;
  // Publishes rows as the memory cache with the current time.
  void install(BeatRowsPtr rows);

  void meta_update(const util::OrderedJson& partials);
  util::OrderedJson meta_snapshot() const;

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
// Registers the row-cache invalidation on app::Hook::FoldersChanged (and the audio index's reset).
// Called once by the shell; repeated calls do nothing.
void register_scan_hooks();

// The process-wide scanner under the names the rest of the program uses.
BeatRowsPtr scan_beats(bool force = false, bool fast = false, const FolderKeys* candidate_dirs = nullptr,
                       BeatRowsPtr incremental_base = nullptr,
                       const std::optional<IncrementalStats>& incremental_stats = std::nullopt,
                       std::string_view scan_mode = "");
void invalidate_beats_cache();
BeatsCacheSnapshot beats_cache_snapshot();
void scan_meta_update(const util::OrderedJson& partials);
util::OrderedJson scan_meta_snapshot();
bool start_project_scan_background(bool force = false, bool full = false);
BackgroundScanStatus project_scan_background_status();
std::optional<ProjectIndexFile> read_project_index_cache();
BeatRowsPtr load_project_index_cache_into_memory();
bool scan_path_is_excluded(std::string_view folder_name, std::string_view rel_path);

// The scan meta as first set up (every key of the table with its initial value).
util::OrderedJson initial_scan_meta();
// One-line status of a scan meta: "Checked N folders, skipped ...", "Verified N projects in M ms.",
// or the stored status for any other mode.
std::string format_scan_status(const util::OrderedJson& meta);

// Image beside a project: "{base}.png" ... "{base}-cover.webp", then "cover", "artwork" and "folder"
// images, then the first image of the folder by name. "" when none.
std::string find_cover_art(const std::string& folder_path, std::string_view project_base = "");

// Key of a folder (normalised path): the name by which incremental scans name candidate folders.
std::string project_folder_key(std::string_view path);
// Key of a row: the normalised path of its flp_path.
std::string project_row_key(const BeatRow& row);
// Incremental merge: base rows minus those rescanned or lying in a candidate folder, then the
// rescanned rows. Answers the merged rows, the number of new projects and of updated projects.
std::tuple<BeatRows, int64_t, int64_t> merge_incremental_project_rows(const BeatRows& base, const BeatRows& scanned,
                                                                      const FolderKeys& candidate_dirs);

// True when child lies in (or is) parent_root, both resolved; false when either is empty.
bool is_path_under_root(std::string_view child_path, std::string_view parent_root);

// Health of the configured folders and the audio index (the about panel).
util::OrderedJson runtime_health_snapshot();

}  // namespace wrenly::scan
