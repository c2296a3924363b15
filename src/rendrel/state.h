// Render jobs, the in-memory render state, and the render status of a beat.
#pragma once

#include "library/library.h"
#include "platform/child_process.h"
#include "util/json.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wrenly::rendrel {

using util::Json;

inline constexpr const char* RENDREL_FORMATS[] = {"mp3", "wav"};
inline constexpr size_t RENDREL_HISTORY_LIMIT = 40;
inline constexpr double RENDER_OUTDATED_TOLERANCE_SEC = 5.0;

// A queued render.
struct RenderJob {
  std::string id;            // beat id, also the job's identity
  std::string project_path;  // the .flp to render
  std::string format;        // "wav" or "mp3"
  std::string output_dir;    // empty: beside the project
  std::string collision_policy = "new";
  double queued_at = 0;
};

// The running job with its progress.
struct RunningJob {
  RenderJob job;
  double started_at = 0;
  int progress_percent = 0;
  std::string progress_stage = "Queued";
  std::string progress_detail = "Waiting to start";
  double progress_updated_at = 0;
};

// The FL Studio this program started for the running job, and the job's cancel request.
struct ProcessRef {
  std::shared_ptr<platform::ChildProcess> process;  // set from launch until the render ends
  bool cancel = false;
};

struct RendrelState {
  std::vector<RenderJob> queue;
  std::optional<RunningJob> current;
  std::vector<Json> history;  // newest first
  bool fl_close_grant = false;
  ProcessRef proc;
};

// The one lock of the render state. Never hold it while taking another lock.
std::mutex& rendrel_lock();
// The state itself; touch it only under rendrel_lock().
RendrelState& rendrel_state();

// A copy of what status evaluation needs, taken once per request.
struct QueueSnapshot {
  std::optional<RenderJob> current;
  std::string current_format_lower;
  std::set<std::pair<std::string, std::string>> queue_keys;  // (id, lower-cased format)
  bool queue_nonempty = false;
};
QueueSnapshot rendrel_queue_snapshot();

// "rendering", "queued" or "".
std::string rendrel_runtime_state(const std::string& beat_id, const std::string& fmt, const QueueSnapshot* snapshot);
// From one bounce entry: "missing", "outdated", "done", "failed" or "never".
std::string resolve_persisted_bounce_status(const std::string& project_path, const library::BounceEntry& entry);
// Whether the scan already found a usable current render.
bool has_current_render_for_bounce(const std::string& render_state, const std::string& latest_export_path,
                                   bool has_export);
// One status for the beat: the live queue first, then the scan's verdict, then the stored entry.
std::string effective_bounce_status(const std::string& beat_id, const std::string& project_path,
                                    const library::BeatMeta* meta, const std::string& fmt,
                                    const std::string& render_state, const std::string& latest_export_path,
                                    bool has_export, const QueueSnapshot* snapshot);
std::string bounce_status_label(const std::string& status);
std::string bounce_error_hint(const std::string& error);
// "mp3" or "wav" (anything else, and empty, is "wav").
std::string normalise_render_format(const std::string& fmt);

// Bookkeeping of a finished render in the library document.
void update_bounce_success(const std::string& beat_id, const std::string& fmt, const std::string& project_path,
                           const std::string& out_path);
void update_bounce_failure(const std::string& beat_id, const std::string& fmt, const std::string& error);

// Progress of the running job; percent is rounded and clamped, nullopt leaves it.
void rendrel_update_current_progress(const std::string& job_id, const std::string& stage,
                                     std::optional<double> percent, const std::string& detail);
// Appends a finished job's entry, newest first, keeping at most RENDREL_HISTORY_LIMIT.
void rendrel_append_history(Json entry);

}  // namespace wrenly::rendrel

namespace wrenly::rendrel {
// Registers the render state's shut-down step: cancel the running job and end its process.
void register_hooks();
}  // namespace wrenly::rendrel
