/*
 * Holds a process-wide registry of named hooks and the current path record, both behind one mutex
 * in a never-freed Registry. make_app_paths derives every data file path from the three folders.
 * set_app_paths swaps in a new shared record, while paths() hands out references that stay valid
 * after later swaps. fire and fire_strict run a copy of a hook list outside the lock, so a hook
 * may add hooks or read paths without deadlocking.
 */
#include "util/app.h"

#include "util/fs.h"
#include "util/log.h"

#include <exception>
#include <map>
#include <mutex>
#include <vector>

namespace wrenly::app {

namespace {
struct HookEntry {
  std::string name;
  std::function<void()> fn;
};

struct Registry {
  std::mutex mu;
  std::map<Hook, std::vector<HookEntry>> hooks;
  // Starts as a default record, so paths() answers before set_app_paths has run.
  std::shared_ptr<const AppPaths> paths = std::make_shared<AppPaths>();
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}
}  // namespace

AppPaths make_app_paths(const std::string& script_dir, const std::string& bundled_asset_dir,
                        const std::string& user_data_dir) {
  using util::path_join;
  AppPaths p;
  p.script_dir = script_dir;
  // An empty bundled folder means the script folder.
  p.bundled_asset_dir = bundled_asset_dir.empty() ? script_dir : bundled_asset_dir;
  p.user_data_dir = user_data_dir;
  p.config_file = path_join(user_data_dir, "config.json");
  p.data_db_file = path_join(user_data_dir, "wrenly_data.db");
  p.data_file = path_join(user_data_dir, "wrenly_data.json");
  p.log_file = path_join(user_data_dir, "wrenly_runtime.log");
  p.fault_log_file = path_join(user_data_dir, "wrenly_faults.log");
  p.bundle_dir = path_join(user_data_dir, "export_bundles");
  p.project_index_file = path_join(user_data_dir, "project_index_v070.json");
  p.legacy_project_index_file = path_join(user_data_dir, "project_index_v060.json");
  p.crumbs_index_file = path_join(user_data_dir, "crumbs_index.db");
  p.update_cache_file = path_join(user_data_dir, "update_cache.json");
  p.legacy_config_files = {path_join(script_dir, "config.json")};
  p.legacy_data_files = {path_join(user_data_dir, "velbrook_data.json"), path_join(script_dir, "wrenly_data.json"),
                         path_join(script_dir, "velbrook_data.json")};
  return p;
}

void set_app_paths(const AppPaths& p) {
  auto np = std::make_shared<const AppPaths>(p);
  std::lock_guard<std::mutex> l(registry().mu);
  registry().paths = np;
}

const AppPaths& paths() {
  // The record is replaced only at start (and by tests between cases); old copies stay alive
  // for readers that still hold a reference.
  static std::vector<std::shared_ptr<const AppPaths>>* keep = new std::vector<std::shared_ptr<const AppPaths>>;
  std::lock_guard<std::mutex> l(registry().mu);
  // Each distinct record seen is pushed once into keep, which is never emptied. A reference
  // returned earlier thus stays valid after set_app_paths replaces the record; keep grows by one
  // per new record observed.
  if (keep->empty() || keep->back() != registry().paths) keep->push_back(registry().paths);
  return *registry().paths;
}

void add_hook(Hook hook, std::string name, std::function<void()> fn) {
  std::lock_guard<std::mutex> l(registry().mu);
  // Hooks run in the order added, and a name added twice runs twice.
  registry().hooks[hook].push_back(HookEntry{std::move(name), std::move(fn)});
}

namespace {
std::vector<HookEntry> copy_hooks(Hook hook) {
  std::lock_guard<std::mutex> l(registry().mu);
  auto it = registry().hooks.find(hook);
  // Copied so the lock is released before any hook runs.
  return it == registry().hooks.end() ? std::vector<HookEntry>{} : it->second;
}
}  // namespace

// Every hook runs; a failure is logged as a warning with the hook's name and does not stop the
// rest.
void fire(Hook hook) {
  for (auto& h : copy_hooks(hook)) {
    try {
      h.fn();
    } catch (const std::exception& e) {
      util::log_runtime("Hook '" + h.name + "' failed: " + e.what(), "warning");
    } catch (...) {
      util::log_runtime("Hook '" + h.name + "' failed", "warning");
    }
  }
}

// Every hook still runs. Only the first exception is rethrown after the last hook; later ones are
// dropped.
void fire_strict(Hook hook) {
  std::exception_ptr first;
  for (auto& h : copy_hooks(hook)) {
    try {
      h.fn();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// Drops every hook of every kind; the path record is kept.
void clear_hooks() {
  std::lock_guard<std::mutex> l(registry().mu);
  registry().hooks.clear();
}

}  // namespace wrenly::app
