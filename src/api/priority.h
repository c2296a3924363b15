// Backlog priority and next action: two explainable hints computed from a beat's row, its
// metadata and its render status. Never stored.
#pragma once

#include "library/library.h"

#include <optional>
#include <string>
#include <vector>

namespace wrenly::api {

// What the hints read of a beat row (optional members are those a row may not carry).
struct PriorityInput {
  std::string id;
  std::string flp_path;
  std::string export_state;
  bool has_export = false;
  bool has_other_audio = false;
  std::string latest_export_path;
  std::string render_state;
  std::string bounce_output_path;
  std::optional<bool> has_exports;       // exports list non-empty, when the row carries it
  std::optional<bool> has_linked_audio;  // linked_audio list non-empty, when the row carries it
};

struct Priority {
  int score = 0;
  std::string label;
  std::vector<std::string> reasons;
};

// bounce_status: the beat's render status when the caller computed it (used for FL Studio projects);
// nullopt computes it here.
Priority smart_priority_for_beat(const PriorityInput& beat, const library::BeatMeta* meta,
                                 const std::string& bounce_fmt, const std::optional<std::string>& bounce_status);
std::string next_action_for_beat(const PriorityInput& beat, const library::BeatMeta* meta,
                                 const std::string& bounce_fmt, const std::optional<std::string>& bounce_status);

// Whether a project has a render status at all (FL Studio projects only).
bool has_bounce_status(const std::string& flp_path);

}  // namespace wrenly::api
