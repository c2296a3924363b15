// The list query as it was before the stored counts: one aggregate over the joined rows, the
// page ordered over every kept row (usage from a grouped count of all fingerprints) and each
// item's usage counted from the fingerprint index. Tests and the benchmark compare against it.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crumbs_core/filter.h"
#include "crumbs_core/overrides.h"
#include "util/text.h"

namespace wrenly::crumbs::testing {

// {items: [{id, usage_count}], counts}
inline nlohmann::json reference_query(Connection& c, const CrumbQuery& q) {
  const Where w = crumb_where(q.filter, true);
  const std::string from = " FROM crumb c JOIN project p ON p.project_key = c.project_key";
  auto agg = c.db.prepare("SELECT COUNT(*), COALESCE(SUM(c.kind = 'midi'), 0), COALESCE(SUM(c.kind = 'sample'), 0), "
                          "COALESCE(SUM(COALESCE(c.user_category, c.category) = 'unknown'), 0)" + from + " WHERE " + w.sql);
  int i = 0;
  w.bind(agg, i);
  agg.step();
  const nlohmann::json counts = {{"total", agg.column_int(0)}, {"midi", agg.column_int(1)},
                                 {"samples", agg.column_int(2)}, {"unknown", agg.column_int(3)}};
  const SortKey& key = sort_key(q.sort);
  const bool usage = std::string_view(key.name) == "usage";
  const bool ascending = util::to_lower_ascii(util::trim(q.sort_dir)) == "asc";
  const int64_t page = positive_int(q.page, 1);
  const int64_t page_size = positive_int(q.page_size, 200, 500);
  auto rows = c.db.prepare("SELECT c.id, CASE WHEN c.fingerprint IS NULL OR c.fingerprint = '' THEN 1 ELSE "
                           "(SELECT COUNT(*) FROM crumb x WHERE x.fingerprint = c.fingerprint) END" + from +
                           (usage ? " LEFT JOIN (SELECT fingerprint, COUNT(*) AS n FROM crumb WHERE fingerprint IS NOT "
                                    "NULL AND fingerprint <> '' GROUP BY fingerprint) u ON u.fingerprint = c.fingerprint"
                                  : "") +
                           " WHERE " + w.sql + " ORDER BY " + key.order_by + (ascending ? " ASC" : " DESC") +
                           ", c.id ASC LIMIT ? OFFSET ?");
  i = 0;
  w.bind(rows, i);
  rows.bind(i + 1, page_size);
  rows.bind(i + 2, (page - 1) * page_size);
  nlohmann::json items = nlohmann::json::array();
  while (rows.step()) items.push_back({{"id", rows.column_int(0)}, {"usage_count", rows.column_int(1)}});
  return {{"items", items}, {"counts", counts}};
}

// The parts of an answer the reference gives.
inline nlohmann::json comparable(const nlohmann::json& answer) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& item : answer["items"]) items.push_back({{"id", item["id"]}, {"usage_count", item["usage_count"]}});
  return {{"items", items}, {"counts", answer["counts"]}};
}

}  // namespace wrenly::crumbs::testing
