#include "api/beats.h"

#include "api/library_state.h"
#include "api/media.h"
#include "api/project_tempo.h"
#include "api/priority.h"
#include "scan/project_scan.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/gzip.h"
#include "util/json_table.h"
#include "util/json_text.h"
#include "util/log.h"
#include "util/text.h"

#include <algorithm>
#include <mutex>

namespace wrenly::api {

using util::append_json_double;
using util::append_json_string;

namespace {

void key(std::string& out, const char* name) {
  out += ',';
  out += '"';
  out += name;
  out += "\":";
}

void put(std::string& out, const char* name, const std::string& v) {
  key(out, name);
  append_json_string(out, v);
}
void put(std::string& out, const char* name, bool v) {
  key(out, name);
  out += v ? "true" : "false";
}
void put(std::string& out, const char* name, int64_t v) {
  key(out, name);
  out += std::to_string(v);
}
void put(std::string& out, const char* name, const std::vector<std::string>& v) {
  key(out, name);
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, v[i]);
  }
  out += ']';
}
void put_double(std::string& out, const char* name, double v) {
  key(out, name);
  append_json_double(out, v);
}

}  // namespace

PriorityInput priority_input_of(const scan::BeatRow& row) {
  PriorityInput in;
  in.id = row.id;
  in.flp_path = row.flp_path;
  in.export_state = row.export_state;
  in.has_export = row.has_export;
  in.has_other_audio = !row.other_audio.empty() || row.other_audio_omitted > 0;
  in.latest_export_path = row.latest_export_path;
  in.has_exports = !row.exports.empty();
  return in;
}

namespace {

// A path as the page compares them: forward slashes, lower case.
std::string path_key(const std::string& path) {
  std::string k = util::to_lower(path);
  std::replace(k.begin(), k.end(), '\\', '/');
  return k;
}

}  // namespace

void append_enriched_row_json(std::string& out, const scan::BeatRow& row, const library::Document& doc,
                              const std::string& fmt_in, const rendrel::QueueSnapshot* snapshot, RowView view) {
  static const library::BeatMeta kEmpty;
  const library::BeatMeta* found = doc.beats.find(row.id);
  const library::BeatMeta& m = found ? *found : kEmpty;
  std::string fmt = rendrel::normalise_render_format(fmt_in);
  const library::BounceEntry entry = library::get_bounce_entry(m, fmt);
  std::string status = rendrel::effective_bounce_status(row.id, row.flp_path, found, fmt, row.export_state,
                                                        row.latest_export_path, row.has_export, snapshot);
  PriorityInput in = priority_input_of(row);
  Priority pr = smart_priority_for_beat(in, found, fmt, status);
  std::string action = next_action_for_beat(in, found, fmt, status);
  bool reviewed = library::effective_reviewed_from_user_data(m);

  // The row's own fields; a non-empty project_uid of the record replaces the row's.
  const std::string preferred = path_key(m.preferred_version_path);
  const scan::OtherAudioFilter own = [&preferred](const scan::ExportEntry& e) {
    return e.source_type == "manual" || e.source_type == "rendrel" ||
           (!preferred.empty() && path_key(e.path()) == preferred);
  };
  const bool list_view = view != RowView::Full;
  const bool leave_rebuilt = view == RowView::ListTable;
  const scan::OtherAudioFilter* listed = list_view ? &own : nullptr;
  const scan::EntryCodec& entries = list_view ? scan::list_entries() : scan::full_entries();
  if (!m.project_uid.empty() && m.project_uid != row.project_uid) {
    scan::BeatRow copy = row;
    copy.project_uid = m.project_uid;
    scan::append_beat_row_json(out, copy, entries, true, listed, leave_rebuilt);
  } else {
    scan::append_beat_row_json(out, row, entries, true, listed, leave_rebuilt);
  }
  out.pop_back();  // reopen the object

  // The record's fields that rows carry, in stored order, with the derived ones among them.
  library::append_row_fields(out, m, library::beat_fields("tags", "hidden"), list_view);
  put(out, "effective_reviewed", reviewed);
  library::append_row_fields(out, m, library::beat_fields("rating", "bpm"), list_view);
  if (!row.audio_only && !row.flp_path.empty())
    if (auto tempo = project_tempos()->find(row.flp_path, row.modified)) put_double(out, "project_bpm", *tempo);
  library::append_row_fields(out, m, library::beat_fields("key", "path_aliases"), list_view);
  put(out, "render_state", row.export_state.empty() ? std::string("missing") : row.export_state);
  put(out, "has_preview",
      row.has_export || !m.linked_audio.empty() || !row.other_audio.empty() || row.other_audio_omitted > 0);
  put(out, "ready_to_send", row.export_state == "up_to_date" && (reviewed || m.rating >= 4));
  library::append_row_fields(out, m, library::beat_fields("bounce", "bounce"), list_view);
  // The page reads the render's status, label and error; the rest is for the full rows.
  if (!list_view) put(out, "bounce_format", fmt);
  put(out, "bounce_status", status);
  put(out, "bounce_status_label", rendrel::bounce_status_label(status));
  if (!list_view) {
    put(out, "bounce_output_path", entry.path);
    put(out, "bounce_last_success_at", entry.last_success_at);
  }
  put(out, "bounce_last_error", entry.last_error);
  put(out, "next_action", action);
  put(out, "smart_priority", static_cast<int64_t>(pr.score));
  put(out, "smart_priority_label", pr.label);
  put(out, "smart_reasons", pr.reasons);
  out += '}';
}

