// The published list as the page follows it: a generation number that moves whenever the scan
// publishes a new list, the enriched rows of a few ids (edit answers, small reloads), and the small
// state answer the page polls instead of reloading the list.
#pragma once

#include "library/library.h"
#include "scan/beat_row.h"
#include "web/http.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wrenly::api {

// The scan's published list and its generation: 0 before anything was published, then one more
// for every list the scan publishes (a new scan result, or the project index file loaded again).
struct PublishedList {
  scan::BeatRowsPtr rows;
  int64_t generation = 0;
};
PublishedList published_list();
// The list of generation g while it is the published one or the one it replaced less than
// PREVIOUS_LIST_KEPT_SECONDS ago, so a page reading a list in pages finishes it whole; null otherwise.
inline constexpr double PREVIOUS_LIST_KEPT_SECONDS = 60;
scan::BeatRowsPtr list_of_generation(int64_t g);

// Position of each row's id in rows (the first row of an id wins); built once per list and kept
// for the newest list asked about. Null for null rows. The keys point into rows.
using RowPositions = std::unordered_map<std::string_view, size_t>;
std::shared_ptr<const RowPositions> row_positions(const scan::BeatRowsPtr& rows);

// The enriched rows (in the list view of /api/beats) of the ids that rows holds, in the order of ids,
// as a JSON array; ids without a row and repeated ids are left out.
std::string enriched_rows_json(const scan::BeatRowsPtr& rows, const std::vector<std::string>& ids,
                               const library::Document& doc);

// GET /api/library_state: {"ok": true, "generation", "rows", "scanning", "audio_indexing",
// "audio_files_indexed", "tempo_version"}. Cheap enough to poll every few seconds.
// POST /api/beat_rows {"ids": [...]}: {"ok": true, "generation", "rows": [enriched rows]}; 400
// {"ok": false, "error": "ids must be a list"} when ids is not a list.
void register_library_state_routes(web::Router& router);

}  // namespace wrenly::api
