/*
 * Answers the crumb list and lookup requests from the index: paged filtered lists, source-root
 * tallies, per-project counts and lookups by identity. Every item is read with the one column list
 * built by item_columns and turned into JSON by crumb_item. crumb_item merges caller-supplied
 * project metadata over values taken from the path and the index. query_crumbs first gets the
 * counts and the page's ids, then fetches each row by id with a single reused statement.
 */
#include "crumbs_core/query.h"

#include <cmath>
#include <set>

#include "crumbs_core/filter.h"
#include "crumbs_core/index.h"
#include "crumbs_core/model.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace wrenly::crumbs {
namespace {

using nlohmann::json;

// The usage count of a crumb from the stored counts per fingerprint.
const char* const USAGE_SQL =
    "CASE WHEN c.fingerprint IS NULL OR c.fingerprint = '' THEN 1 "
    "ELSE COALESCE((SELECT u.n FROM crumb_usage u WHERE u.fingerprint = c.fingerprint), 1) END";

// Inner join: crumbs whose project row is missing never appear in lists or lookups.
const char* const FROM = " FROM crumb c JOIN project p ON p.project_key = c.project_key";

// Columns read for a crumb item, before the record's own columns.
const char* const ITEM_HEAD = "c.id, c.user_category, p.project_key, p.path, p.tempo, ";
// crumb_item reads the five head columns at 0 to 4 and the usage at 5, so the record's columns
// start at 6. Changing ITEM_HEAD means changing this count.
constexpr int ITEM_HEAD_COUNT = 5;

// Columns come as head, then usage, then the record's fields in visit_fields order; read_record
// relies on visiting in that same order.
std::string item_columns() {
  std::string cols = ITEM_HEAD;
  cols += std::string(USAGE_SQL) + " AS usage";
  CrumbRecord probe;
  visit_fields(probe, [&](const char* name, auto&) { cols += std::string(", c.") + name; });
  return cols;
}

CrumbRecord read_record(sql::Statement& st, int first) {
  CrumbRecord r;
  int i = first;
  visit_fields(r, [&](const char*, auto& field) {
    using T = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<T, std::string>) field = std::string(st.column_text(i));
    else if constexpr (std::is_same_v<T, int64_t>) field = st.column_int(i);
    else field = st.template column_opt<typename T::value_type>(i);
    ++i;
  });
  return r;
}

bool present_text(const json& meta, const char* key) {
  return meta.contains(key) && meta[key].is_string() && !meta[key].get<std::string>().empty();
}
bool present_value(const json& meta, const char* key) {
  // A value counts as present unless it is missing, null or empty text, so 0 and false count.
  return meta.contains(key) && !meta[key].is_null() && !(meta[key].is_string() && meta[key].get<std::string>().empty());
}

template <class Opt>
json opt_json(const Opt& v) {
  return v ? json(*v) : json(nullptr);
}

// Counts non-blank comma-separated names: "Kick, ,Snare" gives 2, and no channel gives 0.
int64_t channel_count(const std::optional<std::string>& channel) {
  if (!channel) return 0;
  int64_t n = 0;
  for (const std::string& part : util::split(*channel, ',')) {
    if (!util::trim(part).empty()) ++n;
  }
  return n;
}

