#include "crumbs_core/filter.h"

#include <cmath>
#include <set>

#include "util/text.h"

namespace wrenly::crumbs {
namespace {

using nlohmann::json;

const char* const FROM = " FROM crumb c JOIN project p ON p.project_key = c.project_key";

int64_t ordered_scan_min_rows = ORDERED_SCAN_MIN_ROWS;

const SortKey SORT_KEYS[] = {
    {"newest", "p.mtime"},      {"name", "c.name COLLATE NOCASE"},
    {"bars", "c.bars"},         {"notes", "c.note_count"},
    {"category", "COALESCE(c.user_category, c.category)"},
    {"source", "c.source_root"}, {"usage", "COALESCE(u.n, 1)"},
};

void add_bound(Where& w, const char* column, const char* op, const std::optional<double>& bound) {
  if (bound && std::isfinite(*bound)) w.add(std::string(column) + " " + op + " ?", *bound);
}

bool has_bound(const std::optional<double>& bound) { return bound && std::isfinite(*bound); }

// Whether the filter names only what the tallies count by: hidden, kind, category, projects
// and the searched texts.
bool tally_filter(const CrumbFilter& f) {
  return distinct_array(f.source_roots, true).empty() && !has_bound(f.bars_min) && !has_bound(f.bars_max) &&
         !has_bound(f.notes_min) && !has_bound(f.notes_max);
}

// The LIKE pattern of a search, empty for none.
std::string search_pattern(const CrumbFilter& f) {
  const std::string search = util::trim(f.search);
  return search.empty() ? "" : "%" + search + "%";
}

// A crumb_text row `x` whose texts match the search (as the filter matches a crumb's columns).
const char* const TEXT_MATCH = "(x.name LIKE ? OR x.channel LIKE ? OR x.source_path LIKE ? OR x.resolved_path LIKE ?)";

json counts_of(sql::Statement& st) {
  st.step();
  return {{"total", st.column_int(0)}, {"midi", st.column_int(1)}, {"samples", st.column_int(2)}, {"unknown", st.column_int(3)}};
}

const char* const TALLY_SUMS =
    "SELECT COALESCE(SUM(n), 0), COALESCE(SUM(CASE WHEN kind = 'midi' THEN n END), 0), "
    "COALESCE(SUM(CASE WHEN kind = 'sample' THEN n END), 0), COALESCE(SUM(CASE WHEN category = 'unknown' THEN n END), 0) "
    "FROM (";

// Conditions on a tally row (`t` unless told) for the filter's hidden flag, kind and category.
Where tally_where(const CrumbFilter& f, const std::string& t = "t.") {
  Where w;
  w.add(t + "hidden = ?", int64_t{f.hidden ? 1 : 0});
  if (!f.kind.empty()) w.add(t + "kind = ?", f.kind);
  if (!f.category.empty()) w.add(t + "category = ?", f.category);
  return w;
}

void add_text_match(Where& w, const std::string& pattern, bool negated = false) {
  w.add(std::string(negated ? "NOT " : "") + TEXT_MATCH);
  for (int k = 0; k < 4; ++k) w.values.emplace_back(pattern);
}

json run_counts(Connection& c, const std::string& rows, const std::vector<Where>& parts) {
  auto st = c.db.prepare(std::string(TALLY_SUMS) + rows + ")");
  int i = 0;
  for (const Where& w : parts) w.bind(st, i);
  return counts_of(st);
}

// Counts over the given projects' tallies (kind or category given, no search).
json keyed_counts(Connection& c, const CrumbFilter& f) {
  Where keys;
  keys.values.emplace_back(distinct_array(*f.project_keys, false).dump());
  const Where w = tally_where(f);
  return run_counts(c,
                    "SELECT t.kind, t.category, t.n FROM json_each(?) k CROSS JOIN project p ON p.project_key = k.value "
                    "CROSS JOIN crumb_tally t ON t.project_key = k.value WHERE p.parsed_ok = 1 AND " + w.sql,
                    {keys, w});
}

// Counts with a search: the tallies of matching texts in the projects that count (read, and
// among the given keys if any), plus the other tallies of those projects whose path matches.
json search_counts(Connection& c, const CrumbFilter& f, const std::string& pattern) {
  std::string projects = "SELECT project_key FROM project WHERE parsed_ok = 1";
  Where texts = tally_where(f);
  add_text_match(texts, pattern);
  Where paths = tally_where(f);
  paths.add("p.path LIKE ?", pattern);
  add_text_match(paths, pattern, true);
  if (f.project_keys) {
    projects += " AND project_key IN (SELECT value FROM json_each(?))";
    const std::string keys = distinct_array(*f.project_keys, false).dump();
    texts.add("t.project_key IN (" + projects + ")", keys);
    paths.add("p.project_key IN (" + projects + ")", keys);
  } else {
    texts.add("t.project_key IN (" + projects + ")");
    paths.add("p.parsed_ok = 1");
  }
  return run_counts(c,
                    "SELECT t.kind, t.category, t.n FROM crumb_text x CROSS JOIN crumb_tally t INDEXED BY "
                    "ix_crumb_tally_text ON t.text_id = x.text_id WHERE " + texts.sql +
                    " UNION ALL SELECT t.kind, t.category, t.n FROM project p CROSS JOIN crumb_tally t ON t.project_key "
                    "= p.project_key CROSS JOIN crumb_text x ON x.text_id = t.text_id WHERE " + paths.sql,
                    {texts, paths});
}

// Project keys that have crumbs but no project row that was read.
const char* const UNREAD_KEYS =
    "SELECT project_key FROM crumb_project WHERE project_key NOT IN (SELECT project_key FROM project "
    "WHERE parsed_ok = 1 AND project_key IS NOT NULL)";

// Counts by hidden flag alone, from the per-project counts: the given projects', or the overall
// tally less the crumbs of projects that were not read (or have no project row).
json project_counts(Connection& c, const CrumbFilter& f) {
  const int64_t hidden = f.hidden ? 1 : 0;
  if (f.project_keys) {
    auto st = c.db.prepare(
        "SELECT COALESCE(SUM(cp.n), 0), COALESCE(SUM(cp.midi), 0), COALESCE(SUM(cp.samples), 0), "
        "COALESCE(SUM(cp.unknown), 0) FROM json_each(?) k CROSS JOIN project p ON p.project_key = k.value "
        "CROSS JOIN crumb_project cp ON cp.project_key = k.value AND cp.hidden = ? WHERE p.parsed_ok = 1");
    st.bind(1, std::string_view(distinct_array(*f.project_keys, false).dump())).bind(2, hidden);
    return counts_of(st);
  }
  auto st = c.db.prepare(std::string(TALLY_SUMS) +
                         "SELECT kind, category, n FROM crumb_total WHERE hidden = ?1 UNION ALL SELECT t.kind, "
                         "t.category, -t.n FROM crumb_tally t WHERE t.hidden = ?1 AND t.project_key IN (" +
                         UNREAD_KEYS + "))");
  st.bind(1, hidden);
  return counts_of(st);
}

// Counts from the tallies: the given projects' tallies, or the overall tally less the crumbs of
// projects that were not read (or have no project row).
json tally_counts(Connection& c, const CrumbFilter& f) {
  const std::string pattern = search_pattern(f);
  if (pattern.empty() && f.kind.empty() && f.category.empty()) return project_counts(c, f);
  if (!pattern.empty()) return search_counts(c, f, pattern);
  if (f.project_keys) return keyed_counts(c, f);
  const Where all = tally_where(f, "");
  const Where unread = tally_where(f);
  return run_counts(c,
                    "SELECT kind, category, n FROM crumb_total WHERE " + all.sql +
                        " UNION ALL SELECT t.kind, t.category, -t.n FROM crumb_tally t WHERE " + unread.sql +
                        " AND t.project_key IN (" + UNREAD_KEYS + ")",
                    {all, unread});
}

// Runs a statement whose last parameter is a row limit and whose rows are ids in page order:
// skips `skip` rows, appends up to `need`, and answers how many rows it read.
int64_t take_ids(sql::Statement& st, int limit_param, int64_t skip, int64_t need, std::vector<int64_t>& out) {
  st.bind(limit_param, skip + need);
  int64_t seen = 0;
  while (st.step()) {
    if (seen++ >= skip) out.push_back(st.column_int(0));
  }
  return seen;
}

std::string direction(bool ascending) { return ascending ? " ASC" : " DESC"; }

// Usage order in two runs: fingerprints used more than once (read group by group from the
// stored counts), and the crumbs used once (no fingerprint, or one no other crumb shares).
std::vector<int64_t> usage_ids(Connection& c, const Where& w, const PageRequest& r) {
  auto shared = c.db.prepare(
      "SELECT c.id FROM crumb_usage u INDEXED BY ix_crumb_usage_n CROSS JOIN crumb c INDEXED BY ix_crumb_fp_filter "
      "ON c.fingerprint = u.fingerprint CROSS JOIN project p ON p.project_key = c.project_key WHERE u.n > 1 AND " +
      w.sql + " ORDER BY u.n" + direction(r.ascending) + ", c.id ASC LIMIT ?");
  auto single = c.db.prepare(
      "SELECT c.id FROM crumb c NOT INDEXED CROSS JOIN project p ON p.project_key = c.project_key WHERE " + w.sql +
      " AND (c.fingerprint IS NULL OR c.fingerprint = '' OR NOT EXISTS (SELECT 1 FROM crumb_usage u WHERE "
      "u.fingerprint = c.fingerprint AND u.n > 1)) ORDER BY c.id ASC LIMIT ?");
  int count = 0;
  w.bind(shared, count);
  int unused = 0;
  w.bind(single, unused);
  std::vector<int64_t> out;
  int64_t skip = r.offset;
  for (sql::Statement* st : r.ascending ? std::vector{&single, &shared} : std::vector{&shared, &single}) {
    const int64_t need = r.limit - static_cast<int64_t>(out.size());
    if (need <= 0) break;
    const int64_t seen = take_ids(*st, count + 1, skip, need, out);
    skip = std::max<int64_t>(0, skip - seen);
  }
  return out;
}

// The SQL of one page read in the key's order, or empty when sorting every kept row is better.
std::string ordered_scan_sql(const Where& w, const PageRequest& r) {
  const std::string name = r.key->name;
  const std::string order = std::string(" ORDER BY ") + r.key->order_by + direction(r.ascending) + ", c.id ASC LIMIT ?";
  if (name == "newest") {
    return "SELECT c.id FROM project p INDEXED BY ix_project_mtime CROSS JOIN crumb c INDEXED BY ix_crumb_filter "
           "ON c.project_key = p.project_key WHERE " + w.sql + order;
  }
  if (name == "name") {
    return "SELECT c.id FROM crumb c INDEXED BY ix_crumb_name CROSS JOIN project p ON p.project_key = c.project_key "
           "WHERE " + w.sql + order;
  }
  return "";
}

}  // namespace

void set_ordered_scan_min_rows(int64_t rows) { ordered_scan_min_rows = rows; }

void Where::add(const std::string& condition) { sql += (sql.empty() ? "" : " AND ") + condition; }

void Where::add(const std::string& condition, SqlValue v) {
  add(condition);
  values.push_back(std::move(v));
}

void Where::bind(sql::Statement& st, int& i) const {
  for (const SqlValue& v : values) std::visit([&](const auto& x) { st.bind(++i, x); }, v);
}

json distinct_array(const std::vector<std::string>& items, bool drop_empty, size_t limit) {
  json out = json::array();
  std::set<std::string> seen;
  for (const std::string& s : items) {
    if ((drop_empty && s.empty()) || !seen.insert(s).second) continue;
    if (out.size() >= limit) break;
    out.push_back(s);
  }
  return out;
}

Where crumb_where(const CrumbFilter& f, bool with_sources) {
  Where w;
  w.add("p.parsed_ok = 1");
  w.add("c.hidden = ?", int64_t{f.hidden ? 1 : 0});
  if (!f.kind.empty()) w.add("c.kind = ?", f.kind);
  if (!f.category.empty()) w.add(std::string(EFFECTIVE_CATEGORY) + " = ?", f.category);
  if (with_sources) {
    const json labels = distinct_array(f.source_roots, true);
    if (!labels.empty()) w.add("c.source_root IN (SELECT value FROM json_each(?))", labels.dump());
  }
  add_bound(w, "c.bars", ">=", f.bars_min);
  add_bound(w, "c.bars", "<=", f.bars_max);
  add_bound(w, "c.note_count", ">=", f.notes_min);
  add_bound(w, "c.note_count", "<=", f.notes_max);
  const std::string search = util::trim(f.search);
  if (!search.empty()) {
    w.add(
        "(COALESCE(c.name, '') LIKE ?1x OR COALESCE(c.channel, '') LIKE ?1x OR COALESCE(c.source_path, '') LIKE ?1x "
        "OR COALESCE(c.resolved_path, '') LIKE ?1x OR p.path LIKE ?1x)");
    // One pattern for the five columns: bound five times to keep parameters positional.
    w.sql = util::replace_all(w.sql, "?1x", "?");
    for (int k = 0; k < 5; ++k) w.values.emplace_back("%" + search + "%");
  }
  if (f.project_keys) {
    const json keys = distinct_array(*f.project_keys, false);
    if (keys.empty()) w.add("0");
    else w.add("c.project_key IN (SELECT value FROM json_each(?))", keys.dump());
  }
  return w;
}

json filter_counts(Connection& c, const CrumbFilter& f, const Where& w) {
  if (f.project_keys && distinct_array(*f.project_keys, false).empty())
    return {{"total", 0}, {"midi", 0}, {"samples", 0}, {"unknown", 0}};
  if (tally_filter(f)) return tally_counts(c, f);
  auto st = c.db.prepare(std::string("SELECT COUNT(*), COALESCE(SUM(c.kind = 'midi'), 0), "
                                     "COALESCE(SUM(c.kind = 'sample'), 0), COALESCE(SUM(") +
                         EFFECTIVE_CATEGORY + " = 'unknown'), 0)" + FROM + " WHERE " + w.sql);
  int i = 0;
  w.bind(st, i);
  return counts_of(st);
}

const SortKey& sort_key(const std::string& sort) {
  const std::string s = util::to_lower_ascii(util::trim(sort));
  for (const SortKey& k : SORT_KEYS) {
    if (s == k.name) return k;
  }
  return SORT_KEYS[0];
}

std::vector<int64_t> page_ids(Connection& c, const Where& w, const PageRequest& r) {
  if (r.offset >= r.total) return {};
  const bool ordered_scan = r.total >= ordered_scan_min_rows;
  const std::string name = r.key->name;
  if (ordered_scan && name == "usage") return usage_ids(c, w, r);
  std::string sql = ordered_scan ? ordered_scan_sql(w, r) : "";
  if (sql.empty()) {
    sql = std::string("SELECT c.id") + FROM + (name == "usage" ? " LEFT JOIN crumb_usage u ON u.fingerprint = c.fingerprint" : "") +
          " WHERE " + w.sql + " ORDER BY " + r.key->order_by + direction(r.ascending) + ", c.id ASC LIMIT ?";
  }
  auto st = c.db.prepare(sql);
  int i = 0;
  w.bind(st, i);
  std::vector<int64_t> out;
  take_ids(st, i + 1, r.offset, r.limit, out);
  return out;
}

}  // namespace wrenly::crumbs
