// Opening files and folders on the desktop: the default application, the file manager, or a
// chosen program. Every program is started detached with an argument list, never through a shell.
// Tests replace the launcher with a recording fake (tests/support/fake_launcher.h).
#pragma once

#include <string>
#include <vector>

namespace wrenly::platform {

enum class LaunchAction {
  Open,        // the file with its default application
  OpenFolder,  // the folder in the file manager
  Reveal,      // the file's folder in the file manager, with the file selected where the desktop can
  OpenWith,    // `program` with the path as its only argument
};

struct LaunchRequest {
  LaunchAction action = LaunchAction::Open;
  std::string path;
  std::string program;  // OpenWith only
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts what the request asks for and does not wait for it. False with an error text when
  // nothing could be started.
  virtual bool launch(const LaunchRequest& request, std::string* error) = 0;
};

// The program and arguments this desktop runs for a request:
//   Linux and other desktops: xdg-open with the path (Reveal: with the path's folder);
//   macOS: open with the path (Reveal: open -R with the path);
//   Windows: explorer with the path (Reveal: explorer "/select," path); Open is the shell's
//   "open" action, an API call, so its list is empty.
// OpenWith is {program, path} everywhere. A path that could be read as an option gets "./" in front.
std::vector<std::string> launch_argv(const LaunchRequest& request);

// The launcher in use: the system one unless a test installed another.
Launcher& launcher();
// Installs a launcher (nullptr: back to the system one) and answers the previous one.
Launcher* set_launcher(Launcher* replacement);
// The real one of this platform.
Launcher& system_launcher();

const char* launch_action_name(LaunchAction action);

}  // namespace wrenly::platform
