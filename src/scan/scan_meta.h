// What the last scan did: the scan meta. One record per scanner, replaced as a whole; its fields
// are described once (scan_meta.cpp) for the project index file, the health report and the tests.
#pragma once

#include "util/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wrenly::scan {

struct ScanMeta {
  std::optional<std::string> last_scan_started_at;    // UTC, ISO 8601, whole seconds, trailing Z
  std::optional<std::string> last_scan_completed_at;
  int64_t last_scan_duration_ms = 0;
  std::string scan_mode = "idle";                     // full, incremental, fast-background
  std::string scan_status;
  std::vector<std::string> scan_paths;
  int64_t projects_indexed = 0;
  int64_t new_projects = 0;                           // incremental scans
  int64_t updated_projects = 0;                       // incremental scans
  int64_t project_folders_checked = 0;                // incremental scans
  int64_t project_folders_skipped = 0;                // incremental scans
  int64_t unmatched_projects = 0;
  int64_t duplicate_projects = 0;
  int64_t duplicate_groups = 0;
  int64_t audio_dirs_checked = 0;
  int64_t audio_dirs_reused = 0;
  int64_t audio_files_indexed = 0;
  // Absent until a scan or a load of the project index file sets them.
  std::optional<int64_t> version_groups;
  std::optional<bool> partial_audio_index;
  std::optional<bool> audio_index_building;
  std::optional<int64_t> audio_index_items;
  std::optional<bool> project_index_cached;
  std::optional<bool> project_index_building;
  std::optional<std::string> project_index_file;
  std::optional<int64_t> project_index_age_seconds;

  // Every present field in the documented order (absent text times as null).
  util::OrderedJson to_json() const;
  // From a stored object; unknown keys are ignored, fields of the wrong type keep their value.
  static ScanMeta from_json(const util::OrderedJson& j);
  // The fields present in j replace those of this record.
  void merge_json(const util::OrderedJson& j);
};

// One-line status: "Checked N folders, skipped ..." (incremental), "Verified N projects in M ms."
// (full), or the stored status for any other mode.
std::string format_scan_status(const ScanMeta& meta);

}  // namespace wrenly::scan
