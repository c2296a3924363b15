// The library side of every Crumbs query: which projects the user sees (the scan's beat list minus
// hidden beats), their names, years, tempos, keys and ratings, and the project filters of the
// query string applied to them.
#pragma once

#include "crumbs_core/query.h"
#include "scan/beat_row.h"
#include "util/json.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace wrenly::crumbs {

struct Connection;

using QueryParams = std::multimap<std::string, std::string>;

// The scan's beat list: its memory cache, else the project index file; null when neither.
scan::BeatRowsPtr known_beat_rows();

struct ProjectContext {
  util::Json metadata = util::Json::object();  // project key -> {id, beat_id, name, year, bpm, key, rating, never_exported, hidden}
  std::vector<std::string> visible;            // project keys in beat-list order
  std::unordered_map<std::string, std::string> key_by_beat_id;
};
using ProjectContextPtr = std::shared_ptr<const ProjectContext>;
// c (optional) gives the indexed tempos used when the user set no bpm. Unchanged inputs (the same
// published beat list, library document and tempos) answer the context made last time.
ProjectContextPtr crumbs_project_context(Connection* c);

struct ProjectFilter {
  std::optional<std::vector<std::string>> keys;  // none: every indexed project shows
  ProjectContextPtr context;                     // never null
};
ProjectFilter crumbs_filtered_project_keys(Connection& c, const QueryParams& q);

// The arguments of query_crumbs from the query string (project filter included).
CrumbQuery crumbs_query_kwargs(Connection& c, const QueryParams& q);

// Crumbs that are not hidden and whether the project was read, per beat id (first 500 ids).
util::Json crumbs_project_counts(Connection& c, const std::vector<std::string>& beat_ids);

}  // namespace wrenly::crumbs
