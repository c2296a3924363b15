// The core's outside operations, handed in once: the FLP reader, the project path normaliser of
// the scan and the program's own source labels.
#include "crumbs/service.h"

#include "crumbs/kits.h"

#include "crumbs_core/configure.h"
#include "flp/reader.h"
#include "metadata/fl_paths.h"
#include "scan/identity.h"
#include "scan/project_scan.h"
#include "settings/settings.h"
#include "util/paths.h"
#include "util/text.h"

#include <atomic>
#include <mutex>

namespace wrenly::crumbs {
namespace {

flp::Project parse_crumbs_project(const std::string& path) {
  flp::ParseResult r = flp::parse_file(path);
  if (!r.usable()) throw ParseFailure(r.error.empty() ? "the project could not be read" : r.error);
  return std::move(r.project);
}

// The folder names of a path, either separator, without an empty or drive part.
std::vector<std::string> path_parts(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  std::vector<std::string> parts;
  for (std::string& part : util::split(p, '/')) {
    if (part.empty() || part == "." || (part.size() == 2 && part[1] == ':')) continue;
    parts.push_back(std::move(part));
  }
  return parts;
}

std::optional<std::string> fl_user_data_label(const std::string& path) {
  const std::string user = metadata::fl_user_data_dir();
  if (user.empty() || !scan::is_path_under_root(path, user)) return std::nullopt;
  const std::string rel = path.size() > user.size() ? path.substr(user.size()) : "";
  const std::vector<std::string> parts = path_parts(rel);
  auto has = [&](const char* name) {
    return std::any_of(parts.begin(), parts.end(), [&](const std::string& p) { return util::to_lower(p) == name; });
  };
  if (has("rendered")) return "FL Rendered";
  if (has("recorded")) return "FL Recorded";
  return std::nullopt;
}

}  // namespace

std::string crumbs_source_root_label(const std::string& path) {
  if (auto fl = fl_user_data_label(path)) return *fl;
  for (const std::string& root : settings::values()->beats_roots)
    if (scan::is_path_under_root(path, root)) return "Project folder";
  const std::vector<std::string> parts = path_parts(util::normpath(path));
  // A folder below a "...sample..." folder, with at least one more folder before the file name.
  for (size_t i = 0; i + 2 < parts.size(); ++i)
    if (util::to_lower(parts[i]).find("sample") != std::string::npos) return parts[i + 1];
  return parts.size() >= 2 ? parts[parts.size() - 2] : "Unknown";
}

void crumbs_module() {
  static std::atomic<bool> done{false};
  static std::mutex mu;
  if (done.load()) return;
  std::lock_guard<std::mutex> lock(mu);
  if (done.load()) return;
  Configuration c;
  c.parse_project = parse_crumbs_project;
  c.normalize_project_path = [](const std::string& p) { return scan::norm_project_path(p); };
  c.source_root_label = crumbs_source_root_label;
  c.load_overrides = [](const std::vector<std::string>& keys) { return load_crumb_overrides(keys); };
  configure(c);
  done = true;
}

}  // namespace wrenly::crumbs
