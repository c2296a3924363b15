/*
 * Tracks the scan's published list under a generation number and answers the page's polling and
 * row-reload requests. published_list compares the scan's snapshot with the last one seen; on a
 * new list address or publication time it moves the old list to `previous` and raises the
 * generation. list_of_generation then serves either the current list or that previous one for a
 * limited time. row_positions builds an id-to-index map once per list, and enriched_rows_json uses
 * it to emit rows in the order asked. The two routes wrap state_json and beat_rows.
 */
#include "api/library_state.h"

#include "api/beats.h"
#include "api/project_tempo.h"
#include "rendrel/state.h"
#include "scan/audio_index.h"
#include "scan/project_scan.h"
#include "util/json.h"
#include "util/text.h"

#include <chrono>
#include <mutex>
#include <unordered_set>

namespace wrenly::api {

namespace {

// The list the generation was last counted for (a new list has a new address or a new publication
// time). It is held here too, so that it can stay on as the previous list once replaced.
struct GenerationCounter {
  // Guards every field below; published_list and list_of_generation both lock it before reading or
  // changing them.
  std::mutex mu;
  scan::BeatRowsPtr rows;
  double published_at = -1;
  int64_t generation = 0;
  // The list the current one replaced, held for pages still being read.
  scan::BeatRowsPtr previous;
  int64_t previous_generation = 0;
  // Set when `previous` is replaced; list_of_generation measures PREVIOUS_LIST_KEPT_SECONDS from
  // it.
  std::chrono::steady_clock::time_point replaced_at;
};
GenerationCounter& counter() {
  // Allocated once and never freed, so the counter stays usable through program exit.
  static auto* c = new GenerationCounter;
  return *c;
}

struct PositionsCache {
  std::mutex mu;
  // Compared through lock() to tell whether the cached map was built for the list now asked about.
  std::weak_ptr<const scan::BeatRows> rows;
  std::shared_ptr<const RowPositions> positions;
};
PositionsCache& positions_cache() {
  static auto* c = new PositionsCache;
  return *c;
}

util::Json state_json() {
  PublishedList list = published_list();
  scan::AudioIndexStatus audio = scan::audio_index_status();
  std::shared_ptr<ProjectTempos> tempos = project_tempos();
  // Refreshed with the current rows before version and busy are read, so the answer matches this
  // list.
  tempos->refresh(list.rows);
  util::Json j = util::Json::object();
  j["ok"] = true;
  j["generation"] = list.generation;
  j["rows"] = static_cast<int64_t>(list.rows ? list.rows->size() : 0);
  j["scanning"] = scan::project_scan_background_status().building;
  j["audio_indexing"] = audio.building;
  j["audio_files_indexed"] = static_cast<int64_t>(audio.last_stats ? audio.last_stats->audio_files_indexed : 0);
  j["tempo_version"] = tempos->version();
  j["tempo_reading"] = tempos->busy();
  return j;
}

web::Response beat_rows(const web::Request& req) {
  const util::Json& body = req.json();
  // A missing ids key is passed as an empty Json value; whatever request_id_list refuses answers
  // 400.
  auto ids = request_id_list(body.contains("ids") ? body["ids"] : util::Json());
  if (!ids) return web::error_response(400, "ids must be a list");
  PublishedList list = published_list();
  auto doc = library::load_data_readonly();
  web::Response res;
  res.content_type = "application/json";
  // The body is assembled as text so the array from enriched_rows_json is spliced in without being
  // parsed again.
  res.body = "{\"ok\":true,\"generation\":" + std::to_string(list.generation) + ",\"rows\":";
  res.body += enriched_rows_json(list.rows, *ids, *doc);
  res.body += '}';
  return res;
}

}  // namespace

PublishedList published_list() {
  scan::BeatsCacheSnapshot snap = scan::beats_cache_snapshot();
  GenerationCounter& c = counter();
  std::lock_guard<std::mutex> l(c.mu);
  // A null snapshot changes nothing. The same list pointer republished with a new published_at
  // (the index file loaded again) still counts as a new generation.
  if (snap.rows && (c.rows != snap.rows || c.published_at != snap.published_at)) {
    c.previous = c.rows;
    c.previous_generation = c.generation;
    c.replaced_at = std::chrono::steady_clock::now();
    c.rows = snap.rows;
    c.published_at = snap.published_at;
    ++c.generation;
  }
  // When the scan has no list, generation 0 is answered whatever the counter holds.
  return {snap.rows, snap.rows ? c.generation : 0};
}

scan::BeatRowsPtr list_of_generation(int64_t g) {
  // Calling published_list first lets a just-published list rotate in, so the generation it
  // replaced is found in `previous` below.
  PublishedList now = published_list();
  if (now.rows && now.generation == g) return now.rows;
  GenerationCounter& c = counter();
  std::lock_guard<std::mutex> l(c.mu);
  if (!c.previous) return nullptr;
  // Expiry is checked only here: a list replaced 61 s ago answers null and its reference is
  // dropped so it can be freed.
  if (std::chrono::steady_clock::now() - c.replaced_at > std::chrono::duration<double>(PREVIOUS_LIST_KEPT_SECONDS)) {
    c.previous = nullptr;
    return nullptr;
  }
  // Only the one list directly replaced is kept; a generation two back answers null.
  return c.previous_generation == g ? c.previous : nullptr;
}

std::shared_ptr<const RowPositions> row_positions(const scan::BeatRowsPtr& rows) {
  if (!rows) return nullptr;
  PositionsCache& c = positions_cache();
  std::lock_guard<std::mutex> l(c.mu);
  // The same list reuses the map; a different list rebuilds it and replaces the cached one.
  if (c.positions && c.rows.lock() == rows) return c.positions;
  auto map = std::make_shared<RowPositions>();
  map->reserve(rows->size());
  // emplace leaves an existing key alone, so the first row of a repeated id keeps its position.
  for (size_t i = 0; i < rows->size(); ++i) map->emplace((*rows)[i]->id, i);
  // The keys point into rows: the map keeps the list alive through its deleter.
  std::shared_ptr<const RowPositions> held(map.get(), [map, rows](const RowPositions*) {});
  c.rows = rows;
  c.positions = held;
  return held;
}

std::string enriched_rows_json(const scan::BeatRowsPtr& rows, const std::vector<std::string>& ids,
                               const library::Document& doc) {
  std::string out = "[";
  if (auto positions = row_positions(rows)) {
    std::string fmt = library::default_bounce_format();
    rendrel::QueueSnapshot snap = rendrel::rendrel_queue_snapshot();
    std::unordered_set<std::string_view> done;
    for (const std::string& raw : ids) {
      // Ids are trimmed before lookup, and `done` is keyed by the row's own id, so "a" and " a "
      // give one row.
      std::string id = util::trim(raw);
      auto it = positions->find(id);
      if (it == positions->end() || !done.insert(it->first).second) continue;
      // A comma goes before every row but the first; anything beyond the opening "[" means a row
      // was written.
      if (out.size() > 1) out += ',';
      append_enriched_row_json(out, *(*rows)[it->second], doc, fmt, &snap, RowView::List);
    }
  }
  out += ']';
  return out;
}

void register_library_state_routes(web::Router& r) {
  r.get("/api/library_state", [](const web::Request&) { return web::json_response(state_json()); });
  r.post("/api/beat_rows", beat_rows);
}

}  // namespace wrenly::api
