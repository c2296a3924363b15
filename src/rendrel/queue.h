// The render queue's operations: enqueueing with its refusals, cancelling, the status record the
// interface polls, and the Markdown report.
#pragma once

#include "rendrel/preflight.h"
#include "rendrel/state.h"
#include "util/json.h"

#include <optional>
#include <string>
#include <utility>

namespace wrenly::rendrel {

inline constexpr const char* RENDREL_RENDERER_MODE = "fl_studio_supervised_cli_worker_0657";
inline constexpr size_t RD_STATUS_QUEUE_PREVIEW = 60;
inline constexpr size_t RD_STATUS_HISTORY = 20;
inline constexpr size_t RD_REPORT_HISTORY = 30;

Json job_json(const RenderJob& job);
Json running_job_json(const RunningJob& running);

struct EnqueueRequest {
  std::string beat_id;
  std::string project_path;
  std::string format;            // empty: the setting
  std::string output_dir;        // empty: the setting
  bool force = false;
  std::string collision_policy;  // empty: the setting
};
// (queued, message). lookup and snapshot may be shared by a batch; null builds fresh ones.
std::pair<bool, std::string> rendrel_enqueue(const EnqueueRequest& request, const ProjectLookup* lookup,
                                             const QueueSnapshot* queue_snapshot);

// Removes queued jobs (of one beat, or all) and flags the running one; answers the count cleared.
int64_t rendrel_cancel(const std::optional<std::string>& beat_id);

// The Rendrel settings as the routes answer them.
Json rendrel_settings_json();

// The record of GET /api/rendrel/status.
Json rendrel_status();

// Writes the report into rendrel_reports; the path, or nullopt when there is nothing to report.
// Throws when the file cannot be written.
std::optional<std::string> rendrel_write_report();

}  // namespace wrenly::rendrel
