// Sorting crumbs into the nine categories: by name, then by sample path, then by the notes.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crumbs_core/model.h"

namespace wrenly::crumbs {

// (category, category_src): category_src is "name", "path", "stats" or "unknown".
// Note statistics are used only when `rows` is given.
std::pair<std::string, std::string> classify_crumb(const std::string& name,
                                                   const std::optional<std::string>& source_path = std::nullopt,
                                                   const std::vector<NoteRow>* rows = nullptr,
                                                   std::optional<double> bars = std::nullopt);

}  // namespace wrenly::crumbs
