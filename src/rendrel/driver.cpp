/*
 * Places a render's file on disk. It builds output names from the project's stem, resolves name
 * collisions, stages a marked copy of the project for a run, moves the result to its final name or
 * a fallback, and deletes marked leftovers after a failed run. A job enters through
 * FlStudioDriver::render: MP3 jobs go to the WAV-master path, and every other format goes to
 * rendrel_run_fl_staged. That function copies the project, calls rendrel_run_fl on the copy and
 * hands the result to rendrel_finalize_output. The staging marker ties these steps together: it
 * appears in the copy's name and the staged output's name, and it is the search key for cleanup.
 */
#include "rendrel/driver.h"

#include "platform/fs_ops.h"
#include "rendrel/output.h"
#include "settings/settings.h"
#include "util/crypto.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/time.h"

#include <filesystem>

namespace wrenly::rendrel {

// The default accepts every file with no warnings. FlStudioDriver overrides it with the Playlist
// verification.
Json RenderDriver::verify(const std::string&, const std::string&, const std::string&) {
  return Json{{"ok", true}, {"warnings", Json::array()}};
}

// Each run of forbidden characters becomes one '_'. Leading and trailing spaces, dots and
// underscores are then trimmed: "..mix?" becomes "..mix_" and then "mix". An empty stem before or
// after this gives "bounce".
std::string rendrel_output_stem(const std::string& project_path) {
  std::string stem = util::stem(project_path);
  if (stem.empty()) stem = "bounce";
  std::string out;
  bool in_run = false;
  for (char c : stem) {
    bool bad = std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
    if (bad && !in_run) out += '_';
    if (!bad) out += c;
    in_run = bad;
  }
  size_t b = out.find_first_not_of(" ._"), e = out.find_last_not_of(" ._");
  // npos means every character was trimmed, so the result is empty here and becomes "bounce"
  // below.
  out = b == std::string::npos ? "" : out.substr(b, e - b + 1);
  out = util::utf8_truncate(out, 140);
  return out.empty() ? "bounce" : out;
}

std::string rendrel_resolve_output(const std::string& project_path, const std::string& fmt,
                                   const std::string& output_dir, const std::string& collision_policy) {
  std::string format = normalise_render_format(fmt);
  std::string policy = util::to_lower_ascii(util::trim(collision_policy));
  // The output folder counts only when it is given and exists; otherwise the project's folder is
  // used.
  std::string dir = !output_dir.empty() && util::dir_exists(output_dir) ? output_dir : util::dir_name(project_path);
  std::string stem = rendrel_output_stem(project_path);
  auto in_dir = [&](const std::string& name) { return util::normpath(util::path_join(dir, name)); };
  std::string candidate = in_dir(stem + "." + format);
  // "replace" takes the plain name even when a file already has it. Any other policy counts as
  // "new".
  if (policy == "replace" || !util::path_exists(candidate)) return candidate;
  // Tries "stem (2).fmt" through "stem (9999).fmt". After that it falls back to a local-time stamp
  // whose existence is not checked.
  for (int n = 2; n < 10000; ++n) {
    candidate = in_dir(stem + " (" + std::to_string(n) + ")." + format);
    if (!util::path_exists(candidate)) return candidate;
  }
  return in_dir(stem + " (" + util::local_stamp(util::now_epoch()) + ")." + format);
}

std::string rendrel_staging_marker(const std::string& kind) {
  return " [rd-" + kind + "-" + util::uuid4_hex().substr(0, 8) + "]";
}

namespace {

// The error_code overload reports failure through ec, which is then ignored, so a missing file or
// a failed delete throws nothing.
void remove_quietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(util::to_path(path), ec);
}

// A fresh policy name: "replace" or "new".
std::string clean_policy(const std::string& policy) {
  // Trimmed and lowercased; anything but "replace" maps to "new".
  return util::to_lower_ascii(util::trim(policy)) == "replace" ? "replace" : "new";
}

}  // namespace

// Scans each folder non-recursively. A folder that cannot be opened, or an iteration error, ends
// that folder's scan silently. Only names containing the marker that also pass util::file_exists
// are deleted.
void remove_marked_files(const std::string& marker, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    std::error_code ec;
    std::filesystem::directory_iterator it(util::to_path(folder), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::string path = util::from_path(it->path());
      if (util::base_name(path).find(marker) != std::string::npos && util::file_exists(path)) remove_quietly(path);
    }
  }
}

std::vector<std::string> render_folders(const std::string& project_path, const std::string& out_path) {
  // Duplicate folders are kept; a second scan of the same folder finds nothing left to delete.
  std::vector<std::string> folders = {util::dir_name(project_path), util::dir_name(out_path)};
  for (const std::string& f : settings::values()->export_folders) folders.push_back(f);
  return folders;
}

std::string stage_project_copy(const std::string& project_path, const std::string& copy_path) {
  std::error_code ec;
  // Without overwrite options, copy_file fails when copy_path already exists.
  std::filesystem::copy_file(util::to_path(project_path), util::to_path(copy_path), ec);
  if (!ec)
    std::filesystem::last_write_time(util::to_path(copy_path),
                                     std::filesystem::last_write_time(util::to_path(project_path)), ec);
  // If setting the timestamp fails, the copy is deleted as well, so "" means both the copy and the
  // timestamp succeeded.
  if (ec) remove_quietly(copy_path);
  return ec ? ec.message() : "";
}

