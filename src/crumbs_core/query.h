// The read side of the index: filtered, sorted pages of crumbs, counts per source label and per
// project, and lookups of crumbs by identity.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crumbs_core/overrides.h"

namespace wrenly::crumbs {

struct Connection;

inline constexpr const char* EFFECTIVE_CATEGORY = "COALESCE(c.user_category, c.category)";
inline constexpr size_t PROJECT_COUNT_LIMIT = 500;

// The library's metadata of a project (an object), or none. Given (project key, project path).
using ProjectMeta = std::function<std::optional<nlohmann::json>(const std::string& key, const std::string& path)>;
// Metadata from a map keyed by project key or by project path (the key is tried first).
ProjectMeta meta_from_map(nlohmann::json by_key_or_path);

// The filters shared by the list and the source counts.
struct CrumbFilter {
  std::string kind;
  std::string category;
  std::vector<std::string> source_roots;  // one of these labels; empty sets no condition
  std::optional<double> bars_min, bars_max, notes_min, notes_max;
  std::string search;
  std::optional<std::vector<std::string>> project_keys;  // given even when empty: nothing matches
  bool hidden = false;
};

struct CrumbQuery {
  CrumbFilter filter;
  nlohmann::json page = 1;        // number or text; clamped
  nlohmann::json page_size = 200;
  std::string sort = "newest";
  std::string sort_dir = "desc";
  ProjectMeta project_meta;
};

// {ok, items, page, page_size, total, has_more, counts: {total, midi, samples, unknown}}
nlohmann::json query_crumbs(Connection& c, const CrumbQuery& q);
// {ok, sources: [{source_root, count}], total}; the filter's source labels are ignored.
nlohmann::json query_sources(Connection& c, const CrumbFilter& filter);

struct ProjectState {
  int64_t count = 0;  // crumbs that are not hidden
  bool parsed_ok = false;
};
// Per indexed key among the first PROJECT_COUNT_LIMIT distinct non-empty keys.
std::map<std::string, ProjectState> project_states(Connection& c, const std::vector<std::string>& project_keys);
std::map<std::string, int64_t> count_by_project(Connection& c, const std::vector<std::string>& project_keys);

// The crumb item of each valid identity (null when no current row matches), in a map by identity.
std::map<CrumbIdentity, nlohmann::json> lookup_crumbs(Connection& c, const std::vector<nlohmann::json>& identities,
                                                      const ProjectMeta& project_meta = {});

// The year folder (2000-2099) of a project path, if any.
std::optional<int> year_from_path(const std::string& path);

}  // namespace wrenly::crumbs