std::string enriched_row_json(const scan::BeatRow& row, const library::Document& doc, const std::string& fmt,
                              const rendrel::QueueSnapshot* snapshot) {
  std::string out;
  append_enriched_row_json(out, row, doc, fmt.empty() ? library::default_bounce_format() : fmt, snapshot);
  return out;
}

util::Json enrich(const scan::BeatRow& row, const library::Document& doc, const std::string& fmt,
                  const rendrel::QueueSnapshot* snapshot) {
  return util::parse_or_discard(enriched_row_json(row, doc, fmt, snapshot));
}

// ---- edits ----

namespace {

std::string text_form(const util::Json& v) { return util::text_form(v); }

// Linked audio keeps only the files the audio sandbox allows; the others are dropped silently.
void keep_allowed_audio(std::vector<std::string>& paths) {
  std::erase_if(paths, [](const std::string& p) { return !is_allowed_audio_path(p); });
}

scan::BeatRowsPtr cached_beats_without_scan() {
  scan::BeatsCacheSnapshot snap = scan::beats_cache_snapshot();
  if (snap.rows && !snap.rows->empty()) return snap.rows;
  auto file = scan::read_project_index_cache();
  if (file && file->beats && !file->beats->empty()) return file->beats;
  return nullptr;
}

}  // namespace

void apply_beat_updates(library::Document& doc, const std::string& bid, const util::Json& f) {
  library::BeatMeta& m = library::get_or_create_beat_meta(doc, bid);
  library::apply_field_edits(m, f);
  if (f.is_object() && f.contains("linked_audio")) keep_allowed_audio(m.linked_audio);
}

bool beat_id_is_known(const std::string& raw) {
  std::string bid = util::trim(raw);
  if (bid.empty()) return false;
  try {
    if (library::load_data_readonly()->beats.contains(bid)) return true;
  } catch (const std::exception&) {
    return true;
  }
  scan::BeatRowsPtr rows = cached_beats_without_scan();
  if (!rows) return true;
  return row_positions(rows)->count(bid) > 0;
}

std::optional<std::vector<std::string>> request_id_list(const util::Json& value) {
  if (value.is_null()) return std::vector<std::string>{};
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (auto& e : value) {
    std::string t = text_form(e);
    if (!util::trim(t).empty()) out.push_back(t);
  }
  return out;
}

