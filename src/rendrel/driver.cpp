#include "rendrel/driver.h"

#include "rendrel/fl_control.h"
#include "rendrel/host.h"
#include "settings/settings.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/crypto.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/time.h"

#include <filesystem>

namespace wrenly::rendrel {

Json RenderDriver::verify(const std::string&, const std::string&, const std::string&) {
  return Json{{"ok", true}, {"warnings", Json::array()}};
}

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
  out = b == std::string::npos ? "" : out.substr(b, e - b + 1);
  out = util::utf8_truncate(out, 140);
  return out.empty() ? "bounce" : out;
}

std::string rendrel_resolve_output(const std::string& project_path, const std::string& fmt,
                                   const std::string& output_dir, const std::string& collision_policy) {
  std::string format = normalise_render_format(fmt);
  std::string policy = util::to_lower_ascii(util::trim(collision_policy));
  std::string dir = !output_dir.empty() && util::dir_exists(output_dir) ? output_dir : util::dir_name(project_path);
  std::string stem = rendrel_output_stem(project_path);
  auto in_dir = [&](const std::string& name) { return util::normpath(util::path_join(dir, name)); };
  std::string candidate = in_dir(stem + "." + format);
  if (policy == "replace" || !util::path_exists(candidate)) return candidate;
  for (int n = 2; n < 10000; ++n) {
    candidate = in_dir(stem + " (" + std::to_string(n) + ")." + format);
    if (!util::path_exists(candidate)) return candidate;
  }
  return in_dir(stem + " (" + util::local_stamp(util::now_epoch()) + ")." + format);
}

namespace {

std::string without_extension(const std::string& path) {
  return path.substr(0, path.size() - util::extension(path).size());
}

bool cancel_flag() {
  std::lock_guard<std::mutex> l(rendrel_lock());
  return rendrel_state().proc.cancel;
}

void set_owned(std::shared_ptr<platform::ChildProcess> process) {
  std::lock_guard<std::mutex> l(rendrel_lock());
  rendrel_state().proc.process = std::move(process);
}

class CommandLineDriver : public RenderDriver {
 public:
  RenderResult render(const RenderJob& job, const std::string& output_path) override {
    if (normalise_render_format(job.format) != "wav") return fail("MP3 rendering is not available in this build.");
    auto ctx = rendrel_context();
    progress(job, "Preparing FL Studio", 2, "Checking FL Studio path and project file");
    std::string exe = find_windows_fl_executable();
    if (exe.empty()) return fail("FL Studio executable not found. Set it in Settings.");
    std::string ext = util::to_lower_ascii(util::extension(job.project_path));
    if (ext != ".flp") return fail("Rendrel currently supports .flp projects (got " + ext + ").");
    std::filesystem::create_directories(util::to_path(util::dir_name(output_path)));
    progress(job, "Closing existing FL Studio", 5, "Restarting FL cleanly before rendering");
    Json gate = rendrel_wait_fl_closed_for_job(job.id);
    if (!gate.value("ok", false))
      return fail(gate.value("error", "FL Studio must be closed before Rendrel can restart it cleanly."));
    progress(job, "Preparing Playlist render", 8, "Rendrel renders the full Playlist arrangement, not the active pattern");
    // FL Studio may ignore the output switch and write beside the project under the project's stem:
    // it renders a copy whose stem no real file has, so no existing render is ever written over.
    Staging staged = stage(job.project_path, output_path);
    if (!staged.error.empty()) return fail(staged.error);
    RenderJob copy = job;
    copy.project_path = staged.project;
    RenderResult run = run_fl(copy, exe, staged.output, *ctx);
    std::error_code ec;
    std::filesystem::remove(util::to_path(staged.project), ec);
    if (run.ok) return finalise(job, staged.output, output_path);
    std::filesystem::remove(util::to_path(staged.output), ec);
    return run;
  }

