/*
 * Registers each group of library API routes on one router, and gives the metadata routes a way to
 * turn a beat id into the audio that tempo and key detection may read.
 */
#include "api/routes.h"

#include "api/beats.h"
#include "api/files_ops.h"
#include "api/library_state.h"
#include "api/media.h"
#include "api/peaks.h"
#include "api/utilities.h"
#include "metadata/routes.h"
#include "scan/project_scan.h"

namespace wrenly::api {

metadata::DetectRow detect_row_of(const scan::BeatRow& row) {
  metadata::DetectRow d;
  for (const auto& e : row.exports) d.exports.push_back(e.path());
  for (const auto& e : row.other_audio)
    if (e.source_type == "manual" || e.source_type == "rendrel") d.other_audio.push_back(e.path());
  d.flp_path = row.flp_path;
  d.name = row.name;
  return d;
}

namespace {
// The detection route reads the scan's rows (fast mode).
std::optional<metadata::DetectRow> detect_row(const std::string& id) {
  scan::BeatRowsPtr rows = scan::scan_beats(false, true);
  if (!rows) return std::nullopt;
  // Linear search of the current scan list by id; an unknown id or no list gives nullopt.
  for (const scan::BeatRowPtr& r : *rows)
    if (r->id == id) return detect_row_of(*r);
  return std::nullopt;
}
}  // namespace

void register_routes(web::Router& router) {
  register_beat_routes(router);
  register_media_routes(router);
  register_library_state_routes(router);
  register_peak_routes(router);
  register_file_routes(router);
  register_utility_routes(router);
  metadata::register_routes(router, detect_row);
}

}  // namespace wrenly::api
