// Resolving a requested project against the library index, and the preflight check the interface
// shows before anything is queued.
#pragma once

#include "rendrel/state.h"
#include "scan/beat_row.h"
#include "util/json.h"

#include <map>
#include <optional>
#include <string>

namespace wrenly::rendrel {

// The index rows by id and by the comparison form of their project path (the later row wins).
struct ProjectLookup {
  std::map<std::string, scan::BeatRowPtr> by_id;
  std::map<std::string, scan::BeatRowPtr> by_real;
};
ProjectLookup rendrel_build_project_lookup(const scan::BeatRows& beats);
// From a fast project scan; empty when the scan fails.
ProjectLookup rendrel_fresh_project_lookup();

struct ResolvedProject {
  std::string id;
  std::string project_path;
  std::string name;
  scan::BeatRowPtr beat;  // null for a project found only on disk
};
// The project or the refusal text.
struct Resolution {
  std::optional<ResolvedProject> project;
  std::string error;
};
Resolution rendrel_find_indexed_project(const std::string& beat_id, const std::string& project_path,
                                        const ProjectLookup* lookup);

// A requested project: id and project_path as sent.
struct RequestedProject {
  std::string id;
  std::string project_path;
};
// Options as sent; nullopt: not given (the setting's default applies).
struct PreflightOptions {
  std::optional<std::string> format;
  std::optional<std::string> output_dir;
  bool force = false;
  std::optional<std::string> collision_policy;
};
Json rendrel_preflight(const std::vector<RequestedProject>& projects, const PreflightOptions& options,
                       const ProjectLookup* lookup, const QueueSnapshot* queue_snapshot);

}  // namespace wrenly::rendrel
