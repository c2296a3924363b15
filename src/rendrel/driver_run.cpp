// One supervised FL Studio run: launch, the monitor loop, and accepting the file it wrote.
#include "rendrel/driver.h"
#include "rendrel/fl_control.h"
#include "rendrel/host.h"
#include "rendrel/output.h"
#include "settings/settings.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
#include <filesystem>

namespace wrenly::rendrel {

namespace {

RenderResult fail(std::string error) { return {false, "", std::move(error)}; }

void progress(const std::string& job_id, const char* stage, int pct, const std::string& detail) {
  rendrel_update_current_progress(job_id, stage, pct, detail);
}

// The cancel flag is read under rendrel_lock, the same lock launch uses when it publishes the
// process.
bool cancel_requested() {
  std::lock_guard<std::mutex> l(rendrel_lock());
  return rendrel_state().proc.cancel;
}

void set_owned(std::shared_ptr<platform::ChildProcess> process) {
  std::lock_guard<std::mutex> l(rendrel_lock());
  rendrel_state().proc.process = std::move(process);
}

// Used for the /O argument: "dir/beat.wav" gives "dir/beat".
std::string without_extension(const std::string& path) {
  return path.substr(0, path.size() - util::extension(path).size());
}

// What one render needs while FL Studio runs.
struct Run {
  std::string project, out, fmt, job_id;
  std::shared_ptr<const RendrelContext> ctx;
  // A default only; rendrel_run_fl replaces it with the clamped setting.
  double limit = 2700;
  // Wall time bounds the output-file search; monotonic time measures elapsed time for the limit.
  double started_wall = 0, started = 0;
  std::shared_ptr<platform::ChildProcess> child;
  std::shared_ptr<SupervisorState> state;
};

// One pass of the monitor. Answers the exit code once FL Studio has gone, a failure, or nothing
// (go on) with the pause before the next pass.
struct Pass {
  std::optional<int> exit_code;
  std::optional<std::string> failure;
  double pause = 0;
};

// Exit is checked first, so a process that has already ended is never cancelled or timed out.
// Cancel comes before the time limit, and a blocked dialog comes before the progress reports.
// Every failure path terminates the process first.
Pass monitor_pass(Run& r) {
  const RendrelTimings& t = *r.ctx->timings;
  util::Clock& clock = *r.ctx->clock;
  if (auto code = r.child->poll()) return {code, std::nullopt, 0};
  double elapsed = std::max(0.0, clock.monotonic() - r.started);
  if (cancel_requested()) {
    terminate_owned_process(true);
    return {std::nullopt, "Cancelled.", 0};
  }
  if (elapsed > r.limit) {
    terminate_owned_process(true);
    if (r.state->awaiting_start().value_or(false))
      return {std::nullopt,
              "Render mode is set to press Start yourself, but Start was never pressed in FL Studio's export window. "
              "Switch render mode to Automatic in Settings if you want Rendrel to press it for you.",
              0};
    return {std::nullopt,
            "FL Studio render timed out after " + std::to_string(static_cast<int64_t>(r.limit / 60)) + " minutes. " +
                rendrel_blocked_message(*r.state),
            0};
  }
  auto blocked = r.state->blocked_dialog();
  if (blocked) {
    std::string message = rendrel_blocked_message(*r.state);
    progress(r.job_id, "Waiting on FL/VST dialog", 18, message);
    // The dialog's own wall-clock start is compared against dialog_limit, independent of the
    // overall limit.
    if (clock.wall() - blocked->since >= t.dialog_limit) {
      terminate_owned_process(true);
      return {std::nullopt, message, 0};
    }
    return {std::nullopt, std::nullopt, t.blocked_poll};
  }
  std::string seen = rendrel_find_output_file(r.project, r.out, r.fmt, r.started_wall, t.monitor_search, false);
  if (!seen.empty()) {
    int64_t size = static_cast<int64_t>(util::stat_path(seen).size);
    double now = clock.wall();
    r.state->set_last_output_size(size);
    r.state->set_last_output_seen_at(now);
    progress(r.job_id, "Rendering Playlist in FL Studio", 55, "Writing render file: " + util::base_name(seen));
  } else if (r.state->awaiting_start().value_or(false)) {
    progress(r.job_id, "Waiting for you", 20, "Press Start in FL Studio's export window to begin this render");
  } else if (elapsed < 20) {
    progress(r.job_id, "Loading Playlist arrangement", 15, "Waiting for FL Studio to start Playlist rendering");
  } else {
    progress(r.job_id, "Rendering Playlist in FL Studio", 25, "Rendering through supervised CLI worker");
  }
  return {std::nullopt, std::nullopt, t.render_poll};
}

// Starts FL Studio on the project; a failure text when it could not be started or the job was
// cancelled before it was.
std::optional<std::string> launch(Run& r, const std::string& exe) {
  std::vector<std::string> argv = {exe, "/R", r.project, "/E" + r.fmt, "/O" + without_extension(r.out)};
  // Both start times are taken before launching, so any file the child writes is newer than
  // started_wall.
  r.started_wall = r.ctx->clock->wall();
  r.started = r.ctx->clock->monotonic();
  std::string error;
  r.child = r.ctx->host->start(argv, util::dir_name(r.project), &error);
  if (!r.child) return "Could not launch FL Studio: " + error;
  bool cancelled;
  {
    std::lock_guard<std::mutex> l(rendrel_lock());
    rendrel_state().proc.process = r.child;
    cancelled = rendrel_state().proc.cancel;
  }
  if (cancelled) {
    terminate_owned_process(true);
    set_owned(nullptr);
    return "Cancelled.";
  }
  return std::nullopt;
}

// Watches FL Studio until it exits (its code) or the render fails (the text); window automation
// runs beside it and stops after FL Studio has gone.
std::pair<std::optional<int>, std::string> supervise(Run& r, const std::string& render_mode) {
  r.state = std::make_shared<SupervisorState>(render_mode.empty() ? "auto" : render_mode);
  // Automation starts before the first monitor pass, so dialogs are handled from the beginning.
  rendrel_start_suppressor(r.child->pid(), r.state);
  progress(r.job_id, "Loading Playlist arrangement", 12, "FL Studio is opening the saved project for Playlist Rendrel");
  Pass pass;
  while (true) {
    pass = monitor_pass(r);
    if (pass.exit_code || pass.failure) break;
    r.ctx->clock->sleep_for(pass.pause);
  }
  // On Windows, automation keeps running through exit_grace after the process has ended, and only
  // then stops.
  if (r.ctx->host->is_windows()) r.ctx->clock->sleep_for(r.ctx->timings->exit_grace);
  rendrel_stop_suppressor();
  set_owned(nullptr);
  // exit_code is empty whenever a failure ended the loop.
  return {pass.exit_code, pass.failure.value_or("")};
}

// After FL Studio has exited: find, settle, verify, and move the render to the requested name.
RenderResult accept(Run& r) {
  const RendrelTimings& t = *r.ctx->timings;
  progress(r.job_id, "Finalising export", 90, "Waiting for FL Studio to release the render file");
  // Searched again after exit with output_search and true, unlike the monitor's own search.
  std::string found = rendrel_find_output_file(r.project, r.out, r.fmt, r.started_wall, t.output_search, true);
  if (found.empty()) return fail("Render finished but output file not found.");
  rendrel_wait_file_unlocked(found, t.unlock_wait, 3);
  progress(r.job_id, "Verifying render", 95, "Checking the rendered audio file");
  RenderVerification v = verify_render_output(found, r.project, true, r.job_id);
  if (!v.ok) {
    std::string warnings = v.warnings.empty() ? "Output verification failed." : util::join(v.warnings, "; ");
    // playlist_ok chooses the message: a generic verification failure, or a refusal by the
    // Playlist check.
    return fail(v.playlist_ok ? "Render finished but verification failed: " + warnings
                              : "Playlist Rendrel refused this export: " + warnings);
  }
  std::string final_path = found;
  // Comparing resolved paths avoids a rename when both spellings name the same file.
  if (rendrel_realpath(found) != rendrel_realpath(r.out)) {
    std::error_code ec;
    std::filesystem::create_directories(util::to_path(util::dir_name(r.out)), ec);
    std::filesystem::rename(util::to_path(found), util::to_path(r.out), ec);
    // A failed move keeps the file where it is and still counts as success.
    if (ec) {
      util::log_runtime("Could not move render to " + r.out + ": " + ec.message() + ". Keeping it at " + found + ".",
                        "warning");
    } else {
      util::log_runtime("Rendrel moved the render to the requested output path: " + util::base_name(r.out), "info");
      final_path = r.out;
    }
  }
  progress(r.job_id, "Finished", 100, "Render completed and verified");
  return {true, final_path, ""};
}

}  // namespace

RenderResult rendrel_run_fl(const std::string& project_path, const std::string& out_path, const std::string& fmt,
                            const std::string& job_id) {
  settings::RendrelConfig cfg = settings::rendrel_config_defaults();
  Run r;
  r.project = project_path;
  r.out = out_path;
  r.fmt = normalise_render_format(fmt);
  r.job_id = job_id;
  r.ctx = rendrel_context();
  // The setting is clamped to 300..21600 s: 60 gives 300, and 30000 gives 21600.
  r.limit = static_cast<double>(std::clamp<int64_t>(cfg.rendrel_timeout_seconds, 300, 21600));
  progress(job_id, "Preparing FL Studio", 2, "Checking FL Studio path and project file");
  std::string exe = find_windows_fl_executable();
  if (exe.empty()) return fail("FL Studio executable not found. Set it in Settings.");
  std::string ext = util::to_lower_ascii(util::extension(project_path));
  if (ext != ".flp") return fail("Rendrel currently supports .flp projects (got " + ext + ").");
  // This overload throws std::filesystem::filesystem_error on failure.
  std::filesystem::create_directories(util::to_path(util::dir_name(out_path)));
  progress(job_id, "Closing existing FL Studio", 5, "Restarting FL cleanly before rendering");
  Json gate = rendrel_wait_fl_closed_for_job(job_id);
  if (!gate.value("ok", false)) {
    std::string error = gate.contains("error") && gate["error"].is_string() ? gate["error"].get<std::string>() : "";
    return fail(error.empty() ? "FL Studio must be closed before Rendrel can restart it cleanly." : error);
  }
  progress(job_id, "Preparing Playlist render", 8, "Rendrel renders the full Playlist arrangement, not the active pattern");
  if (auto refused = launch(r, exe)) return fail(*refused);
  auto [code, failure] = supervise(r, cfg.rendrel_render_mode);
  if (!failure.empty()) return fail(failure);
  // With no failure, the loop ended on an exit code, so *code holds a value.
  if (*code != 0)
    return fail("FL Studio returned exit code " + std::to_string(*code) + ". " + rendrel_blocked_message(*r.state));
  return accept(r);
}

}  // namespace wrenly::rendrel
