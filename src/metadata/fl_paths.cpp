/*
 * Works out the user, factory and install data folders that projects refer to, and expands the
 * placeholders those projects put at the start of sample paths. find_fl_data_dirs depends only on
 * its inputs. fl_data_dirs gathers the real inputs once and keeps the result in a mutex-guarded
 * optional, which set_fl_data_dirs may overwrite. resolve_flp_sample_path maps each placeholder to
 * one of those remembered folders.
 */
#include "metadata/fl_paths.h"

#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace wrenly::metadata {

namespace {

std::mutex g_dirs_lock;
// This stays empty until the first fl_data_dirs or set_fl_data_dirs call, and is only touched
// under g_dirs_lock.
std::optional<FlDataDirs> g_dirs;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string user_home() {
#ifdef _WIN32
  std::string home = env("USERPROFILE");
  if (home.empty()) {
    std::string drive = env("HOMEDRIVE");
    std::string path = env("HOMEPATH");
    // HOMEDRIVE is only prefixed when HOMEPATH is set; an unset drive leaves HOMEPATH alone.
    if (!path.empty()) home = drive + path;
  }
  return home;
#else
  return env("HOME");
#endif
}

// A path that is missing or not a directory becomes "", so every folder kept here existed when it
// was looked up.
std::string existing_dir(const std::string& path) {
  if (path.empty() || !util::dir_exists(path)) return {};
  return util::normpath(path);
}

std::string documents_fl_dir(const std::string& home) {
  if (home.empty()) return {};
  return util::path_join(util::path_join(util::path_join(home, "Documents"), "Image-Line"), "FL Studio");
}

}  // namespace

HostOs host_os() {
#if defined(_WIN32)
  return HostOs::windows;
#elif defined(__APPLE__)
  return HostOs::macos;
#else
  return HostOs::other;
#endif
}

FlDataDirs find_fl_data_dirs(const FlDataDirInputs& in) {
  FlDataDirs dirs;
  if (in.os == HostOs::windows) {
    std::string shared, install;
    for (const platform::RegistryValue& v : in.registry) {
      const std::string name = util::to_lower(util::trim(v.name));
      // Names are compared trimmed and lower-cased. The first match with non-empty data wins, and
      // later duplicates are ignored.
      if (name == "shared data" && shared.empty()) shared = util::trim(v.data);
      if (name == "install path" && install.empty()) install = util::trim(v.data);
    }
    if (!shared.empty()) dirs.user_data_dir = existing_dir(util::path_join(shared, "FL Studio"));
    if (!install.empty()) {
      dirs.factory_data_dir = existing_dir(util::path_join(install, "Data"));
      // install_dir is set only when its Data folder exists, so the factory placeholder resolves
      // only for a real install.
      if (!dirs.factory_data_dir.empty()) dirs.install_dir = util::normpath(install);
    }
    // The Documents folder is used only when the shared-data folder was absent.
    if (dirs.user_data_dir.empty()) dirs.user_data_dir = existing_dir(documents_fl_dir(in.home));
  } else if (in.os == HostOs::macos) {
    dirs.user_data_dir = existing_dir(documents_fl_dir(in.home));
  }
  return dirs;
}

FlDataDirs fl_data_dirs() {
  std::lock_guard<std::mutex> lock(g_dirs_lock);
  if (!g_dirs) {
    FlDataDirInputs in;
    in.os = host_os();
    // The registry is read only on Windows. The result is kept even when every folder is empty, so
    // a later install goes unnoticed until set_fl_data_dirs replaces it.
    if (in.os == HostOs::windows) in.registry = platform::read_user_registry_values(FL_SHARED_PATHS_KEY);
    in.home = user_home();
    g_dirs = find_fl_data_dirs(in);
  }
  return *g_dirs;
}

std::string fl_user_data_dir() { return fl_data_dirs().user_data_dir; }
std::string fl_factory_data_dir() { return fl_data_dirs().factory_data_dir; }

void set_fl_data_dirs(const FlDataDirs& dirs) {
  std::lock_guard<std::mutex> lock(g_dirs_lock);
  g_dirs = dirs;
}

std::string resolve_flp_sample_path(std::string_view raw, const FlDataDirs& dirs) {
  std::string text = util::trim(raw);
  if (text.empty() || text == ".") return {};
  struct Placeholder {
    std::string_view name;
    const std::string* folder;
  };
  // Each name is tested as a case-insensitive prefix. None of the three is a prefix of another, so
  // their order does not change which one matches.
  const Placeholder placeholders[] = {
      {"%flstudiouserdata%", &dirs.user_data_dir},
      {"%flstudiofactorydata%", &dirs.install_dir},
      {"%flstudiodata%", &dirs.factory_data_dir},
  };
  for (const Placeholder& p : placeholders) {
    if (!util::starts_with_icase(text, p.name)) continue;
    if (p.folder->empty()) return text;
    std::string rest = text.substr(p.name.size());
    // Example: "%FLStudioData%\Patches\x.wav" leaves "\Patches\x.wav"; dropping the leading
    // separators gives "Patches\x.wav", which is then joined to factory_data_dir.
    size_t lead = rest.find_first_not_of("\\/");
    rest = lead == std::string::npos ? std::string() : rest.substr(lead);
    // A placeholder with nothing after it names the folder itself.
    if (rest.empty()) return util::normpath(*p.folder);
#ifndef _WIN32
    // FL Studio writes Windows separators; on other systems they separate folders as well.
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
#endif
    return util::normpath(util::path_join(*p.folder, rest));
  }
  return text;
}

std::string resolve_flp_sample_path(std::string_view raw) { return resolve_flp_sample_path(raw, fl_data_dirs()); }

}  // namespace wrenly::metadata
