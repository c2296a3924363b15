// The list filter as SQL with bound values, its counts, and the row ids of one page in the
// chosen order. Internal to the Crumbs core.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "crumbs_core/index.h"
#include "crumbs_core/query.h"

namespace wrenly::crumbs {

using SqlValue = std::variant<std::string, double, int64_t>;

// A WHERE clause over a crumb `c` joined with its project `p`, with its bound values in order.
struct Where {
  std::string sql;
  std::vector<SqlValue> values;

  void add(const std::string& condition);
  void add(const std::string& condition, SqlValue v);
  void bind(sql::Statement& st, int& i) const;
};

// Distinct texts in first-seen order, empty ones dropped when asked, at most `limit`.
nlohmann::json distinct_array(const std::vector<std::string>& items, bool drop_empty, size_t limit = SIZE_MAX);

// The filter over a crumb `c` joined with its project `p`, as every row is tested.
Where crumb_where(const CrumbFilter& f, bool with_sources);

// The search of a filter: its LIKE pattern (empty for none) and whether the path of a project
// that was read matches it (then every listed crumb of that project matches).
struct Search {
  std::string pattern;
  bool paths = false;
};
Search search_of(Connection& c, const CrumbFilter& f);

// {total, midi, samples, unknown} of the rows the filter keeps; `w` is its crumb_where().
nlohmann::json filter_counts(Connection& c, const CrumbFilter& f, const Search& s, const Where& w);

// Sort keys and the only SQL each may add to a query.
struct SortKey {
  const char* name;
  const char* order_by;         // over a crumb `c`, its project `p` and its usage `u`
  const char* listed_order_by;  // the same over a listed crumb `r` and its text `x`; null: needs `c`
};
const SortKey& sort_key(const std::string& sort);

struct PageRequest {
  const SortKey* key;
  bool ascending = false;
  int64_t offset = 0;
  int64_t limit = 200;
  int64_t total = 0;  // rows the filter keeps
};

// A page is read in its order, stopping once full, when the filter keeps at least `min_rows`
// rows, or at least `rows_per_page_row` rows for each row up to the page's end (the reading then
// passes few rows it drops; 0 turns this test off); otherwise every kept row is sorted.
struct OrderedScanRule {
  int64_t min_rows = 20000;
  int64_t rows_per_page_row = 20;
};
// Changes the rule (tests run every way of reading on small indexes).
void set_ordered_scan_rule(const OrderedScanRule& rule);

// Row ids of the page, ordered by the key and then by id ascending.
std::vector<int64_t> page_ids(Connection& c, const CrumbFilter& f, const Search& s, const PageRequest& r);

}  // namespace wrenly::crumbs