RenderResult rendrel_finalize_output(const std::string& staged_path, const std::string& project_path,
                                     const std::string& fmt, const std::string& out_path,
                                     const std::string& collision_policy) {
  std::string policy = clean_policy(collision_policy);
  // The target is resolved again now, in out_path's folder, so under "new" a name taken while
  // rendering is skipped.
  std::string target = rendrel_resolve_output(project_path, fmt, util::dir_name(out_path), policy);
  std::error_code ec;
  std::filesystem::create_directories(util::to_path(util::dir_name(target)), ec);
  if (policy == "replace") {
    // A plain rename overwrites the target. On failure, ec keeps the error and the no-replace move
    // below is tried.
    std::filesystem::rename(util::to_path(staged_path), util::to_path(target), ec);
    if (!ec) return {true, target, ""};
  }
  // Under "new" (and when replacing failed) the render never lands on a file that exists by then.
  platform::FsResult moved = platform::move_no_replace(staged_path, target);
  if (moved.ok) return {true, target, ""};
  // The error text prefers the move's own text, then ec's (from the rename or create_directories),
  // then "move failed".
  return {false, "", moved.error.empty() ? (ec ? ec.message() : "move failed") : moved.error};
}

RenderResult rendrel_run_fl_staged(const std::string& project_path, const std::string& out_path, const std::string& fmt,
                                   const std::string& job_id, const std::string& collision_policy) {
  std::string format = normalise_render_format(fmt);
  std::string marker = rendrel_staging_marker("render");
  // The copy and the staged output sit in the project's folder under out_path's stem plus the
  // marker: "beat.wav" gives "beat [rd-render-xxxxxxxx].flp" and "beat [rd-render-xxxxxxxx].wav".
  std::string stem = util::stem(out_path) + marker;
  std::string folder = util::dir_name(project_path);
  std::string copy = util::normpath(util::path_join(folder, stem + ".flp"));
  std::string staged = util::normpath(util::path_join(folder, stem + "." + format));
  std::string error = stage_project_copy(project_path, copy);
  if (!error.empty()) return {false, "", "Could not stage the project for rendering: " + error};

  RenderResult run;
  try {
    // If the run throws, both staged files are removed before the exception goes on.
    run = rendrel_run_fl(copy, staged, format, job_id);
  } catch (...) {
    remove_quietly(copy);
    remove_quietly(staged);
    throw;
  }
  remove_quietly(copy);
  if (!run.ok) {
    // Whatever FL Studio wrote for this render, under any name, goes with it: it carries the marker.
    remove_quietly(staged);
    // Trimming drops the marker's leading space, so any name containing the bracketed part
    // matches.
    remove_marked_files(util::trim(marker), render_folders(project_path, out_path));
    return run;
  }

  // run.path is where rendrel_run_fl left the file, which may differ from the staged name.
  RenderResult moved = rendrel_finalize_output(run.path, project_path, format, out_path, collision_policy);
  if (moved.ok) return moved;
  // The name is resolved afresh in the project's own folder.
  RenderResult fallback =
      rendrel_finalize_output(run.path, project_path, format, util::path_join(folder, util::base_name(out_path)), "new");
  if (fallback.ok) {
    util::log_runtime("Could not move render to " + out_path + " (" + moved.error + "). Kept it at " + fallback.path + ".",
                      "warning");
    return fallback;
  }
  util::log_runtime("Could not move render to " + out_path + " (" + moved.error + ") nor rename it in place (" +
                        fallback.error + "). Keeping " + run.path + ".",
                    "warning");
  // Still reported as success, with the file kept under its marked name.
  return {true, run.path, ""};
}

std::string rendrel_blocked_message(SupervisorState& state) {
  std::optional<BlockedDialog> d = state.blocked_dialog();
  if (!d) return "FL Studio render stalled on an unknown dialog.";
  std::string title = util::trim(d->title);
  std::string msg = "FL Studio render stalled on a dialog Wrenly could not safely handle: " +
                    (title.empty() ? std::string("Unknown dialog") : title);
  std::string text = d->text;
  // Longer text becomes 177 characters plus "...", 180 in all.
  if (util::utf8_length(text) > 180) text = util::utf8_truncate(text, 177) + "...";
  if (!text.empty()) msg += " - " + text;
  return msg;
}

namespace {

class FlStudioDriver : public RenderDriver {
 public:
  RenderResult render(const RenderJob& job, const std::string& output_path) override {
    // An empty policy counts as "new".
    std::string policy = job.collision_policy.empty() ? "new" : job.collision_policy;
    if (normalise_render_format(job.format) == "mp3")
      return rendrel_run_mp3_via_wav_master(job.project_path, output_path, job.id, policy);
    return rendrel_run_fl_staged(job.project_path, output_path, job.format, job.id, policy);
  }
  Json verify(const std::string& path, const std::string& project_path, const std::string& beat_id) override {
    return verify_render_output(path, project_path, true, beat_id).to_json();
  }
};

}  // namespace

// Returns a new instance on every call; the driver has no state.
std::shared_ptr<RenderDriver> fl_studio_driver() { return std::make_shared<FlStudioDriver>(); }

}  // namespace wrenly::rendrel