 private:
  static RenderResult fail(std::string error) { return {false, "", std::move(error)}; }
  static void progress(const RenderJob& job, const char* stage, int pct, const std::string& detail) {
    rendrel_update_current_progress(job.id, stage, pct, detail);
  }

  // Starts FL Studio and watches it until it exits, the job is cancelled or the time limit passes.
  static RenderResult run_fl(const RenderJob& job, const std::string& exe, const std::string& output_path,
                             const RendrelContext& ctx) {
    double limit = static_cast<double>(settings::rendrel_config_defaults().rendrel_timeout_seconds);
    std::vector<std::string> argv = {exe, "/R", job.project_path, "/Ewav", "/O" + without_extension(output_path)};
    double start = ctx.clock->monotonic();
    std::string error;
    std::shared_ptr<platform::ChildProcess> child = ctx.host->start(argv, util::dir_name(job.project_path), &error);
    if (!child) return fail("Could not launch FL Studio: " + error);
    set_owned(child);
    progress(job, "Loading Playlist arrangement", 12, "FL Studio is opening the saved project for Playlist Rendrel");
    RenderResult result{true, "", ""};
    std::optional<int> code;
    while (!(code = child->poll())) {
      double elapsed = std::max(0.0, ctx.clock->monotonic() - start);
      if (cancel_flag()) {
        result = fail("Cancelled.");
        break;
      }
      if (elapsed > limit) {
        result = fail("FL Studio render timed out after " + std::to_string(static_cast<int64_t>(limit / 60)) +
                      " minutes. FL Studio render stalled on an unknown dialog.");
        break;
      }
      if (util::file_exists(output_path))
        progress(job, "Rendering Playlist in FL Studio", 55, "Writing render file: " + util::base_name(output_path));
      else
        progress(job, "Rendering Playlist in FL Studio", 25, "Rendering through supervised CLI worker");
      ctx.clock->sleep_for(ctx.timings->render_poll);
    }
    if (!result.ok) end_owned_process_tree();
    set_owned(nullptr);
    if (result.ok && *code != 0)
      return fail("FL Studio returned exit code " + std::to_string(*code) +
                  ". FL Studio render stalled on an unknown dialog.");
    return result;
  }

  struct Staging {
    std::string project, output, error;
  };
  static Staging stage(const std::string& project, const std::string& output_path) {
    std::string stem = util::stem(output_path) + " [rd-render-" + util::random_hex(4) + "]";
    std::string folder = util::dir_name(project);
    Staging s{util::normpath(util::path_join(folder, stem + ".flp")), util::normpath(util::path_join(folder, stem + ".wav")),
              ""};
    std::error_code ec;
    std::filesystem::copy_file(util::to_path(project), util::to_path(s.project), ec);
    if (!ec) std::filesystem::last_write_time(util::to_path(s.project),
                                              std::filesystem::last_write_time(util::to_path(project)), ec);
    if (ec) s.error = "Could not stage the project for rendering: " + ec.message();
    return s;
  }

  // Moves the staged render to a name chosen now, so a file that appeared meanwhile is kept.
  static RenderResult finalise(const RenderJob& job, const std::string& staged, const std::string& output_path) {
    progress(job, "Finalising export", 90, "Waiting for FL Studio to release the render file");
    if (!util::file_exists(staged)) return fail("Render finished but output file not found.");
    std::string target = rendrel_resolve_output(job.project_path, "wav", util::dir_name(output_path),
                                                job.collision_policy);
    std::error_code ec;
    std::filesystem::rename(util::to_path(staged), util::to_path(target), ec);
    if (ec) {
      util::log_runtime("Could not move render to " + target + ": " + ec.message() + ". Keeping it at " + staged + ".",
                        "warning");
      target = staged;
    }
    progress(job, "Finished", 100, "Render completed");
    return {true, target, ""};
  }
};

}  // namespace

std::shared_ptr<RenderDriver> command_line_driver() { return std::make_shared<CommandLineDriver>(); }

}  // namespace wrenly::rendrel
