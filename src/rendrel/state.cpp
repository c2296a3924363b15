/*
 * Holds the single RendrelState with its mutex and derives a project's bounce status. The status
 * is decided in order: live queue state from a snapshot, then the index row's export state, then
 * the bounce entry persisted in the library document. Bounce results are written to that document
 * under library::update_lock, while progress and history touch only the in-memory state under
 * rendrel_lock.
 */
#include "rendrel/state.h"

#include "rendrel/fl_control.h"
#include "rendrel/worker.h"

#include "platform/notify.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

#include <cmath>

namespace wrenly::rendrel {

// Like rendrel_state, allocated once and never destroyed, so it stays valid during program exit.
std::mutex& rendrel_lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

RendrelState& rendrel_state() {
  static RendrelState* s = new RendrelState;
  return *s;
}

std::string normalise_render_format(const std::string& fmt) {
  std::string f = util::to_lower_ascii(util::trim(fmt));
  // Example: " MP3 " gives mp3, while "flac" or an empty value gives wav.
  return f == "mp3" ? "mp3" : "wav";
}

// Captures the queue once under the lock, so a batch can check many projects without locking
// again. Jobs with an empty id add no key, but they still make queue_nonempty true.
QueueSnapshot rendrel_queue_snapshot() {
  QueueSnapshot snap;
  std::lock_guard<std::mutex> l(rendrel_lock());
  const RendrelState& st = rendrel_state();
  if (st.current) {
    snap.current = st.current->job;
    snap.current_format_lower = util::to_lower_ascii(st.current->job.format);
  }
  for (const RenderJob& j : st.queue)
    if (!j.id.empty()) snap.queue_keys.emplace(j.id, util::to_lower_ascii(j.format));
  snap.queue_nonempty = !st.queue.empty();
  return snap;
}

// An empty beat id asks about the queue as a whole. An empty fmt matches any format: lower_bound
// on (id, "") lands on the first key for that id, because "" sorts before every format.
std::string rendrel_runtime_state(const std::string& beat_id, const std::string& fmt, const QueueSnapshot* snapshot) {
  QueueSnapshot fresh;
  if (!snapshot) {
    fresh = rendrel_queue_snapshot();
    snapshot = &fresh;
  }
  std::string target = util::to_lower_ascii(fmt);
  if (beat_id.empty()) {
    if (snapshot->current) return "rendering";
    return snapshot->queue_nonempty ? "queued" : "";
  }
  if (snapshot->current && snapshot->current->id == beat_id &&
      (target.empty() || target == snapshot->current_format_lower))
    return "rendering";
  if (!target.empty()) return snapshot->queue_keys.count({beat_id, target}) ? "queued" : "";
  auto it = snapshot->queue_keys.lower_bound({beat_id, ""});
  return (it != snapshot->queue_keys.end() && it->first == beat_id) ? "queued" : "";
}

// When an output path is recorded, the result is missing if the file is gone, outdated if the
// project changed more than RENDER_OUTDATED_TOLERANCE_SEC after the recorded time, and done
// otherwise. Example: recorded 1000 and project mtime 1000 plus the tolerance plus 1 gives
// outdated. Without a path, the result is failed or never.
std::string resolve_persisted_bounce_status(const std::string& project_path, const library::BounceEntry& entry) {
  if (!entry.path.empty()) {
    if (!util::path_exists(entry.path)) return "missing";
    util::FileStat project = util::stat_path(project_path);
    double project_mtime = project.exists ? project.mtime : 0.0;
    // A non-finite recorded time becomes 0, and a zero on either side skips the outdated
    // comparison, giving done.
    double recorded = std::isfinite(entry.project_mtime_at_bounce) ? entry.project_mtime_at_bounce : 0.0;
    if (project_mtime != 0.0 && recorded != 0.0 && project_mtime - recorded > RENDER_OUTDATED_TOLERANCE_SEC)
      return "outdated";
    return "done";
  }
  if (entry.last_result == "failed" || !entry.last_error.empty()) return "failed";
  return "never";
}

bool has_current_render_for_bounce(const std::string& render_state, const std::string& latest_export_path,
                                   bool has_export) {
  // "up_to_date" decides true, and "none", "missing" or "outdated" decide false; any other value,
  // including an empty one, falls back to checking that the latest export file exists.
  std::string s = util::to_lower_ascii(util::trim(render_state));
  if (s == "up_to_date") return true;
  if (s == "none" || s == "missing" || s == "outdated") return false;
  return has_export && !latest_export_path.empty() && util::file_exists(latest_export_path);
}

std::string effective_bounce_status(const std::string& beat_id, const std::string& project_path,
                                    const library::BeatMeta* meta, const std::string& fmt,
                                    const std::string& render_state, const std::string& latest_export_path,
                                    bool has_export, const QueueSnapshot* snapshot) {
  std::string format = util::to_lower_ascii(fmt);
  // Defaulting the format here means the queue lookup and the bounce entry are checked against the
  // same format.
  if (format.empty()) format = library::default_bounce_format();
  std::string runtime = rendrel_runtime_state(beat_id, format, snapshot);
  if (!runtime.empty()) return runtime;
  if (has_current_render_for_bounce(render_state, latest_export_path, has_export)) return "done";
  library::BounceEntry entry = meta ? library::get_bounce_entry(*meta, format) : library::BounceEntry{};
  return resolve_persisted_bounce_status(project_path, entry);
}

std::string bounce_status_label(const std::string& status) {
  if (status == "queued") return "Queued";
  if (status == "rendering") return "Rendering";
  if (status == "done") return "Up to date";
  if (status == "outdated") return "Outdated";
  if (status == "missing") return "Missing output";
  if (status == "failed") return "Failed";
  return "Needs bounce";
}

std::string bounce_error_hint(const std::string& error) {
  std::string t = util::to_lower(util::trim(error));
  auto has = [&](const char* w) { return t.find(w) != std::string::npos; };
  // The checks run in order, so "sample not found" gets the sample hint before the general "not
  // found" one. Example: "Plugin failed to load" gives the plugin hint; text with no match gets
  // the last, general advice.
  if (t.empty()) return "";
  if (has("sample") && (has("missing") || has("not found"))) return "Missing sample or broken file path.";
  if (has("plugin") && (has("missing") || has("not found") || has("load")))
    return "A plugin is missing or failed to load.";
  if (has("timeout")) return "FL Studio or a plugin likely hung during render.";
  if (has("cancel")) return "Render cancelled by the user.";
  if (has("not found")) return "A required file could not be found.";
  return "Open the project in FL Studio and check the first warning dialog.";
}

void update_bounce_success(const std::string& beat_id, const std::string& fmt, const std::string& project_path,
                           const std::string& out_path) {
  std::string format = normalise_render_format(fmt);
  // The file stats are read before the library lock is taken; the hook and the notification fire
  // after it is released.
  util::FileStat out = util::stat_path(out_path);
  util::FileStat project = util::stat_path(project_path);
  std::string now = util::utc_now_iso();
  {
    std::lock_guard<std::mutex> lock(library::update_lock());
    library::Document doc = library::load_data();
    library::BeatMeta& meta = library::get_or_create_beat_meta(doc, beat_id);
    library::BounceEntry& e = meta.bounce.at(format);
    e.path = out_path;
    e.last_success_at = now;
    e.project_mtime_at_bounce = project.exists ? project.mtime : 0.0;
    e.output_mtime = out.exists ? out.mtime : 0.0;
    e.output_size = out.exists ? static_cast<int64_t>(out.size) : 0;
    // A success clears any earlier error, so resolve_persisted_bounce_status then goes by the
    // output path.
    e.last_error = "";
    e.last_attempt_at = now;
    e.last_result = "success";
    library::save_data(doc);
  }
  app::fire(app::Hook::FoldersChanged);
  std::string name = util::stem(out_path);
  if (name.empty()) name = "project";
  platform::wrenly_notify("Bounce finished", name + " (" + util::to_upper_ascii(format) + ")");
}

void update_bounce_failure(const std::string& beat_id, const std::string& fmt, const std::string& error) {
  // Without a beat id there is nothing to record against, so the failure is dropped.
  if (beat_id.empty()) return;
  std::string format = normalise_render_format(fmt);
  std::string message = util::trim(error);
  if (message.empty()) message = "Bounce failed";
  std::string hint = bounce_error_hint(message);
  std::string now = util::utc_now_iso();
  std::lock_guard<std::mutex> lock(library::update_lock());
  library::Document doc = library::load_data();
  library::BeatMeta& meta = library::get_or_create_beat_meta(doc, beat_id);
  library::BounceEntry& e = meta.bounce.at(format);
  // Example: "Timeout after 2700s" is stored with " | Hint: " and the timeout hint appended.
  e.last_error = hint.empty() ? message : message + " | Hint: " + hint;
  e.last_attempt_at = now;
  e.last_result = "failed";
  library::save_data(doc);
}

void rendrel_update_current_progress(const std::string& job_id, const std::string& stage,
                                     std::optional<double> percent, const std::string& detail) {
  std::optional<int> pct;
  // Rounds to the nearest whole number and clamps to 0 to 100; NaN or infinity leaves the percent
  // unchanged. Example: 101.6 gives 100, 42.4 gives 42 and -3 gives 0.
  if (percent && std::isfinite(*percent))
    pct = static_cast<int>(std::clamp(std::nearbyint(*percent), 0.0, 100.0));
  double now = util::now_epoch();
  std::lock_guard<std::mutex> l(rendrel_lock());
  auto& cur = rendrel_state().current;
  if (!cur) return;
  // An empty job_id applies to whatever job is running; a different id is ignored, so late updates
  // from an earlier job cannot overwrite the current one.
  if (!job_id.empty() && job_id != cur->job.id) return;
  if (pct) cur->progress_percent = *pct;
  if (!stage.empty()) cur->progress_stage = stage;
  if (!detail.empty()) cur->progress_detail = detail;
  cur->progress_updated_at = now;
}

void rendrel_append_history(Json entry) {
  std::lock_guard<std::mutex> l(rendrel_lock());
  auto& h = rendrel_state().history;
  // Newest entries go to the front, which is the order copy_state relies on when it takes the
  // first entries. The list is cut to RENDREL_HISTORY_LIMIT.
  h.insert(h.begin(), std::move(entry));
  if (h.size() > RENDREL_HISTORY_LIMIT) h.resize(RENDREL_HISTORY_LIMIT);
}

}  // namespace wrenly::rendrel

namespace wrenly::rendrel {

void register_hooks() {
  static std::once_flag once;
  // call_once makes repeated calls register each hook only once. On shutdown, the cancel flag is
  // set under the lock and the process is terminated after the lock is released.
  std::call_once(once, [] {
  app::add_hook(app::Hook::Start, "render worker", [] { ensure_rendrel_worker(); });
  app::add_hook(app::Hook::Shutdown, "render process", [] {
    {
      std::lock_guard<std::mutex> l(rendrel_lock());
      rendrel_state().proc.cancel = true;
    }
    // The render process lives in its own process group and would outlive the program.
    terminate_owned_process(true);
  });
  });
}

}  // namespace wrenly::rendrel
