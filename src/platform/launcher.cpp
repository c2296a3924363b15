#include "platform/launcher.h"

#include <atomic>

namespace wrenly::platform {

namespace {
std::atomic<Launcher*>& installed() {
  static std::atomic<Launcher*> l{nullptr};
  return l;
}
}  // namespace

Launcher& launcher() {
  Launcher* l = installed().load();
  return l ? *l : system_launcher();
}

Launcher* set_launcher(Launcher* replacement) { return installed().exchange(replacement); }

const char* launch_action_name(LaunchAction action) {
  switch (action) {
    case LaunchAction::Open: return "open";
    case LaunchAction::OpenFolder: return "open_folder";
    case LaunchAction::Reveal: return "reveal";
    case LaunchAction::OpenWith: return "open_with";
  }
  return "open";
}

}  // namespace wrenly::platform
