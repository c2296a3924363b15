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

Where crumb_where(const CrumbFilter& f, bool with_sources);

// {total, midi, samples, unknown} of the rows the filter keeps.
nlohmann::json filter_counts(Connection& c, const CrumbFilter& f, const Where& w);

// Sort keys and the only SQL each may add to a query.
struct SortKey {
  const char* name;
  const char* order_by;
};
const SortKey& sort_key(const std::string& sort);

struct PageRequest {
  const SortKey* key;
  bool ascending = false;
  int64_t offset = 0;
  int64_t limit = 200;
  int64_t total = 0;  // rows the filter keeps
};

// Above this many kept rows, a page is read in its order and the reading stops once the page is
// full; below it, sorting every kept row is cheaper than scanning past the ones the filter drops.
inline constexpr int64_t ORDERED_SCAN_MIN_ROWS = 20000;
// Changes the threshold (tests run both ways of reading on small indexes).
void set_ordered_scan_min_rows(int64_t rows);

// Row ids of the page, ordered by the key and then by id ascending.
std::vector<int64_t> page_ids(Connection& c, const Where& w, const PageRequest& r);

}  // namespace wrenly::crumbs