// One entry of a list answer from a row read with item_columns().
json crumb_item(sql::Statement& st, const ProjectMeta& project_meta) {
  const int64_t id = st.column_int(0);
  const auto user_category = st.column_opt<std::string>(1);
  const std::string key(st.column_text(2));
  const std::string path(st.column_text(3));
  const auto tempo = st.column_opt<double>(4);
  const int64_t usage = st.column_int(5);
  const CrumbRecord r = read_record(st, ITEM_HEAD_COUNT + 1);
  json meta = json::object();
  if (project_meta) {
    // Metadata that is not an object is ignored, and the defaults below apply.
    if (auto m = project_meta(key, path); m && m->is_object()) meta = *m;
  }
  json item;
  item["id"] = id;
  item["project_key"] = key;
  item["project_path"] = path;
  // Name and beat id need a non-empty value, else they fall back to the file stem or the path.
  // Year, bpm and rating take any value present in the metadata, even null, before falling back to
  // the path's year, the indexed tempo or 0.
  item["project_name"] = present_text(meta, "project_name") ? meta["project_name"]
                         : present_text(meta, "name")       ? meta["name"]
                                                            : json(util::stem(path));
  item["beat_id"] = present_value(meta, "beat_id") ? meta["beat_id"] : present_value(meta, "id") ? meta["id"] : json(path);
  item["project_year"] = meta.contains("project_year") ? meta["project_year"]
                         : meta.contains("year")       ? meta["year"]
                                                       : opt_json(year_from_path(path));
  item["project_bpm"] = meta.contains("project_bpm") ? meta["project_bpm"]
                        : meta.contains("bpm")       ? meta["bpm"]
                                                     : opt_json(tempo);
  item["project_rating"] = meta.contains("project_rating") ? meta["project_rating"]
                           : meta.contains("rating")       ? meta["rating"]
                                                           : json(0);
  item["never_exported"] = meta.contains("never_exported") && util::truthy(meta["never_exported"]);
  item["kind"] = r.kind;
  item["scope"] = opt_json(r.scope);
  item["pattern_iid"] = opt_json(r.pattern_iid);
  item["rack_channel"] = opt_json(r.rack_channel);
  item["name"] = r.name;
  item["channel"] = opt_json(r.channel);
  item["channel_count"] = channel_count(r.channel);
  item["preview_path"] = opt_json(r.preview_path);
  item["note_count"] = opt_json(r.note_count);
  item["bars"] = opt_json(r.bars);
  item["pitch_min"] = opt_json(r.pitch_min);
  item["pitch_max"] = opt_json(r.pitch_max);
  item["polyphony"] = opt_json(r.polyphony);
  item["key_guess"] = opt_json(r.key_guess);
  item["source_path"] = opt_json(r.source_path);
  item["resolved_path"] = opt_json(r.resolved_path);
  item["source_root"] = r.source_root;
  item["fingerprint"] = opt_json(r.fingerprint);
  item["exists_on_disk"] = r.exists_on_disk != 0;
  item["hidden"] = r.hidden != 0;
  // A user category overrides the automatic one, and category_src then reads "user"; auto_category
  // always keeps the automatic value.
  item["category"] = user_category ? *user_category : r.category;
  item["category_src"] = user_category ? std::string("user") : r.category_src;
  item["auto_category"] = r.category;
  item["usage_count"] = usage;
  return item;
}

}  // namespace

ProjectMeta meta_from_map(json by_key_or_path) {
  // The map is moved into the closure and looked up by project key first, then by path. A
  // non-object map answers none for everything.
  return [m = std::move(by_key_or_path)](const std::string& key, const std::string& path) -> std::optional<json> {
    if (!m.is_object()) return std::nullopt;
    if (auto it = m.find(key); it != m.end()) return *it;
    if (auto it = m.find(path); it != m.end()) return *it;
    return std::nullopt;
  };
}

std::optional<int> year_from_path(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  std::vector<std::string> parts = util::split(p, '/');
  // Dropping the last segment means a file named like a year is never taken.
  if (!parts.empty()) parts.pop_back();  // the file name
  for (const std::string& part : parts) {
    // The first directory of the form 20dd wins, so "D:\Beats\2019\Mix\x.flp" gives 2019. Only
    // years 2000 to 2099 match.
    if (part.size() == 4 && part[0] == '2' && part[1] == '0' && std::isdigit(static_cast<unsigned char>(part[2])) &&
        std::isdigit(static_cast<unsigned char>(part[3])))
      return std::stoi(part);
  }
  return std::nullopt;
}

