// Process-wide constants, the program's folders, and the hook points that let lower layers
// announce events that higher layers act on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wrenly::app {

inline constexpr const char* HOST = "127.0.0.1";
inline constexpr const char* APP_NAME = "Wrenly";
inline constexpr const char* APP_VERSION = "1.6.3";
inline constexpr const char* APP_BUILD_DATE = "2026-09-03";
inline constexpr const char* APP_DISPLAY_VERSION = "1.6.3";
inline constexpr const char* APP_SIGNATURE = "wrenly";
inline constexpr const char* APP_USER_MODEL_ID = "app.wrenly.desktop.Wrenly";
inline constexpr unsigned long long LOG_FILE_MAX_BYTES = 5242880ULL;

// Every folder and state file of the process. Set once at start (tests set their own).
struct AppPaths {
  std::string script_dir;         // the program's folder: interface files, shipped documents
  std::string bundled_asset_dir;  // packaged resources; equals script_dir when there are none
  std::string user_data_dir;      // all state files
  std::string config_file;        // config.json
  std::string data_db_file;       // wrenly_data.db
  std::string data_file;          // wrenly_data.json
  std::string log_file;           // wrenly_runtime.log
  std::string fault_log_file;     // wrenly_faults.log
  std::string bundle_dir;         // export_bundles
  std::string project_index_file; // project_index_v070.json
  std::string legacy_project_index_file;  // project_index_v060.json (read once, after an upgrade)
  std::string crumbs_index_file;  // crumbs_index.db
  std::string update_cache_file;  // update_cache.json
  std::vector<std::string> legacy_config_files;
  std::vector<std::string> legacy_data_files;
  std::string executable;         // the running program (install id)
  bool dev_mode = false;
};

// Derives every file path from the three folders.
AppPaths make_app_paths(const std::string& script_dir, const std::string& bundled_asset_dir,
                        const std::string& user_data_dir);
void set_app_paths(const AppPaths& paths);
const AppPaths& paths();

// Hook points. Lower layers fire them; higher layers register what must happen.
enum class Hook {
  Start,                 // after the service is up: start background workers
  Shutdown,              // window closed: stop workers, end child processes
  FoldersChanged,        // folders, exclusions or indexed files changed: drop the scan's rows and audio index
  WatcherRestart,        // restart the file-system watcher on the current folders
  CrumbsStop,            // stop a running Crumbs build
  LibrarySaved,          // the library document was replaced as a whole (a restore): drop derived caches
};

// Registers fn under a name (for log lines). Hooks run in registration order.
void add_hook(Hook hook, std::string name, std::function<void()> fn);
// Runs every hook; an error is logged with the hook's name and does not stop the others.
void fire(Hook hook);
// Runs every hook; the first error is rethrown after all have run.
void fire_strict(Hook hook);
// Tests: forget every registered hook.
void clear_hooks();

}  // namespace wrenly::app
