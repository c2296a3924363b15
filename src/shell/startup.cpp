/*
 * Sets up process-wide state at start. The token and the route table live in heap objects that are
 * never freed, and the user data folder is resolved per platform. initialize runs a fixed
 * sequence: app paths are published before the log is configured, because the log file path comes
 * from them. Settings are then loaded under the config lock, the token is drawn, routes are
 * registered, and the page template is read last.
 */
#include "shell/shell.h"

#include "platform/system.h"
#include "settings/settings.h"
#include "shell/static_routes.h"
#include "util/app.h"
#include "util/crypto.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace wrenly::shell {

namespace {
// Allocated once and never deleted, so the string survives static destruction at exit.
std::string& token_storage() {
  static std::string* t = new std::string;
  return *t;
}
}  // namespace

// Empty until initialize draws the token; token_source in trust.cpp treats an empty token as
// matching nothing.
const std::string& api_token() { return token_storage(); }

// Same never-freed pattern as the token.
web::Router& router() {
  static web::Router* r = new web::Router;
  return *r;
}

// Tries environment variables in platform order, an unset or empty one falling through to the
// next. It then appends APP_NAME and creates the folder with its parents. With no base at all, or
// a folder that cannot be created, it answers fallback_dir.
std::string resolve_user_data_dir(const std::string& fallback_dir) {
  std::string base;
#ifdef _WIN32
  if (const char* a = std::getenv("APPDATA"); a && *a) base = a;
  else if (const char* l = std::getenv("LOCALAPPDATA"); l && *l) base = l;
  else if (const char* h = std::getenv("USERPROFILE"); h && *h) base = util::path_join(util::path_join(h, "AppData"), "Roaming");
#elif defined(__APPLE__)
  if (const char* h = std::getenv("HOME"); h && *h) base = util::path_join(util::path_join(h, "Library"), "Application Support");
#else
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) base = x;
  else if (const char* h = std::getenv("HOME"); h && *h) base = util::path_join(h, ".config");
#endif
  if (base.empty()) return fallback_dir;
  std::string dir = util::path_join(base, app::APP_NAME);
  std::error_code ec;
  fs::create_directories(util::to_path(dir), ec);
  if (ec || !util::dir_exists(dir)) return fallback_dir;
  return dir;
}

std::string shipped_asset(const std::string& name) {
  const auto& p = app::paths();
  std::string primary = util::path_join(p.script_dir, name);
  // When the bundled folder is the script folder there is nowhere else to look. Otherwise a
  // missing file falls back to the bundled copy; if that is missing too, the primary path is still
  // returned and callers test it with file_exists.
  if (p.bundled_asset_dir == p.script_dir || util::file_exists(primary)) return primary;
  std::string bundled = util::path_join(p.bundled_asset_dir, name);
  return util::file_exists(bundled) ? bundled : primary;
}

void initialize(const InitOptions& options) {
  // 1-2. Folders and every file path.
  std::string exe = platform::executable_path();
  // Without an explicit folder, script_dir is the executable's folder, and resolve_user_data_dir
  // falls back to it.
  std::string script_dir = options.script_dir.empty() ? util::dir_name(exe) : options.script_dir;
  std::string user_dir =
      options.user_data_dir.empty() ? resolve_user_data_dir(script_dir) : options.user_data_dir;
  // An explicit user folder is created here, because resolve_user_data_dir, which creates its own,
  // is skipped; a creation error is ignored.
  if (!options.user_data_dir.empty()) {
    std::error_code ec;
    fs::create_directories(util::to_path(user_dir), ec);
  }
  // script_dir is passed as both the script folder and the bundled asset folder, so shipped_asset
  // answers the path beside the program at once.
  app::AppPaths paths = app::make_app_paths(script_dir, script_dir, user_dir);
  paths.executable = exe;
  paths.dev_mode = options.dev_mode;
  app::set_app_paths(paths);

  // 3. Shipped images are looked up per request through shipped_asset().
  // 4. Runtime log.
  util::configure_log(
      util::LogOptions{options.file_log ? paths.log_file : "", options.console_log, app::LOG_FILE_MAX_BYTES, 3});

  // 5. Settings and the values derived from them.
  {
    std::lock_guard<std::recursive_mutex> lock(settings::config_lock());
    settings::publish_values(settings::load_config());
  }

  // 6. Token and routes.
  token_storage() = util::uuid4_hex();
  // Routes go into the same router() that handle_request matches against.
  register_all_routes(router());

  // 8. The page, read once.
  load_html_template();
}

}  // namespace wrenly::shell
