#include "crumbs_core/filter.h"

#include <cmath>
#include <set>

#include "util/text.h"

namespace wrenly::crumbs {
namespace {

using nlohmann::json;

const char* const FROM = " FROM crumb c JOIN project p ON p.project_key = c.project_key";

OrderedScanRule ordered_scan_rule;

const SortKey SORT_KEYS[] = {
    {"newest", "p.mtime", "p.mtime"},
    {"name", "c.name COLLATE NOCASE", "x.name COLLATE NOCASE"},
    {"bars", "c.bars", nullptr},
    {"notes", "c.note_count", nullptr},
    {"category", "COALESCE(c.user_category, c.category)", nullptr},
    {"source", "c.source_root", nullptr},
    {"usage", "COALESCE(u.n, 1)", "COALESCE(u.n, 1)"},
};

void add_bound(Where& w, const char* column, const char* op, const std::optional<double>& bound) {
  if (bound && std::isfinite(*bound)) w.add(std::string(column) + " " + op + " ?", *bound);
}

bool has_bound(const std::optional<double>& bound) { return bound && std::isfinite(*bound); }

// Whether the filter names only what the listing holds: hidden, kind, category, projects and the
// searched texts.
bool tally_filter(const CrumbFilter& f) {
  return distinct_array(f.source_roots, true).empty() && !has_bound(f.bars_min) && !has_bound(f.bars_max) &&
         !has_bound(f.notes_min) && !has_bound(f.notes_max);
}

// Conditions on the crumb row `c` that the listing does not hold: source labels, bars, notes.
void add_row_filters(Where& w, const CrumbFilter& f, bool with_sources) {
  if (with_sources) {
    const json labels = distinct_array(f.source_roots, true);
    if (!labels.empty()) w.add("c.source_root IN (SELECT value FROM json_each(?))", labels.dump());
  }
  add_bound(w, "c.bars", ">=", f.bars_min);
  add_bound(w, "c.bars", "<=", f.bars_max);
  add_bound(w, "c.note_count", ">=", f.notes_min);
  add_bound(w, "c.note_count", "<=", f.notes_max);
}

// The project keys of a filter as a JSON array.
std::string key_list(const CrumbFilter& f) { return distinct_array(*f.project_keys, false).dump(); }

// A crumb_text row `x` whose texts match the search (as the filter matches a crumb's columns).
const char* const TEXT_MATCH = "(x.name LIKE ? OR x.channel LIKE ? OR x.source_path LIKE ? OR x.resolved_path LIKE ?)";

void add_text_match(Where& w, const std::string& pattern, bool negated = false) {
  w.add(std::string(negated ? "NOT " : "") + TEXT_MATCH);
  for (int k = 0; k < 4; ++k) w.values.emplace_back(pattern);
}

// A listed crumb `r` of a project whose path matches.
const char* const PATH_MATCH = "r.project_key IN (SELECT project_key FROM project WHERE parsed_ok = 1 AND path LIKE ?)";

void append(Where& w, const Where& more) {
  w.add(more.sql);
  w.values.insert(w.values.end(), more.values.begin(), more.values.end());
}

json counts_of(sql::Statement& st) {
  st.step();
  return {{"total", st.column_int(0)}, {"midi", st.column_int(1)}, {"samples", st.column_int(2)}, {"unknown", st.column_int(3)}};
}

const char* const TALLY_SUMS =
    "SELECT COALESCE(SUM(n), 0), COALESCE(SUM(CASE WHEN kind = 'midi' THEN n END), 0), "
    "COALESCE(SUM(CASE WHEN kind = 'sample' THEN n END), 0), COALESCE(SUM(CASE WHEN category = 'unknown' THEN n END), 0) "
    "FROM (";

// Conditions on a tally or listed row (`t.` unless told) for the filter's hidden flag, kind and
// category.
Where tally_where(const CrumbFilter& f, const std::string& t = "t.") {
  Where w;
  w.add(t + "hidden = ?", int64_t{f.hidden ? 1 : 0});
  if (!f.kind.empty()) w.add(t + "kind = ?", f.kind);
  if (!f.category.empty()) w.add(t + "category = ?", f.category);
  return w;
}

json run_counts(Connection& c, const std::string& rows, const std::vector<Where>& parts) {
  auto st = c.db.prepare(std::string(TALLY_SUMS) + rows + ")");
  int i = 0;
  for (const Where& w : parts) w.bind(st, i);
  return counts_of(st);
}

// Counts without a search: the overall tally, or the given projects' tallies (by project alone
// when neither kind nor category is asked).
json stored_counts(Connection& c, const CrumbFilter& f) {
  const Where w = tally_where(f);
  if (!f.project_keys) return run_counts(c, "SELECT t.kind, t.category, t.n FROM crumb_total t WHERE " + w.sql, {w});
  if (f.kind.empty() && f.category.empty()) {
    auto st = c.db.prepare(
        "SELECT COALESCE(SUM(cp.n), 0), COALESCE(SUM(cp.midi), 0), COALESCE(SUM(cp.samples), 0), "
        "COALESCE(SUM(cp.unknown), 0) FROM json_each(?) k CROSS JOIN crumb_project cp ON cp.project_key = k.value "
        "AND cp.hidden = ?");
    st.bind(1, std::string_view(key_list(f))).bind(2, int64_t{f.hidden ? 1 : 0});
    return counts_of(st);
  }
  Where keys;
  keys.values.emplace_back(key_list(f));
  return run_counts(c,
                    "SELECT t.kind, t.category, t.n FROM json_each(?) k CROSS JOIN crumb_tally t ON t.project_key = "
                    "k.value WHERE " + w.sql,
                    {keys, w});
}

// Counts with a search: the crumbs of matching texts (from the per-text tallies, or from the
// listing when projects are given), plus the other crumbs of projects whose path matches.
json search_counts(Connection& c, const CrumbFilter& f, const Search& s) {
  Where texts = tally_where(f, f.project_keys ? "r." : "t.");
  add_text_match(texts, s.pattern);
  std::string rows;
  if (f.project_keys) {
    texts.add("r.project_key IN (SELECT value FROM json_each(?))", key_list(f));
    rows = "SELECT r.kind, r.category, 1 AS n FROM crumb_text x CROSS JOIN crumb_listed r INDEXED BY ix_listed_text ON "
           "r.text_id = x.text_id WHERE " + texts.sql;
  } else {
    rows = "SELECT t.kind, t.category, t.n FROM crumb_text x CROSS JOIN crumb_text_tally t ON t.text_id = x.text_id "
           "WHERE " + texts.sql;
  }
  if (!s.paths) return run_counts(c, rows, {texts});
  Where paths = tally_where(f, "r.");
  paths.add("p.parsed_ok = 1 AND p.path LIKE ?", s.pattern);
  add_text_match(paths, s.pattern, true);
  if (f.project_keys) paths.add("p.project_key IN (SELECT value FROM json_each(?))", key_list(f));
  return run_counts(c,
                    rows + " UNION ALL SELECT r.kind, r.category, 1 FROM project p CROSS JOIN crumb_listed r INDEXED BY "
                           "ix_listed_project ON r.project_key = p.project_key CROSS JOIN crumb_text x ON x.text_id = "
                           "r.text_id WHERE " + paths.sql,
                    {texts, paths});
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

// How a page reads the listing `r`: where the project keys are tested (`p` when the reading walks
// projects first), and whether it walks crumb_text `x` (the text test is then made on `x`, before
// the text's crumbs are read).
struct Reading {
  std::string keys_on = "r";
  bool walks_texts = false;
};

// The filter over a listed crumb `r`; the filters the listing does not hold test its row `c`.
Where listed_where(const CrumbFilter& f, const Search& s, const Reading& how) {
  Where w = tally_where(f, "r.");
  add_row_filters(w, f, true);
  if (!s.pattern.empty()) {
    Where search;
    add_text_match(search, s.pattern);
    if (!how.walks_texts) search.sql = "r.text_id IN (SELECT x.text_id FROM crumb_text x WHERE " + search.sql + ")";
    if (s.paths) {
      search.sql = "(" + search.sql + " OR " + PATH_MATCH + ")";
      search.values.emplace_back(s.pattern);
    }
    append(w, search);
  }
  if (f.project_keys) {
    if (distinct_array(*f.project_keys, false).empty()) w.add("0");
    else w.add(how.keys_on + ".project_key IN (SELECT value FROM json_each(?))", key_list(f));
  }
  return w;
}

// The join that gives a listed crumb its row, when the filter tests the row.
std::string row_join(const CrumbFilter& f) { return tally_filter(f) ? "" : " CROSS JOIN crumb c ON c.id = r.id"; }

// Usage order in two runs: fingerprints used more than once (read group by group from the
// stored counts), and the crumbs used once (no fingerprint, or one no other crumb shares).
std::vector<int64_t> usage_ids(Connection& c, const CrumbFilter& f, const Search& s, const PageRequest& r) {
  const Where w = listed_where(f, s, {});
  auto shared = c.db.prepare(
      "SELECT r.id FROM crumb_usage u INDEXED BY ix_crumb_usage_n CROSS JOIN crumb_listed r INDEXED BY ix_listed_fp "
      "ON r.fingerprint = u.fingerprint" + row_join(f) + " WHERE u.n > 1 AND " + w.sql + " ORDER BY u.n" +
      direction(r.ascending) + ", r.id ASC LIMIT ?");
  auto single = c.db.prepare(
      "SELECT r.id FROM crumb_listed r NOT INDEXED" + row_join(f) + " WHERE " + w.sql +
      " AND (r.fingerprint IS NULL OR r.fingerprint = '' OR NOT EXISTS (SELECT 1 FROM crumb_usage u WHERE "
      "u.fingerprint = r.fingerprint AND u.n > 1)) ORDER BY r.id ASC LIMIT ?");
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

struct PageSql {
  std::string sql;  // empty: the key has no reading in its order
  Where where;
};

// One page read in the key's order: projects by modification time, or texts by name.
PageSql ordered_scan(const CrumbFilter& f, const Search& s, const PageRequest& r) {
  const std::string name = r.key->name;
  const std::string order = direction(r.ascending) + ", r.id ASC LIMIT ?";
  if (name == "newest") {
    Where w = listed_where(f, s, {.keys_on = "p"});
    return {"SELECT r.id FROM project p INDEXED BY ix_project_mtime CROSS JOIN crumb_listed r INDEXED BY "
            "ix_listed_project ON r.project_key = p.project_key" + row_join(f) + " WHERE " + w.sql +
                " ORDER BY p.mtime" + order,
            std::move(w)};
  }
  if (name == "name") {
    Where w = listed_where(f, s, {.walks_texts = !s.paths});
    return {"SELECT r.id FROM crumb_text x INDEXED BY ix_crumb_text_name CROSS JOIN crumb_listed r INDEXED BY "
            "ix_listed_text ON r.text_id = x.text_id" + row_join(f) + " WHERE " + w.sql +
                " ORDER BY x.name COLLATE NOCASE" + order,
            std::move(w)};
  }
  return {};
}

// Every kept row sorted by the key, joining only what the key and the filter read.
PageSql sorted_whole(const CrumbFilter& f, const Search& s, const PageRequest& r) {
  Where w = listed_where(f, s, {});
  const std::string name = r.key->name;
  const bool listed = r.key->listed_order_by != nullptr;
  std::string from = "SELECT r.id FROM crumb_listed r";
  if (!listed || !tally_filter(f)) from += " JOIN crumb c ON c.id = r.id";
  if (name == "newest") from += " JOIN project p ON p.project_key = r.project_key";
  if (name == "name") from += " JOIN crumb_text x ON x.text_id = r.text_id";
  if (name == "usage") from += " LEFT JOIN crumb_usage u ON u.fingerprint = r.fingerprint";
  const char* order = listed ? r.key->listed_order_by : r.key->order_by;
  return {from + " WHERE " + w.sql + " ORDER BY " + order + direction(r.ascending) + ", r.id ASC LIMIT ?", std::move(w)};
}

}  // namespace

void set_ordered_scan_rule(const OrderedScanRule& rule) { ordered_scan_rule = rule; }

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
  add_row_filters(w, f, with_sources);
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

Search search_of(Connection& c, const CrumbFilter& f) {
  const std::string search = util::trim(f.search);
  if (search.empty()) return {};
  Search s{"%" + search + "%"};
  auto st = c.db.prepare("SELECT EXISTS (SELECT 1 FROM project WHERE parsed_ok = 1 AND path LIKE ?)");
  st.bind(1, std::string_view(s.pattern));
  s.paths = st.step() && st.column_int(0) == 1;
  return s;
}

json filter_counts(Connection& c, const CrumbFilter& f, const Search& s, const Where& w) {
  if (f.project_keys && distinct_array(*f.project_keys, false).empty())
    return {{"total", 0}, {"midi", 0}, {"samples", 0}, {"unknown", 0}};
  if (tally_filter(f)) return s.pattern.empty() ? stored_counts(c, f) : search_counts(c, f, s);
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

std::vector<int64_t> page_ids(Connection& c, const CrumbFilter& f, const Search& s, const PageRequest& r) {
  if (r.offset >= r.total) return {};
  const OrderedScanRule& rule = ordered_scan_rule;
  const bool ordered = r.total >= rule.min_rows ||
                       (rule.rows_per_page_row > 0 && r.total / rule.rows_per_page_row >= r.offset + r.limit);
  if (ordered && std::string(r.key->name) == "usage") return usage_ids(c, f, s, r);
  PageSql page = ordered ? ordered_scan(f, s, r) : PageSql{};
  if (page.sql.empty()) page = sorted_whole(f, s, r);
  auto st = c.db.prepare(page.sql);
  int i = 0;
  page.where.bind(st, i);
  std::vector<int64_t> out;
  take_ids(st, i + 1, r.offset, r.limit, out);
  return out;
}

}  // namespace wrenly::crumbs
