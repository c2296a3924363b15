/*
 * Keeps the render queue in the shared state guarded by rendrel_lock. rendrel_enqueue resolves a
 * request against the index, refuses a project that is already up to date or already queued or
 * rendering in the same format, appends the job and wakes the worker. rendrel_cancel removes
 * queued jobs and raises the cancel flag of the running one. rendrel_status and
 * rendrel_write_report each copy the state under the lock and then format the copy outside it. The
 * status also carries settings and a cached probe of the executable, so frequent polls do not
 * repeat that search.
 */
#include "rendrel/queue.h"

#include "library/library.h"
#include "rendrel/fl_control.h"
#include "rendrel/host.h"
#include "rendrel/worker.h"
#include "settings/settings.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/time.h"

#include <filesystem>

namespace wrenly::rendrel {

// Holds the fields that every job record shares; running_job_json adds progress to this same
// object, so queued and running entries use the same key names.
Json job_json(const RenderJob& job) {
  return Json{{"id", job.id},
              {"project_path", job.project_path},
              {"format", job.format},
              {"output_dir", job.output_dir},
              {"collision_policy", job.collision_policy},
              {"queued_at", job.queued_at}};
}

Json running_job_json(const RunningJob& r) {
  Json j = job_json(r.job);
  j["started_at"] = r.started_at;
  j["progress_percent"] = r.progress_percent;
  j["progress_stage"] = r.progress_stage;
  j["progress_detail"] = r.progress_detail;
  j["progress_updated_at"] = r.progress_updated_at;
  return j;
}

// Steps run in this order: fill empty fields from the settings, resolve the project, reject a
// project already bounced, then check for duplicates under the lock. Only that last check sees the
// live queue.
std::pair<bool, std::string> rendrel_enqueue(const EnqueueRequest& req, const ProjectLookup* lookup,
                                             const QueueSnapshot* queue_snapshot) {
  settings::RendrelConfig cfg = settings::rendrel_config_defaults();
  // normalise_render_format turns any value other than mp3, including an empty one, into wav, so
  // later format comparisons only see lower-case mp3 or wav.
  std::string format = normalise_render_format(req.format.empty() ? cfg.rendrel_format : req.format);
  std::string output_dir = req.output_dir.empty() ? cfg.rendrel_output_dir : req.output_dir;
  std::string policy = util::to_lower_ascii(util::trim(req.collision_policy.empty() ? cfg.rendrel_collision_policy
                                                                                    : req.collision_policy));
  // Policy text is trimmed and lower-cased first, so " Replace " becomes "replace"; any other
  // value, such as "skip", falls back to "new".
  if (policy != "new" && policy != "replace") policy = "new";

  // A refusal from resolution is passed on unchanged as the message.
  Resolution res = rendrel_find_indexed_project(req.beat_id, req.project_path, lookup);
  if (!res.project) return {false, res.error};
  const ResolvedProject& project = *res.project;
  auto doc = library::load_data_readonly();
  const scan::BeatRow* row = project.beat.get();
  // For a project found only on disk, row is null and the index fields go in as empty or false, so
  // the status depends only on the queue and the persisted bounce entry. A null queue_snapshot
  // makes rendrel_runtime_state take a fresh one.
  std::string status = effective_bounce_status(project.id, project.project_path, doc->beats.find(project.id), format,
                                               row ? row->export_state : "", row ? row->latest_export_path : "",
                                               row && row->has_export, queue_snapshot);
  // force only overrides the "done" refusal. A "queued" or "rendering" status is not refused here;
  // the duplicate check below catches those cases against the live queue.
  if (!req.force && status == "done") return {false, "Already bounced and up to date."};

  auto ctx = rendrel_context();
  RenderJob job{project.id, project.project_path, format, output_dir, policy, ctx->clock->wall()};
  {
    std::lock_guard<std::mutex> l(rendrel_lock());
    RendrelState& st = rendrel_state();
    // A duplicate means the same beat id and the same lower-case format, so one beat can be queued
    // once as wav and once as mp3. job.format is already lower-case after normalisation.
    auto same = [&](const RenderJob& j) { return j.id == job.id && util::to_lower_ascii(j.format) == format; };
    if (st.current && same(st.current->job)) return {false, "Already rendering this format."};
    for (const RenderJob& j : st.queue)
      if (same(j)) return {false, "Already queued."};
    st.queue.push_back(job);
  }
  // The worker is started and woken only after the lock scope has closed.
  ensure_rendrel_worker();
  wake_rendrel_worker();
  return {true, "Queued."};
}

// Returns the number of queued jobs removed, plus one when the running job matches and is flagged.
// Example: two queued jobs of beat X, with X also rendering, returns 3. The running job stays in
// the state; only its cancel flag is set.
int64_t rendrel_cancel(const std::optional<std::string>& beat_id) {
  std::lock_guard<std::mutex> l(rendrel_lock());
  RendrelState& st = rendrel_state();
  int64_t cleared = 0;
  if (beat_id) {
    // remove_if moves the kept jobs to the front in their original order, so end minus keep is the
    // number removed.
    auto keep = std::remove_if(st.queue.begin(), st.queue.end(), [&](const RenderJob& j) { return j.id == *beat_id; });
    cleared = st.queue.end() - keep;
    st.queue.erase(keep, st.queue.end());
    if (st.current && st.current->job.id == *beat_id) {
      st.proc.cancel = true;
      ++cleared;
    }
  } else {
    cleared = static_cast<int64_t>(st.queue.size());
    st.queue.clear();
    // Without an id, the running job is flagged but not added to the count, which covers queued
    // jobs only.
    if (st.current) st.proc.cancel = true;
  }
  return cleared;
}

namespace {

// What a status poll reuses for a few seconds: the executable search and the process listing.
struct PollCache {
  std::mutex mu;
  // Monotonic time of the last refresh; nullopt until the first poll fills the cache.
  std::optional<double> ts;
  const util::Clock* clock = nullptr;  // the clock ts was read from
  std::string fl_path;
  bool fl_valid = false;
  bool fl_running = false;
};

PollCache& poll_cache() {
  // Allocated once and never destroyed, so it stays usable by calls made during program exit.
  static auto* c = new PollCache;
  return *c;
}

struct FlSummary {
  std::string path;
  bool valid = false, running = false;
};

FlSummary cached_fl_summary() {
  auto ctx = rendrel_context();
  PollCache& c = poll_cache();
  std::lock_guard<std::mutex> l(c.mu);
  double now = ctx->clock->monotonic();
  // Refreshes when the cache was never filled, when the context now uses a different clock object,
  // when monotonic time went backwards, or once the ttl has passed. Example: with a ttl of 5 and
  // ts at 100, a poll at 104.9 reuses the values and a poll at 105 refreshes them.
  if (!c.ts || c.clock != ctx->clock || now < *c.ts || now - *c.ts >= ctx->timings->status_poll_cache_ttl) {
    c.fl_path = find_windows_fl_executable();
    // Validation runs only when a path was found; with an empty path, valid is false.
    c.fl_valid = !c.fl_path.empty() && validate_fl_studio_executable(c.fl_path).ok;
    c.fl_running = !fl_studio_running_processes(true).empty();
    c.ts = now;
    c.clock = ctx->clock;
  }
  // Values are copied out, so callers use them after c.mu is released.
  return {c.fl_path, c.fl_valid, c.fl_running};
}

Json settings_json(const settings::RendrelConfig& c) {
  return Json{{"rendrel_enabled", c.rendrel_enabled},
              {"rendrel_format", c.rendrel_format},
              {"rendrel_output_dir", c.rendrel_output_dir},
              {"rendrel_timeout_seconds", c.rendrel_timeout_seconds},
              {"rendrel_low_priority", c.rendrel_low_priority},
              {"rendrel_collision_policy", c.rendrel_collision_policy},
              {"rendrel_force_fl_background", c.rendrel_force_fl_background},
              {"rendrel_keep_final_render_open", c.rendrel_keep_final_render_open},
              {"rendrel_render_mode", c.rendrel_render_mode}};
}

struct StateCopy {
  std::optional<RunningJob> current;
  std::vector<RenderJob> queue;
  std::vector<Json> history;
};

// History is kept newest-first, so the first history_limit entries are the most recent. Example:
// 45 entries with a limit of 20 copies the newest 20.
StateCopy copy_state(size_t history_limit) {
  std::lock_guard<std::mutex> l(rendrel_lock());
  const RendrelState& st = rendrel_state();
  StateCopy c{st.current, st.queue, {}};
  c.history.assign(st.history.begin(), st.history.begin() + std::min(history_limit, st.history.size()));
  return c;
}

}  // namespace

Json rendrel_settings_json() { return settings_json(settings::rendrel_config_defaults()); }

// The queue list is cut to RD_STATUS_QUEUE_PREVIEW entries, but queue_count and queue_keys cover
// every queued job. Each key has the form "id::format", with the format in lower case.
Json rendrel_status() {
  StateCopy st = copy_state(RD_STATUS_HISTORY);
  settings::RendrelConfig cfg = settings::rendrel_config_defaults();
  FlSummary fl = cached_fl_summary();
  Json queue = Json::array(), keys = Json::array();
  for (size_t i = 0; i < st.queue.size(); ++i) {
    if (i < RD_STATUS_QUEUE_PREVIEW) queue.push_back(job_json(st.queue[i]));
    keys.push_back(st.queue[i].id + "::" + util::to_lower_ascii(st.queue[i].format));
  }
  // Apart from timeout_seconds and force_fl_background, which come from the settings, this block
  // holds fixed values.
  Json worker{{"mode", RENDREL_RENDERER_MODE},
              {"max_concurrent", 1},
              {"separate_process", true},
              {"state_machine", true},
              {"uses_command_line_render", true},
              {"restarts_fl_before_render", true},
              {"closes_existing_fl_after_warning", true},
              {"background_mode", "supervised_process_tree_popup_guard"},
              {"popup_dismisser", true},
              {"supervises_process_tree", true},
              {"unknown_dialog_timeout_seconds", 75},
              {"timeout_seconds", cfg.rendrel_timeout_seconds},
              {"force_fl_background", cfg.rendrel_force_fl_background},
              {"keep_final_render_open", false}};
  return Json{{"current", st.current ? running_job_json(*st.current) : Json(nullptr)},
              {"queue", queue},
              {"queue_count", st.queue.size()},
              {"queue_keys", keys},
              {"history", st.history},
              {"settings", settings_json(cfg)},
              {"render_mode", cfg.rendrel_render_mode},
              {"fl_studio_path", fl.path},
              {"fl_studio_valid", fl.valid},
              {"fl_studio_running", fl.running},
              {"worker", worker}};
}

namespace {

// The summary counts only the history copied for the report, at most RD_REPORT_HISTORY entries. An
// entry counts as rendered when ok is set, otherwise as cancelled when cancelled is set, otherwise
// as failed.
std::vector<std::string> report_lines(const StateCopy& st, double now) {
  int64_t rendered = 0, cancelled = 0, failed = 0;
  for (const Json& h : st.history) {
    if (h.value("ok", false)) ++rendered;
    else if (h.value("cancelled", false)) ++cancelled;
    else ++failed;
  }
  std::vector<std::string> out = {"# Wrenly Rendrel Report", "", "Created: " + util::local_datetime(now),
                                  std::string("Wrenly version: ") + app::APP_DISPLAY_VERSION, "", "## Summary",
                                  "- Rendered: " + std::to_string(rendered),
                                  "- Skipped/cancelled: " + std::to_string(cancelled),
                                  "- Failed / needs attention: " + std::to_string(failed),
                                  "- Still queued: " + std::to_string(st.queue.size()), ""};
  if (st.current) {
    out.insert(out.end(), {"## Current job", "- Project: `" + st.current->job.project_path + "`",
                           "- Stage: " + st.current->progress_stage, "- Detail: " + st.current->progress_detail, ""});
  }
  if (!st.queue.empty()) {
    out.push_back("## Queue");
    for (size_t i = 0; i < st.queue.size(); ++i)
      out.push_back(std::to_string(i + 1) + ". `" + st.queue[i].project_path + "`");
    out.push_back("");
  }
  if (!st.history.empty()) out.push_back("## Recent jobs");
  for (size_t i = 0; i < st.history.size(); ++i) {
    const Json& h = st.history[i];
    // Returns empty text for a field that is absent or not a string, so such fields print as empty
    // backticks instead of throwing.
    auto text = [&](const char* key) { return h.contains(key) && h[key].is_string() ? h[key].get<std::string>() : ""; };
    std::string state = h.value("ok", false) ? "Done" : h.value("cancelled", false) ? "Cancelled" : "Needs attention";
    std::string out_path = text("out_path");
    // A missing or non-numeric duration prints as 0.
    double duration = h.contains("duration") && h["duration"].is_number() ? h["duration"].get<double>() : 0.0;
    out.insert(out.end(), {"### " + std::to_string(i + 1) + ". " + state, "- Project: `" + text("project_path") + "`",
                           "- Format: " + util::to_upper_ascii(text("format")),
                           out_path.empty() ? "- Export: none" : "- Export: `" + out_path + "`",
                           "- Duration: " + util::format_double(duration) + " seconds"});
    if (!text("error").empty()) out.push_back("- Error: " + text("error"));
    if (!text("hint").empty()) out.push_back("- Hint: " + text("hint"));
    if (h.contains("warnings") && h["warnings"].is_array() && !h["warnings"].empty()) {
      std::vector<std::string> w;
      // Warnings that are not strings are written as their JSON text.
      for (const Json& x : h["warnings"]) w.push_back(x.is_string() ? x.get<std::string>() : x.dump());
      out.push_back("- Warnings: " + util::join(w, "; "));
    }
    out.push_back("");
  }
  return out;
}

}  // namespace

// Returns nullopt only when there is no history, no running job and no queue. Directory creation
// and the atomic write can throw; the caller turns those exceptions into an error response.
std::optional<std::string> rendrel_write_report() {
  StateCopy st = copy_state(RD_REPORT_HISTORY);
  if (st.history.empty() && !st.current && st.queue.empty()) return std::nullopt;
  double now = rendrel_context()->clock->wall();
  std::string folder = util::normpath(util::path_join(app::paths().user_data_dir, "rendrel_reports"));
  std::filesystem::create_directories(util::to_path(folder));
  std::string path = util::normpath(util::path_join(folder, "Rendrel-Report-" + util::local_stamp(now) + ".md"));
  // Trimming drops the blank line that ends the last section, and the added newline makes the file
  // end with exactly one newline.
  std::string text = util::trim(util::join(report_lines(st, now), "\n")) + "\n";
  util::atomic_write(path, text);
  return path;
}

}  // namespace wrenly::rendrel
