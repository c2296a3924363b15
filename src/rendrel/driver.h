// The render driver: turns one render job into one file on disk. The worker calls it once per job
// through the RenderDriver interface; the FL Studio driver renders through a staged copy of the
// project under window automation, accepts the file and moves it to its final name, and encodes
// MP3 jobs from a WAV master.
#pragma once

#include "rendrel/state.h"
#include "rendrel/supervisor.h"
#include "util/json.h"

#include <memory>
#include <string>
#include <vector>

namespace wrenly::rendrel {

struct RenderResult {
  bool ok = false;
  std::string path;   // the final file on success
  std::string error;  // the failure text otherwise ("Cancelled." when the job was cancelled)
};

class RenderDriver {
 public:
  virtual ~RenderDriver() = default;
  // Renders the job towards output_path (resolve_output's answer at the start of the job).
  virtual RenderResult render(const RenderJob& job, const std::string& output_path) = 0;
  // Checks a finished file for the history entry: at least "ok" and "warnings".
  virtual Json verify(const std::string& path, const std::string& project_path, const std::string& beat_id);
};

// FL Studio with its command-line render switches: WAV jobs through rendrel_run_fl_staged, MP3 jobs
// through rendrel_run_mp3_via_wav_master; the history's check is the Playlist verification.
std::shared_ptr<RenderDriver> fl_studio_driver();

// The file-name stem of a project's renders: unsafe characters to "_", trimmed, at most 140
// characters, "bounce" when nothing is left.
std::string rendrel_output_stem(const std::string& project_path);
inline std::string rendrel_safe_stem(const std::string& project_path) { return rendrel_output_stem(project_path); }
// Where a render lands: the output folder when it exists, else the project's folder; under "new" a
// free numbered name beside an existing render, under "replace" the plain name.
std::string rendrel_resolve_output(const std::string& project_path, const std::string& fmt,
                                   const std::string& output_dir, const std::string& collision_policy);

// One FL Studio run of project_path meant to produce out_path, supervised until it exits; the file
// it wrote is found, accepted and moved to out_path (kept where it is when that move fails).
RenderResult rendrel_run_fl(const std::string& project_path, const std::string& out_path, const std::string& fmt,
                            const std::string& job_id);
// The same through a copy of the project with a staging marker beside it; the render then goes to
// a free final name (or a fallback) and no staged file is left behind.
RenderResult rendrel_run_fl_staged(const std::string& project_path, const std::string& out_path, const std::string& fmt,
                                   const std::string& job_id, const std::string& collision_policy);
// Moves a finished render to the name resolved now for the policy.
RenderResult rendrel_finalize_output(const std::string& staged_path, const std::string& project_path,
                                     const std::string& fmt, const std::string& out_path,
                                     const std::string& collision_policy);
// An MP3 job: a WAV master rendered through a marked copy, encoded, and removed.
RenderResult rendrel_run_mp3_via_wav_master(const std::string& project_path, const std::string& mp3_out_path,
                                            const std::string& job_id, const std::string& collision_policy);

// The text that describes the dialog a render is stuck on.
std::string rendrel_blocked_message(SupervisorState& state);

// Copies a project with its timestamps for a staged render; answers "" or the system's error text.
std::string stage_project_copy(const std::string& project_path, const std::string& copy_path);

// Deletes the files of the folders whose names contain a render's marker (after a failed render).
void remove_marked_files(const std::string& marker, const std::vector<std::string>& folders);
// The folders a render's files may land in: the project's, the output's and the export folders.
std::vector<std::string> render_folders(const std::string& project_path, const std::string& out_path);

// " [rd-render-xxxxxxxx]" / " [rd-master-xxxxxxxx]": a fresh staging marker.
std::string rendrel_staging_marker(const std::string& kind);

// Starts the two window-automation threads for a render, and stops them.
void rendrel_start_suppressor(int64_t pid, const std::shared_ptr<SupervisorState>& state);
void rendrel_stop_suppressor();

// Sends keystrokes (SendKeys notation) to the first visible window of target_pid, as the dialog
// dismissal's last resort. Direct input events, never a script; false off Windows, for malformed
// keys, and when the target is not in front.
bool rendrel_powershell_sendkeys(const std::string& keys = "", const std::string& clipboard_text = "", int delay_ms = 250,
                                 int64_t target_pid = 0, bool restore_previous = true, bool background_after = false);

}  // namespace wrenly::rendrel
