// An MP3 job: FL Studio renders a WAV master from a marked copy of the project, the master is
// encoded into a marked temporary MP3 beside the final name, and that file is then put in place.
// The producer's existing MP3 is only ever replaced by a finished one, and a master that could
// not be encoded is kept for them.
#include "rendrel/driver.h"
#include "rendrel/mp3.h"
#include "platform/fs_ops.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

#include <filesystem>

namespace wrenly::rendrel {

namespace {

void remove_quietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(util::to_path(path), ec);
}

bool cancel_requested() {
  std::lock_guard<std::mutex> l(rendrel_lock());
  return rendrel_state().proc.cancel;
}

std::string beside(const std::string& path, const std::string& name) {
  return util::normpath(util::path_join(util::dir_name(path), name));
}

// Puts the finished MP3 on its name: replacing under "replace"; under "new" never over a file
// that exists by then (a file that appeared at the name sends it to the next free one).
std::string place_mp3(const std::string& temp, std::string target, const std::string& project_path,
                      const std::string& policy) {
  if (policy == "replace") {
    std::error_code ec;
    std::filesystem::rename(util::to_path(temp), util::to_path(target), ec);
    if (ec) throw std::runtime_error("could not put the MP3 in place: " + ec.message());
    return target;
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    platform::FsResult moved = platform::move_no_replace(temp, target);
    if (moved.ok) return target;
    if (moved.kind != platform::FsError::Exists) throw std::runtime_error("could not put the MP3 in place: " + moved.error);
    target = rendrel_resolve_output(project_path, "mp3", util::dir_name(target), policy);
  }
  throw std::runtime_error("could not put the MP3 in place: the name kept being taken");
}

// After a failed encode: the master moves to the MP3's name with ".wav" when that name is free
// (never over an existing file); otherwise it stays where it is. Answers where it is.
std::string rescue_master(const std::string& master, const std::string& mp3_path) {
  std::string rescue = beside(mp3_path, util::stem(mp3_path) + ".wav");
  platform::FsResult moved = platform::move_no_replace(master, rescue);
  return moved.ok ? rescue : master;
}

}  // namespace

RenderResult rendrel_run_mp3_via_wav_master(const std::string& project_path, const std::string& mp3_out_path,
                                            const std::string& job_id, const std::string& collision_policy) {
  std::string policy = util::to_lower_ascii(util::trim(collision_policy)) == "replace" ? "replace" : "new";
  std::string marker = rendrel_staging_marker("master");
  std::string stem = util::stem(mp3_out_path) + marker;
  std::string copy = beside(project_path, stem + ".flp");
  std::string master = beside(project_path, stem + ".wav");

  std::error_code ec;
  std::filesystem::create_directories(util::to_path(util::dir_name(mp3_out_path)), ec);
  if (ec) return {false, "", "Could not create the output folder for MP3 rendering: " + ec.message()};
  std::string error = stage_project_copy(project_path, copy);
  if (!error.empty()) return {false, "", "Could not stage the project for MP3 rendering: " + error};

  RenderResult run;
  try {
    run = rendrel_run_fl(copy, master, "wav", job_id);
  } catch (...) {
    remove_quietly(copy);
    remove_quietly(master);
    throw;
  }
  remove_quietly(copy);
  if (!run.ok) {
    remove_quietly(master);
    remove_marked_files(util::trim(marker), render_folders(project_path, mp3_out_path));
    return run;
  }
  master = run.path;  // where the inner render left it

  std::string target = rendrel_resolve_output(project_path, "mp3", util::dir_name(mp3_out_path), policy);
  std::string temp = beside(target, util::stem(target) + marker + ".mp3");
  rendrel_update_current_progress(job_id, "Encoding MP3", 96, "Converting the WAV master to a 320 kbps MP3");
  try {
    rendrel_wav_to_mp3(master, temp, RENDREL_MP3_BITRATE);
    target = place_mp3(temp, target, project_path, policy);
  } catch (const std::exception& e) {
    bool cancelled = cancel_requested();
    if (util::path_exists(temp)) {
      std::filesystem::remove(util::to_path(temp), ec);
      if (ec) util::log_runtime("Could not remove the partial MP3 at " + temp + ": " + ec.message(), "warning");
    }
    if (cancelled) {
      remove_quietly(master);
      return {false, "", "Cancelled."};
    }
    std::string kept = rescue_master(master, target);
    util::log_runtime(std::string("MP3 encode failed, WAV master kept: ") + e.what(), "warning");
    return {false, "",
            std::string("Rendered fine, but MP3 encoding failed (") + e.what() + "). Your audio is safe as WAV: " + kept};
  }
  remove_quietly(master);
  rendrel_update_current_progress(job_id, "Finished", 100, "Render completed and verified");
  return {true, target, ""};
}

}  // namespace wrenly::rendrel
