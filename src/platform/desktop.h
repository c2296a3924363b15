// Opening a path on the desktop behind an allow-list of file types, so that no executable,
// script or other file outside the list can be launched through the local service.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace wrenly::platform {

// Project files, project bundles, audio, images and a few document types, lower case.
const std::vector<std::string>& openable_file_extensions();

// An existing folder is always openable; anything else (also a path that does not exist) is
// judged by its extension.
bool is_openable_path(const std::string& path);

struct OpenResult {
  bool ok = false;
  bool refused = false;  // not an openable type: nothing was started
  std::string error;     // "Refusing to open path with disallowed type: {path}" or the launch error
};

// Opens or reveals a path:
//   reveal_in_folder and an existing file: the file manager with the file selected;
//   a folder: the file manager;
//   prefer_daw and an ".flp": FL Studio with the project when it is found;
//   otherwise the file's default application.
OpenResult open_path(const std::string& path, bool prefer_daw = false, bool reveal_in_folder = false);

// The answer of the FL Studio executable check.
struct FlStudioCheck {
  bool ok = true;
  std::string path;
  std::string error;
};

// Operations that later parts of the program provide.
struct DesktopConfig {
  // The FL Studio executable to open projects with; empty when none is found.
  std::function<std::string()> find_fl_studio;
  // Checks a chosen FL Studio executable.
  std::function<FlStudioCheck(const std::string& path)> validate_fl_studio;
};
// Replaces the operations (members left empty fall back to the defaults below).
void configure_desktop(DesktopConfig config);
// FL Studio lookup; "" (not found) until configured.
std::string find_fl_studio();
// Executable check; valid until configured.
FlStudioCheck validate_fl_studio(const std::string& path);

}  // namespace wrenly::platform
