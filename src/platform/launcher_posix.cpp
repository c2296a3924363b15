// Linux and other free desktops: xdg-open. macOS: open.
#include "platform/launcher.h"

#include "platform/process.h"
#include "util/fs.h"

namespace wrenly::platform {

namespace {

// The openers take a leading "-" as an option: "./-x.wav" names the same file.
std::string as_operand(const std::string& path) { return !path.empty() && path[0] == '-' ? "./" + path : path; }

class PosixLauncher : public Launcher {
 public:
  bool launch(const LaunchRequest& request, std::string* error) override {
    std::vector<std::string> argv = launch_argv(request);
    if (argv.empty() || argv[0].empty()) {
      if (error) *error = "No program to open " + request.path;
      return false;
    }
    return spawn_detached(argv, error);
  }
};

}  // namespace

std::vector<std::string> launch_argv(const LaunchRequest& r) {
  if (r.action == LaunchAction::OpenWith) return {r.program, as_operand(r.path)};
#if defined(__APPLE__)
  if (r.action == LaunchAction::Reveal) return {"open", "-R", as_operand(r.path)};
  return {"open", as_operand(r.path)};
#else
  if (r.action == LaunchAction::Reveal) {
    std::string folder = util::dir_name(r.path);
    return {"xdg-open", as_operand(folder.empty() ? "." : folder)};
  }
  return {"xdg-open", as_operand(r.path)};
#endif
}

Launcher& system_launcher() {
  static PosixLauncher* l = new PosixLauncher;
  return *l;
}

}  // namespace wrenly::platform
