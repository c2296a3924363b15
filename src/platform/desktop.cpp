/*
 * Checks a path against an extension allow-list before handing it to the launcher, and keeps
 * replaceable FL Studio operations in a mutex-guarded configuration. open_path rejects NUL bytes,
 * normalises the path, then checks the name and, for existing files, the resolved target. Only
 * then does it pick reveal, open-folder, open-with or a plain open.
 */
#include "platform/desktop.h"

#include "platform/launcher.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
#include <mutex>

namespace wrenly::platform {

namespace {

std::mutex& config_mutex() {
  static std::mutex m;
  return m;
}
DesktopConfig& config() {
  // Allocated once and never destroyed, so it stays usable during static destruction.
  static DesktopConfig* c = new DesktopConfig;
  return *c;
}

bool extension_allowed(const std::string& path) {
  // Lower-cased before the lookup, so upper-case extensions match; an empty extension is refused.
  const std::string ext = util::to_lower_ascii(util::extension(path));
  if (ext.empty()) return false;
  const auto& allowed = openable_file_extensions();
  return std::find(allowed.begin(), allowed.end(), ext) != allowed.end();
}

std::string refusal(const std::string& path) { return "Refusing to open path with disallowed type: " + path; }

}  // namespace

const std::vector<std::string>& openable_file_extensions() {
  static const std::vector<std::string> exts = {
      // project files
      ".als", ".cpr", ".flp", ".npr", ".ptx", ".rpp", ".song", ".reason", ".bwproject",
      // project bundles
      ".logicx", ".band",
      // audio
      ".m4a", ".mp3", ".ogg", ".wav", ".aiff", ".flac",
      // images
      ".jpg", ".png", ".jpeg", ".webp",
      // documents and archives
      ".pdf", ".txt", ".md", ".csv", ".zip", ".json"};
  return exts;
}

bool is_openable_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  // A folder passes whatever its name, even one ending in a disallowed extension.
  if (util::dir_exists(path)) return true;
  return extension_allowed(path);
}

OpenResult open_path(const std::string& path_in, bool prefer_daw, bool reveal_in_folder) {
  OpenResult res;
  if (path_in.empty()) {
    res.error = "No path specified";
    return res;
  }
  // A NUL byte would cut the path short on its way to the program (the checked name would not
  // be the opened one).
  if (path_in.find('\0') != std::string::npos) {
    res.refused = true;
    // NULs are shown as the two characters \0 so that the refusal message stays readable text.
    res.error = refusal(util::sanitize_utf8(util::replace_all(path_in, std::string(1, '\0'), "\\0")));
    return res;
  }
  const std::string path = util::normpath(path_in);
  if (!is_openable_path(path)) {
    res.refused = true;
    res.error = refusal(path);
    return res;
  }
  const bool is_dir = util::dir_exists(path);
  // A path that does not exist passes on its name alone and reaches the launcher as a plain Open.
  const bool exists = is_dir || util::path_exists(path);
  // A link named like an allowed type must lead to an allowed type too: "song.wav" pointing at a
  // script would otherwise be handed to the desktop, which picks the program by the target.
  if (exists && !is_dir) {
    if (!extension_allowed(util::resolve_path(path))) {
      res.refused = true;
      res.error = refusal(path);
      return res;
    }
  }

  LaunchRequest req;
  req.path = path;
  // Reveal needs an existing file; a missing one falls through to Open.
  if (reveal_in_folder && exists && !is_dir) {
    req.action = LaunchAction::Reveal;
  } else if (is_dir) {
    req.action = LaunchAction::OpenFolder;
  } else {
    req.action = LaunchAction::Open;
    if (prefer_daw && util::to_lower_ascii(util::extension(path)) == ".flp") {
      std::string fl = find_fl_studio();
      // When no FL Studio is found, the plain Open is kept.
      if (!fl.empty()) {
        req.action = LaunchAction::OpenWith;
        req.program = fl;
      }
    }
  }
  std::string error;
  if (!launcher().launch(req, &error)) {
    // An empty launcher error is replaced by a generic message.
    res.error = error.empty() ? "Could not open " + path : error;
    return res;
  }
  res.ok = true;
  return res;
}

void configure_desktop(DesktopConfig c) {
  std::lock_guard<std::mutex> l(config_mutex());
  config() = std::move(c);
}

std::string find_fl_studio() {
  // The function is copied under the lock and called outside it, so a slow lookup does not hold
  // the mutex and may itself call configure_desktop.
  std::function<std::string()> fn;
  {
    std::lock_guard<std::mutex> l(config_mutex());
    fn = config().find_fl_studio;
  }
  return fn ? fn() : std::string();
}

FlStudioCheck validate_fl_studio(const std::string& path) {
  std::function<FlStudioCheck(const std::string&)> fn;
  {
    std::lock_guard<std::mutex> l(config_mutex());
    fn = config().validate_fl_studio;
  }
  // Without a configured check, every path is reported ok, with only path set.
  if (fn) return fn(path);
  FlStudioCheck ok;
  ok.path = path;
  return ok;
}

}  // namespace wrenly::platform