namespace {

int64_t count_param(const web::Request& req, const char* name, int64_t def) {
  std::string v = util::trim(req.query_param(name, ""));
  if (v.empty()) return def;
  try {
    return std::max<int64_t>(0, std::stoll(v));
  } catch (const std::exception&) {
    return def;
  }
}

bool forced(const web::Request& req) {
  const std::string v = util::to_lower(req.query_param("force", ""));
  return v == "1" || v == "yes" || v == "true";
}

bool fast_allowed(const web::Request& req) {
  const std::string v = util::to_lower(req.query_param("fast", "1"));
  return !(v == "0" || v == "no" || v == "full" || v == "false");
}

// The rows of a request: the list of the generation the page is reading (the later pages of one
// load, even when a newer list came out meanwhile), else the scan's answer.
PublishedList beats_for(const web::Request& req) {
  if (req.has_query("gen")) {
    int64_t g = count_param(req, "gen", -1);
    if (scan::BeatRowsPtr rows = list_of_generation(g)) return {rows, g};
  }
  const bool force = forced(req);
  const bool fast = fast_allowed(req);
  scan::BeatRowsPtr rows;
  try {
    rows = scan::scan_beats(force, fast);
  } catch (const std::exception& e) {
    util::log_runtime(std::string("/api/beats scan failed: ") + e.what());
    rows = scan::beats_cache_snapshot().rows;
  }
  PublishedList list = published_list();
  // A list other than the published one (a newer one came out meanwhile) has no generation.
  if (list.rows != rows) list = {rows, 0};
  return list;
}

// How /api/beats writes its rows: the list view or the full rows (view=list), and as a table (each
// key once, form=table), which the page reads in half the bytes; the objects themselves when a row
// cannot be written that way. The list's tables leave out what the page rebuilds (RowView::ListTable).
// Tables are written in ASCII (util::json_ascii), which a browser decodes several times faster;
// pack=gzip answers the same JSON as a gzip file (application/gzip, no Content-Encoding) that the
// page unpacks itself: a browser takes in a large answer's bytes far slower than it inflates them.
struct RowsForm {
  RowView view = RowView::Full;
  bool table = false;
  bool gzip = false;
};

RowsForm rows_form(const web::Request& req) {
  const bool list = req.query_param("view", "") == "list";
  const bool table = req.query_param("form", "") == "table";
  const bool gzip = req.query_param("pack", "") == "gzip";
  return {list ? (table ? RowView::ListTable : RowView::List) : RowView::Full, table, gzip};
}

// The enriched rows [first, last) of rows, with the list's size and generation in the headers.
web::Response rows_answer(const scan::BeatRows& rows, size_t first, size_t last, size_t total, int64_t generation,
                          RowsForm form, std::shared_ptr<const library::Document> doc = nullptr) {
  if (!doc) doc = library::load_data_readonly();
  std::string fmt = library::default_bounce_format();
  rendrel::QueueSnapshot snap = rendrel::rendrel_queue_snapshot();
  web::Response res;
  res.content_type = "application/json";
  res.headers.emplace_back("X-Wrenly-Total", std::to_string(total));
  res.headers.emplace_back("X-Wrenly-Generation", std::to_string(generation));
  std::string& out = res.body;
  out.reserve((last - first) * 2048 + 2);
  out += '[';
  for (size_t i = first; i < last; ++i) {
    if (i > first) out += ',';
    append_enriched_row_json(out, *rows[i], *doc, fmt, &snap, form.view);
  }
  out += ']';
  if (form.table)
    if (std::optional<std::string> table = util::json_objects_as_table(out)) out = util::json_ascii(*table);
  if (form.gzip) {
    out = util::gzip(out);
    res.content_type = "application/gzip";
  }
  return res;
}

// The page's first request while the saved list is still being read at start-up: the file's first
// rows at once, with the size of the list and generation 0, since the list is not published yet (the
// page asks again with gen=0, which waits for it). Their records are read on their own when the
// library is still being read too.
std::optional<web::Response> head_answer(const web::Request& req, RowsForm form) {
  if (req.has_query("gen") || !req.has_query("limit") || count_param(req, "offset", 0) != 0) return std::nullopt;
  if (forced(req) || !fast_allowed(req)) return std::nullopt;
  const int64_t limit = count_param(req, "limit", 0);
  if (limit <= 0) return std::nullopt;
  std::optional<scan::ProjectIndexHead> head = scan::saved_list_head(static_cast<size_t>(limit));
  if (!head) return std::nullopt;
  std::vector<std::string> ids;
  ids.reserve(head->rows->size());
  for (const auto& r : *head->rows) ids.push_back(r->id);
  return rows_answer(*head->rows, 0, head->rows->size(), head->total, 0, form, library::load_records_readonly(ids));
}

// GET /api/beats: the enriched rows in the scan's order, every row or the page offset/limit of
// them; view=list writes the list view, form=table the rows as a table. X-Wrenly-Total names the
// number of rows, X-Wrenly-Generation the list's generation.
web::Response beats_route(const web::Request& req) {
  const RowsForm form = rows_form(req);
  if (std::optional<web::Response> head = head_answer(req, form)) return std::move(*head);
  PublishedList list = beats_for(req);
  const size_t total = list.rows ? list.rows->size() : 0;
  const size_t first = static_cast<size_t>(std::min<int64_t>(count_param(req, "offset", 0), total));
  const size_t last = first + static_cast<size_t>(std::min<int64_t>(count_param(req, "limit", total), total - first));
  if (!list.rows) return rows_answer({}, 0, 0, 0, list.generation, form);
  return rows_answer(*list.rows, first, last, total, list.generation, form);
}

// The enriched rows of the edited ids, from the list in memory (none while no list is there, or when
// the edit invalidated it: the next published list carries them).
// An edit's answer: head's members, then "rows", the enriched rows of the edited ids.
web::Response edit_answer(const util::OrderedJson& head, const std::vector<std::string>& ids) {
  scan::BeatRowsPtr rows = scan::beats_cache_snapshot().rows;
  web::Response res;
  res.content_type = "application/json";
  res.body = util::dump(head);
  res.body.pop_back();
  res.body += ",\"rows\":" + enriched_rows_json(rows, ids, *library::load_data_readonly()) + "}";
  return res;
}

}  // namespace