json query_crumbs(Connection& c, const CrumbQuery& q) {
  const int64_t page = positive_int(q.page, 1);
  // Page defaults to 1 and page size to 200, capped at 500; values below 1 become 1.
  const int64_t page_size = positive_int(q.page_size, 200, 500);
  const Where w = crumb_where(q.filter, true);
  const Search search = search_of(c, q.filter);
  const json counts = filter_counts(c, q.filter, search, w);
  const int64_t total = counts["total"];
  PageRequest request;
  request.key = &sort_key(q.sort);
  request.ascending = util::to_lower_ascii(util::trim(q.sort_dir)) == "asc";
  // Page 3 of size 200 starts at offset 400, and with total 450, has_more is 600 < 450, false.
  request.offset = (page - 1) * page_size;
  request.limit = page_size;
  request.total = total;
  // The page's ids first (the order reads only its own columns), then the items of those rows.
  auto row = c.db.prepare("SELECT " + item_columns() + FROM + " WHERE c.id = ?");
  json items = json::array();
  for (int64_t id : page_ids(c, q.filter, search, request)) {
    row.bind(1, id);
    // An id whose row is gone by now is skipped, so a page may hold fewer items than its ids.
    if (row.step()) items.push_back(crumb_item(row, q.project_meta));
    // reset lets the same statement be bound again for the next id.
    row.reset();
  }
  return {{"ok", true},       {"items", std::move(items)}, {"page", page},    {"page_size", page_size},
          {"total", total},   {"has_more", page * page_size < total},           {"counts", counts}};
}

json query_sources(Connection& c, const CrumbFilter& filter) {
  const Where w = crumb_where(filter, false);
  auto st = c.db.prepare(std::string("SELECT COALESCE(c.source_root, 'Unknown') AS label, COUNT(*) AS n") + FROM +
                         " WHERE " + w.sql + " GROUP BY label ORDER BY n DESC, label COLLATE NOCASE ASC");
  int i = 0;
  w.bind(st, i);
  json sources = json::array();
  int64_t total = 0;
  while (st.step()) {
    const int64_t n = st.column_int(1);
    sources.push_back({{"source_root", std::string(st.column_text(0))}, {"count", n}});
    // The total is the sum of the group counts, so it equals the number of matching crumbs.
    total += n;
  }
  return {{"ok", true}, {"sources", std::move(sources)}, {"total", total}};
}

std::map<std::string, ProjectState> project_states(Connection& c, const std::vector<std::string>& project_keys) {
  std::map<std::string, ProjectState> out;
  const json keys = distinct_array(project_keys, true, PROJECT_COUNT_LIMIT);
  // No keys means no query and an empty map.
  if (keys.empty()) return out;
  auto st = c.db.prepare(
      "SELECT p.project_key, p.parsed_ok, COUNT(c.id) FROM project p "
      "LEFT JOIN crumb c ON c.project_key = p.project_key AND c.hidden = 0 "
      "WHERE p.project_key IN (SELECT value FROM json_each(?)) GROUP BY p.project_key");
  // The keys go as one JSON array bound to a single parameter and expanded by json_each.
  st.bind(1, std::string_view(keys.dump()));
  while (st.step()) out[std::string(st.column_text(0))] = ProjectState{st.column_int(2), st.column_int(1) == 1};
  return out;
}

std::map<std::string, int64_t> count_by_project(Connection& c, const std::vector<std::string>& project_keys) {
  std::map<std::string, int64_t> out;
  for (const auto& [key, state] : project_states(c, project_keys)) out[key] = state.count;
  return out;
}

std::map<CrumbIdentity, json> lookup_crumbs(Connection& c, const std::vector<json>& identities,
                                            const ProjectMeta& project_meta) {
  std::map<CrumbIdentity, json> out;
  auto st = c.db.prepare("SELECT " + item_columns() + FROM + " WHERE c.id = ?");
  for (const json& value : identities) {
    const auto id = normalize_crumb_identity(value);
    // Invalid identities are skipped. Identities that normalise alike, such as kinds differing
    // only in case, keep the first answer.
    if (!id || out.count(*id)) continue;
    const std::vector<int64_t> rows = identity_rows(c, *id);
    json item = nullptr;
    if (!rows.empty()) {
      // Several rows may share an identity, and the lowest id is shown. A valid identity without
      // rows maps to null.
      st.bind(1, rows.front());
      if (st.step()) item = crumb_item(st, project_meta);
      st.reset();
    }
    out[*id] = std::move(item);
  }
  return out;
}

}  // namespace wrenly::crumbs
