#include "crumbs_core/configure.h"

#include <mutex>
#include <stdexcept>

#include "crumbs_core/preview.h"
#include "flp/reader.h"
#include "util/paths.h"
#include "util/time.h"

namespace wrenly::crumbs {
namespace {

std::mutex g_mu;
Configuration g_config;

Configuration current() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_config;
}

flp::Project builtin_parse(const std::string& path) {
  flp::ParseResult r = flp::parse_file(path);
  // A damaged file keeps everything read before the damage.
  if (!r.usable()) throw ParseFailure(r.error.empty() ? "the project could not be read" : r.error);
  return std::move(r.project);
}

}  // namespace

void configure(const Configuration& c) {
  if (c.parse_project) clear_preview_cache();  // answers of another parser are not reused
  std::lock_guard<std::mutex> lock(g_mu);
  if (c.parse_project) g_config.parse_project = c.parse_project;
  if (c.normalize_project_path) g_config.normalize_project_path = c.normalize_project_path;
  if (c.source_root_label) g_config.source_root_label = c.source_root_label;
  if (c.load_overrides) g_config.load_overrides = c.load_overrides;
  if (c.now) g_config.now = c.now;
}

void reset_configuration() {
  clear_preview_cache();
  std::lock_guard<std::mutex> lock(g_mu);
  g_config = Configuration{};
}

flp::Project parse_project(const std::string& path) {
  auto c = current();
  return c.parse_project ? c.parse_project(path) : builtin_parse(path);
}

std::string normalize_project_path(const std::string& path) {
  auto c = current();
  if (c.normalize_project_path) return c.normalize_project_path(path);
  return util::lexical_key(util::abspath(path));
}

std::optional<std::string> configured_source_label(const std::string& path) {
  auto c = current();
  if (!c.source_root_label) return std::nullopt;
  return c.source_root_label(path);
}

bool has_override_loader() { return static_cast<bool>(current().load_overrides); }

nlohmann::json load_overrides(const std::vector<std::string>& project_keys) {
  auto c = current();
  if (!c.load_overrides) return nlohmann::json::object();
  return c.load_overrides(project_keys);
}

double now_seconds() {
  auto c = current();
  return c.now ? c.now() : util::now_epoch();
}

}  // namespace wrenly::crumbs
