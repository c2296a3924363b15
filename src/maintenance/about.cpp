/*
 * Builds the about object from a fresh beat scan, the runtime health, the last scan's metadata and
 * the current settings. The counts recorded in the scan metadata are preferred; where one is zero,
 * the figure is worked out from the scanned rows, and an empty list of scan paths falls back to
 * the configured roots.
 */
#include "maintenance/about.h"

#include "scan/project_scan.h"
#include "settings/settings.h"
#include "util/app.h"

namespace wrenly::maintenance {

util::OrderedJson about_payload() {
  scan::BeatRowsPtr rows = scan::scan_beats(false, true);
  const util::OrderedJson health = scan::runtime_health_snapshot();
  const scan::ScanMeta meta = scan::scan_meta_snapshot();
  const auto values = settings::values();

  // A row without an export counts as unmatched and one with a non-empty duplicate group as a
  // duplicate; a null scan leaves both at zero.
  int64_t unmatched = 0, duplicates = 0;
  if (rows)
    for (const scan::BeatRowPtr& r : *rows) {
      unmatched += r->has_export ? 0 : 1;
      duplicates += r->duplicate_group.empty() ? 0 : 1;
    }
  std::vector<std::string> scan_paths = meta.scan_paths;
  if (scan_paths.empty())
    for (const std::string& root : values->beats_roots)
      if (!root.empty()) scan_paths.push_back(root);

  util::OrderedJson out;
  out["app"] = app::APP_NAME;
  out["version"] = app::APP_VERSION;
  out["build_date"] = app::APP_BUILD_DATE;
  out["author"] = APP_AUTHOR;
  out["last_scan_completed_at"] = meta.last_scan_completed_at ? util::OrderedJson(*meta.last_scan_completed_at) : nullptr;
  out["last_scan_duration_ms"] = meta.last_scan_duration_ms;
  out["scan_paths"] = scan_paths;
  // A zero in the metadata, say projects_indexed of 0 with 12 scanned rows, reports the row count,
  // 12.
  out["projects_indexed"] = meta.projects_indexed ? meta.projects_indexed : static_cast<int64_t>(rows ? rows->size() : 0);
  out["unmatched_projects"] = meta.unmatched_projects ? meta.unmatched_projects : unmatched;
  out["duplicate_projects"] = meta.duplicate_projects ? meta.duplicate_projects : duplicates;
  out["duplicate_groups"] = meta.duplicate_groups;
  out["runtime"] = health;
  out["settings"] = {{"exclude_duplicates_from_progress", values->exclude_duplicates_from_progress}};
  return out;
}

}  // namespace wrenly::maintenance
