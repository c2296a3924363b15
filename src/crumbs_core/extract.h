// Turning one FL Studio project into its project row and crumb records.
#pragma once

#include <string>
#include <vector>

#include "crumbs_core/configure.h"
#include "crumbs_core/model.h"

namespace wrenly::crumbs {

struct Extraction {
  ProjectRow project;
  std::vector<CrumbRecord> crumbs;
};

// Never fails outward: a project that cannot be read gives a row with parsed_ok 0 and the
// reason in parse_error, and no crumbs. `resolve_sample_path` may be empty.
Extraction extract_crumbs(const std::string& project_path, const ResolveSamplePath& resolve_sample_path = {});

// The source label of a sample path: FL's rendered and recorded audio folders, else the
// configured labeller, else the parent folder's name; "Unknown" for no path at all.
std::string source_root(const std::optional<std::string>& path);

}  // namespace wrenly::crumbs