void register_beat_routes(web::Router& r) {
  r.get("/api/beats", beats_route);

  // Every audio file of one beat, nothing left out, in list order: the detail panel's full list.
  r.get("/api/beat_audio", [](const web::Request& req) {
    const std::string id = util::trim(req.query_param("id"));
    scan::BeatRowsPtr rows = scan::scan_beats(false, true);
    const scan::BeatRow* row = nullptr;
    if (rows && !id.empty())
      for (const auto& r : *rows)
        if (r->id == id) {
          row = r.get();
          break;
        }
    if (!row) return web::error_response(404, "beat not found");
    web::Response res;
    std::string& out = res.body;
    out += "{\"ok\":true,\"id\":";
    append_json_string(out, row->id);
    out += ",\"audio\":[";
    bool first = true;
    for (const scan::ExportEntry& e : scan::project_scanner().beat_audio(*row)) {
      if (!first) out += ',';
      first = false;
      scan::append_export_entry_json(out, e);
    }
    out += "]}";
    return res;
  });

  r.post("/api/update", [](const web::Request& req) {
    const util::Json& body = req.json();
    std::string bid = body.contains("id") ? util::trim(text_form(body["id"])) : "";
    if (bid.empty()) return web::json_response(util::Json{{"error", "missing id"}}, 400);
    if (!beat_id_is_known(bid)) return web::error_response(404, "project not found");
    {
      std::lock_guard<std::mutex> lock(library::update_lock());
      library::Document doc = library::load_data();
      apply_beat_updates(doc, bid, body);
      library::save_data(doc);
    }
    if (body.contains("linked_audio")) scan::invalidate_beats_cache();
    return edit_answer({{"ok", true}}, {bid});
  });

  r.post("/api/update_batch", [](const web::Request& req) {
    const util::Json& body = req.json();
    util::Json updates = body.contains("updates") ? body["updates"] : util::Json::array();
    if (updates.is_null()) updates = util::Json::array();
    if (!updates.is_array()) return web::json_response(util::Json{{"error", "invalid updates"}}, 400);
    int64_t applied = 0;
    std::vector<std::string> edited;
    util::Json skipped = util::Json::array();
    bool links = false;
    {
      std::lock_guard<std::mutex> lock(library::update_lock());
      library::Document doc = library::load_data();
      for (const util::Json& u : updates) {
        if (!u.is_object()) continue;
        links = links || u.contains("linked_audio");
        std::string bid = u.contains("id") ? util::trim(text_form(u["id"])) : "";
        if (bid.empty()) continue;
        if (!beat_id_is_known(bid)) {
          skipped.push_back(bid);
          continue;
        }
        apply_beat_updates(doc, bid, u);
        edited.push_back(bid);
        ++applied;
      }
      if (applied) library::save_data(doc);
    }
    if (links) scan::invalidate_beats_cache();
    return edit_answer({{"ok", true}, {"applied", applied}, {"skipped_unknown", skipped}}, edited);
  });
}

}  // namespace wrenly::api
