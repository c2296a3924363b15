/*
 * Builds the project side of Crumbs queries: for each visible FL Studio project of the known beat
 * list, a metadata object keyed by the normalised project path, plus a map from beat id to that
 * key. crumbs_project_context memoises one context with indexed tempos and one without, rebuilding
 * when the row list, library document or tempo table changes. The filter, query and count
 * functions check query parameters or beat ids against that context.
 */
#include "crumbs/context.h"

#include "crumbs/service.h"
#include "crumbs_core/index.h"
#include "library/library.h"
#include "scan/identity.h"
#include "scan/project_scan.h"
#include "util/text.h"

#include <mutex>
#include <unordered_set>

namespace wrenly::crumbs {
namespace {

using util::Json;

// The normalised project path of each row of one published beat list. Published lists never
// change, so the keys are worked out (with their disk look-ups) once per list.
std::vector<std::string> row_keys(const scan::BeatRowsPtr& rows) {
  static std::mutex mu;
  static auto* memo_rows = new scan::BeatRowsPtr;
  static auto* memo_keys = new std::vector<std::string>;
  {
    std::lock_guard<std::mutex> lock(mu);
    // The memo compares the list pointer, not its contents; rows must not be null. Keys are built
    // outside the lock, so two threads may both build them, and the last one stored wins.
    if (*memo_rows == rows) return *memo_keys;
  }
  std::vector<std::string> keys;
  keys.reserve(rows->size());
  for (const scan::BeatRowPtr& r : *rows)
    keys.push_back(util::ends_with_icase(r->flp_path, ".flp") ? scan::norm_project_path(r->flp_path) : "");
  std::lock_guard<std::mutex> lock(mu);
  *memo_rows = rows;
  *memo_keys = keys;
  return keys;
}

std::unordered_map<std::string, double> indexed_tempos(Connection* c) {
  std::unordered_map<std::string, double> out;
  if (!c) return out;
  try {
    // Any failure drops every tempo read so far, so the context falls back to user tempos rather
    // than using a partial table.
    auto st = c->db.prepare("SELECT project_key, tempo FROM project WHERE tempo IS NOT NULL");
    while (st.step()) out.emplace(std::string(st.column_text(0)), st.column_double(1));
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

Json metadata_row(const scan::BeatRow& row, const std::string& beat_id, const library::BeatMeta* user,
                  const std::unordered_map<std::string, double>& tempos, const std::string& key) {
  Json m;
  m["id"] = beat_id;
  m["beat_id"] = beat_id;
  m["name"] = user && !user->display_name.empty() ? user->display_name : row.name;
  m["year"] = row.year;
  // A non-blank user bpm wins and stays the stored string; otherwise the indexed tempo is a
  // number, so bpm can be a string, a number or null, all of which number_of handles.
  if (user && !util::trim(user->bpm).empty()) {
    m["bpm"] = user->bpm;
  } else if (auto t = tempos.find(key); t != tempos.end()) {
    m["bpm"] = t->second;
  } else {
    m["bpm"] = nullptr;
  }
  m["key"] = user ? user->key : "";
  m["rating"] = user ? user->rating : 0;
  m["never_exported"] = !row.has_export;
  m["hidden"] = false;
  return m;
}

std::vector<std::string> all_values(const QueryParams& q, const std::string& name) {
  std::vector<std::string> out;
  auto [lo, hi] = q.equal_range(name);
  for (auto it = lo; it != hi; ++it) out.push_back(it->second);
  return out;
}

std::string value_of(const QueryParams& q, const std::string& name) {
  auto it = q.find(name);
  return it == q.end() ? "" : it->second;
}

std::optional<double> number_of(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return crumbs_float(v.get<std::string>());
  return std::nullopt;
}

// The project filters of the query string, read once.
struct ProjectFilters {
  std::optional<double> bpm_min, bpm_max, rating_min;
  std::string key, year, beat_id;
  bool never_exported = false;
  std::vector<std::string> project_keys;
  bool active = false;

  explicit ProjectFilters(const QueryParams& q) {
    // Any non-blank filter makes the set active, even a value that then fails to parse;
    // dead_project is a second name for never_exported.
    for (const char* name : {"bpm_min", "bpm_max", "key", "year", "rating_min", "never_exported", "beat_id", "dead_project"})
      if (!util::trim(value_of(q, name)).empty()) active = true;
    project_keys = all_values(q, "project_key");
    if (!project_keys.empty()) active = true;
    bpm_min = crumbs_float(value_of(q, "bpm_min"));
    bpm_max = crumbs_float(value_of(q, "bpm_max"));
    rating_min = crumbs_float(value_of(q, "rating_min"));
    key = util::trim(value_of(q, "key"));
    year = util::trim(value_of(q, "year"));
    beat_id = util::trim(value_of(q, "beat_id"));
    never_exported = crumbs_flag(value_of(q, "never_exported")) || crumbs_flag(value_of(q, "dead_project"));
  }

  bool keeps(const Json& m) const {
    if (bpm_min || bpm_max) {
      const auto bpm = number_of(m["bpm"]);
      // With a bpm bound set, a project with no readable bpm is dropped.
      if (!bpm || (bpm_min && *bpm < *bpm_min) || (bpm_max && *bpm > *bpm_max)) return false;
    }
    if (rating_min && m["rating"].get<double>() < *rating_min) return false;
    if (!year.empty() && std::to_string(m["year"].get<int64_t>()) != year) return false;
    // Key comparison ignores case; year is compared as the row's year in decimal text against the
    // trimmed parameter.
    if (!key.empty() && util::to_lower(m["key"].get<std::string>()) != util::to_lower(key)) return false;
    if (!beat_id.empty() && m["beat_id"].get<std::string>() != beat_id) return false;
    if (never_exported && !m["never_exported"].get<bool>()) return false;
    return true;
  }
};

std::string key_of_project_value(const ProjectContext& ctx, const std::string& value) {
  // A value is tried as a visible beat id first; anything else is treated as a project path and
  // normalised.
  if (auto it = ctx.key_by_beat_id.find(value); it != ctx.key_by_beat_id.end()) return it->second;
  return scan::norm_project_path(value);
}

}  // namespace

scan::BeatRowsPtr known_beat_rows() {
  // The in-memory scan list is preferred, then the list saved in the project index file; with
  // neither, nullptr.
  scan::BeatRowsPtr rows = scan::beats_cache_snapshot().rows;
  if (rows) return rows;
  if (auto file = scan::read_project_index_cache()) return file->beats;
  return nullptr;
}

namespace {

// What a context was made from; the same inputs give the same context.
struct ContextMemo {
  scan::BeatRowsPtr rows;
  std::shared_ptr<const library::Document> doc;
  std::unordered_map<std::string, double> tempos;
  ProjectContextPtr context;
};

ProjectContextPtr make_context(const scan::BeatRowsPtr& rows, const library::Document* doc,
                               const std::unordered_map<std::string, double>& tempos) {
  auto ctx = std::make_shared<ProjectContext>();
  if (!rows) return ctx;
  const std::vector<std::string> keys = row_keys(rows);
  for (size_t i = 0; i < rows->size(); ++i) {
    const scan::BeatRow& row = *(*rows)[i];
    if (keys[i].empty()) continue;
    // A row without an id is known by its project path.
    const std::string beat_id = row.id.empty() ? row.flp_path : row.id;
    const library::BeatMeta* user = doc ? doc->beats.find(beat_id) : nullptr;
    if (user && user->hidden) continue;
    // Each key enters visible once, in first-seen order; for rows sharing a key the later row's
    // metadata replaces the earlier one, while each beat id keeps its own mapping.
    if (!ctx->metadata.contains(keys[i])) ctx->visible.push_back(keys[i]);
    ctx->metadata[keys[i]] = metadata_row(row, beat_id, user, tempos, keys[i]);
    ctx->key_by_beat_id[beat_id] = keys[i];
  }
  return ctx;
}

}  // namespace

ProjectContextPtr crumbs_project_context(Connection* c) {
  static std::mutex mu;
  static auto* memo = new ContextMemo[2];  // with and without the indexed tempos
  const scan::BeatRowsPtr rows = known_beat_rows();
  const auto doc = rows ? library::load_data_readonly() : nullptr;
  // Tempos are queried on every call because they are part of what decides whether the memo still
  // holds.
  auto tempos = indexed_tempos(c);
  ContextMemo& slot = memo[c ? 1 : 0];
  {
    std::lock_guard<std::mutex> lock(mu);
    // The lock is released while the context is built, so the slot ends up holding whichever build
    // stored last.
    if (slot.context && slot.rows == rows && slot.doc == doc && slot.tempos == tempos) return slot.context;
  }
  ProjectContextPtr ctx = make_context(rows, doc.get(), tempos);
  std::lock_guard<std::mutex> lock(mu);
  slot = ContextMemo{rows, doc, std::move(tempos), ctx};
  return ctx;
}

ProjectFilter crumbs_filtered_project_keys(Connection& c, const QueryParams& q) {
  ProjectFilter out;
  out.context = crumbs_project_context(&c);
  const ProjectContext& ctx = *out.context;
  const ProjectFilters f(q);
  // With no visible project and no filter, the result goes back without its keys being filled.
  if (ctx.visible.empty() && !f.active) return out;
  std::optional<std::unordered_set<std::string>> named;
  if (!f.project_keys.empty()) {
    named.emplace();
    for (const std::string& v : f.project_keys) {
      const std::string value = util::trim(v);
      // Blank project_key values are skipped; if all are blank the set stays empty and nothing is
      // kept.
      if (!value.empty()) named->insert(key_of_project_value(ctx, value));
    }
  }
  std::vector<std::string> kept;
  for (const std::string& key : ctx.visible) {
    if (named && !named->count(key)) continue;
    if (f.keeps(ctx.metadata.at(key))) kept.push_back(key);
  }
  out.keys = std::move(kept);
  return out;
}

CrumbQuery crumbs_query_kwargs(Connection& c, const QueryParams& q) {
  CrumbQuery query;
  CrumbFilter& f = query.filter;
  f.kind = util::trim(value_of(q, "kind"));
  f.category = util::trim(value_of(q, "category"));
  for (const std::string& label : all_values(q, "source_root"))
    if (!label.empty()) f.source_roots.push_back(label);
  f.bars_min = crumbs_float(value_of(q, "bars_min"));
  f.bars_max = crumbs_float(value_of(q, "bars_max"));
  f.notes_min = crumbs_float(value_of(q, "notes_min"));
  f.notes_max = crumbs_float(value_of(q, "notes_max"));
  f.search = value_of(q, "search");
  f.hidden = crumbs_flag(value_of(q, "hidden"));
  // Paging and sort values are passed on as raw text, and only when present, leaving the query's
  // defaults otherwise.
  if (auto it = q.find("page"); it != q.end()) query.page = it->second;
  if (auto it = q.find("page_size"); it != q.end()) query.page_size = it->second;
  if (auto it = q.find("sort"); it != q.end()) query.sort = it->second;
  if (auto it = q.find("sort_dir"); it != q.end()) query.sort_dir = it->second;
  ProjectFilter pf = crumbs_filtered_project_keys(c, q);
  f.project_keys = std::move(pf.keys);
  // The callback holds the context's shared pointer, so it stays valid after the memo replaces it;
  // the project key is tried first, then the path.
  query.project_meta = [ctx = pf.context](const std::string& key, const std::string& path) -> std::optional<Json> {
    if (auto it = ctx->metadata.find(key); it != ctx->metadata.end()) return *it;
    if (auto it = ctx->metadata.find(path); it != ctx->metadata.end()) return *it;
    return std::nullopt;
  };
  return query;
}

Json crumbs_project_counts(Connection& c, const std::vector<std::string>& beat_ids) {
  // Counts need only the id-to-key mapping, so the context without indexed tempos is used.
  const ProjectContextPtr context = crumbs_project_context(nullptr);
  const ProjectContext& ctx = *context;
  std::vector<std::pair<std::string, std::string>> asked;  // (beat id, project key)
  // At most PROJECT_COUNT_LIMIT ids are looked at, and blank ones count toward that limit.
  for (size_t i = 0; i < beat_ids.size() && i < PROJECT_COUNT_LIMIT; ++i) {
    const std::string& id = beat_ids[i];
    if (id.empty()) continue;
    asked.emplace_back(id, key_of_project_value(ctx, id));
  }
  std::vector<std::string> keys;
  for (const auto& a : asked) keys.push_back(a.second);
  const auto states = project_states(c, keys);
  Json counts = Json::object(), out_states = Json::object();
  for (const auto& [id, key] : asked) {
    auto it = states.find(key);
    if (it == states.end()) {
      out_states[id] = "missing";
      continue;
    }
    counts[id] = it->second.count;
    // An id whose key has no state is "missing" and gets no count; otherwise it is unreadable when
    // parsing failed, ready when its count is above zero, and empty at zero.
    out_states[id] = !it->second.parsed_ok ? "unreadable" : it->second.count > 0 ? "ready" : "empty";
  }
  return Json{{"ok", true}, {"counts", counts}, {"states", out_states}};
}

}  // namespace wrenly::crumbs
