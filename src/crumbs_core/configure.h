// The outside operations the Crumbs core uses, handed in once by the application.
// The core never includes application headers; everything it needs from outside comes
// through configure().
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flp/project.h"

namespace wrenly::crumbs {

// Reads a project; throws (std::exception) when it cannot.
using ParseProject = std::function<flp::Project(const std::string& path)>;
// The comparison key of a project or sample path; throws when the path cannot be normalised.
using NormalizePath = std::function<std::string(const std::string& path)>;
// The source label of a sample path.
using SourceLabel = std::function<std::string(const std::string& path)>;
// The stored overrides of the given projects: a map from identity token to override.
using LoadOverrides = std::function<nlohmann::json(const std::vector<std::string>& project_keys)>;
// Seconds since the epoch.
using WallClock = std::function<double()>;
// Resolves a stored sample path (placeholders, relative forms) to a file path.
using ResolveSamplePath = std::function<std::string(const std::string& stored)>;

// Every member given replaces the current function of that role; the others stay.
struct Configuration {
  ParseProject parse_project;
  NormalizePath normalize_project_path;
  SourceLabel source_root_label;
  LoadOverrides load_overrides;
  WallClock now;
};

// Giving a parser also empties the preview cache.
void configure(const Configuration& c);
// Back to the built-in defaults (tests).
void reset_configuration();

// The functions in use. Without a configured parser the FLP reader is called directly;
// without a normaliser the absolute, normalised path with the platform's case folding is used.
flp::Project parse_project(const std::string& path);
std::string normalize_project_path(const std::string& path);
// Empty when no labeller is configured.
std::optional<std::string> configured_source_label(const std::string& path);
bool has_override_loader();
nlohmann::json load_overrides(const std::vector<std::string>& project_keys);
double now_seconds();

// Raised by the built-in parser when the FLP reader cannot read a file.
struct ParseFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace wrenly::crumbs
