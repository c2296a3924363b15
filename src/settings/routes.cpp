/*
 * Serves the settings panel: reading the whole configuration, writing the folder settings,
 * resetting preferences and storing onboarding hint flags. Each write takes config_lock, loads the
 * file, merges the request into it and saves it, and save_config normalises it again. Folder and
 * preference writes then publish the new Values for the rest of the program. After a folder write,
 * hooks tell other parts of the program: FoldersChanged fires under the lock, and CrumbsStop and
 * WatcherRestart fire after it.
 */
#include "settings/routes.h"

#include "settings/settings.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace wrenly::settings {

namespace {

// A missing key gives an empty string; any other value is turned into text by util::text_form and
// trimmed.
std::string body_text(const web::Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end()) return {};
  return util::trim(util::text_form(*it));
}

// Converts by serialising the web::Json to text and parsing that text as a Config.
Config to_config(const web::Json& j) { return Config::parse(j.dump()); }

web::Json string_array(const std::vector<std::string>& v) {
  web::Json a = web::Json::array();
  for (auto& s : v) a.push_back(s);
  return a;
}

// A missing key gives empty text; otherwise the value's text form is trimmed.
std::string cfg_text(const Config& cfg, const char* key) {
  auto it = cfg.find(key);
  return it == cfg.end() ? std::string() : util::trim(util::text_form_any(*it));
}

// A missing key gives false; otherwise util::truthy_any decides.
bool cfg_bool(const Config& cfg, const char* key) {
  auto it = cfg.find(key);
  return it != cfg.end() && util::truthy_any(*it);
}

// Folder settings of the wrong type would be stored as their text form ("[\"/etc\"]" as the library
// folder) and the library would vanish: they are refused instead. Null counts as absent.
std::string folder_settings_type_error(const web::Json& body) {
  // Example: {"beats_root": null} is treated as absent, while {"export_folders": ["/a", 3]} is
  // refused with "export_folders must be a list of texts".
  for (const char* key : {"beats_root", "cloud_backup_folder", "crumbs_export_dir", "fl_studio_path"}) {
    auto it = body.find(key);
    if (it != body.end() && !it->is_null() && !it->is_string()) return std::string(key) + " must be a folder path (text)";
  }
  for (const char* key : {"extra_beats_folders", "export_folders", "scan_exclude_patterns"}) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) continue;
    bool ok = it->is_array();
    if (ok)
      for (const auto& e : *it) ok = ok && (e.is_string() || e.is_null());
    if (!ok) return std::string(key) + " must be a list of texts";
  }
  return {};
}

// With check_folders (the first-run form), every folder given must exist: a typing slip would
// otherwise give an empty library without a word.
std::string missing_folder_error(const std::string& root, const std::vector<std::string>& others) {
  // The library folder is checked first, then each other folder in order, and the first failure is
  // the answer. set_config passes the export folders here, not extra_beats_folders.
  std::vector<std::string> all{root};
  all.insert(all.end(), others.begin(), others.end());
  for (const std::string& f : all) {
    util::FileStat st = util::stat_path(f);
    if (!st.exists) return "This folder does not exist: " + f;
    if (!st.is_dir) return "This is a file, not a folder: " + f;
  }
  return {};
}

}  // namespace

// Folder values and flags come from the published Values; keys that Values does not keep are read
// from a fresh load_config().
web::Json config_snapshot() {
  auto v = values();
  Config file = load_config();
  std::string install_id = current_install_id();
  web::Json j = web::Json::object();
  j["app_version"] = app::APP_VERSION;
  j["beats_root"] = v->beats_root;
  j["extra_beats_folders"] = string_array(v->extra_beats_folders);
  j["beats_roots"] = string_array(v->beats_roots);
  j["export_folders"] = string_array(v->export_folders);
  j["exclude_duplicates_from_progress"] = v->exclude_duplicates_from_progress;
  j["cloud_backup_folder"] = v->cloud_backup_folder;
  j["crumbs_enabled"] = v->crumbs_enabled;
  j["crumbs_export_dir"] = v->crumbs_export_dir;
  j["crumbs_hints_seen"] = cfg_bool(file, "crumbs_hints_seen");
  j["crumbs_export_confirmed"] = cfg_bool(file, "crumbs_export_confirmed");
  j["scan_exclude_patterns"] = string_array(v->scan_exclude_patterns);
  j["fl_studio_path"] = cfg_text(file, "fl_studio_path");
  j["first_time_hints_seen"] = cfg_bool(file, "first_time_hints_seen");
  j["first_time_hints_version"] = cfg_text(file, "first_time_hints_version");
  j["first_time_hints_install_id"] = cfg_text(file, "first_time_hints_install_id");
  j["current_install_id"] = install_id;
  // True only when the install id stored with the hints equals the id computed for the running
  // executable, so it turns false once current_install_id() changes.
  j["startup_hints_seen_this_install"] = cfg_text(file, "first_time_hints_install_id") == install_id;
  // Configured means at least one library folder survived collect_beats_roots.
  j["configured"] = !v->beats_roots.empty();
  j["update_check_skip_version"] = cfg_text(file, "update_check_skip_version");
  return j;
}

web::Response set_config(const web::Json& body) {
  // Types are checked before any value is read, so a wrong-typed folder field never reaches the
  // text conversions below.
  if (std::string error = folder_settings_type_error(body); !error.empty()) return web::error_response(400, error);
  std::string beats_root = body_text(body, "beats_root");
  auto list_of = [&](const char* key) {
    auto it = body.find(key);
    // Absent lists become empty, so a request that omits extra_beats_folders or export_folders
    // clears the stored lists. The same holds for cloud_backup_folder and scan_exclude_patterns,
    // while fl_studio_path is written only when present.
    return it == body.end() ? std::vector<std::string>{} : clean_path_list(to_config(*it));
  };
  std::vector<std::string> extra = list_of("extra_beats_folders");
  std::vector<std::string> exports = list_of("export_folders");
  std::string backup = body_text(body, "cloud_backup_folder");
  bool has_fl = body.contains("fl_studio_path");
  std::string fl_path = body_text(body, "fl_studio_path");
  std::vector<std::string> patterns;
  if (body.contains("scan_exclude_patterns")) patterns = normalise_exclude_patterns(to_config(body["scan_exclude_patterns"]));
  // The library folder is required. The check comes after the list parsing, which only reads the
  // body.
  if (beats_root.empty()) return web::error_response(400, "No path provided");
  // Example: {"beats_root": "/x", "check_folders": true} with no /x on disk answers 400 "This
  // folder does not exist: /x" before anything is stored.
  if (body.contains("check_folders") && util::truthy(body["check_folders"]))
    if (std::string error = missing_folder_error(beats_root, exports); !error.empty())
      return web::error_response(400, error);

  bool crumbs_enabled = true;
  {
    // Load, merge, save, publish and FoldersChanged run under one lock, so concurrent settings
    // writes cannot interleave and lose each other's keys.
    std::lock_guard<std::recursive_mutex> lock(config_lock());
    Config cfg = load_config();
    // Flags absent from the body keep their stored value instead of falling back to a default.
    auto flag = [&](const char* key) {
      return body.contains(key) ? util::truthy(body[key]) : cfg_bool(cfg, key);
    };
    bool exclude_dups = flag("exclude_duplicates_from_progress");
    crumbs_enabled = flag("crumbs_enabled");
    std::string crumbs_dir = body.contains("crumbs_export_dir") ? body_text(body, "crumbs_export_dir")
                                                                : cfg_text(cfg, "crumbs_export_dir");
    auto arr = [](const std::vector<std::string>& v) {
      Config a = Config::array();
      for (auto& s : v) a.push_back(s);
      return a;
    };
    cfg["beats_root"] = beats_root;
    cfg["extra_beats_folders"] = arr(extra);
    cfg["export_folders"] = arr(exports);
    cfg["exclude_duplicates_from_progress"] = exclude_dups;
    // Every folder write stamps the current APP_VERSION as progress_counting_default_version.
    cfg["progress_counting_default_version"] = app::APP_VERSION;
    cfg["cloud_backup_folder"] = backup;
    cfg["crumbs_enabled"] = crumbs_enabled;
    cfg["crumbs_export_dir"] = crumbs_dir;
    cfg["scan_exclude_patterns"] = arr(patterns);
    if (has_fl) cfg["fl_studio_path"] = fl_path;
    save_config(cfg);  // a failure reaches the server's error handler; values stay as they were
    // Publishes the normalised form, the same form that save_config wrote, so values() matches the
    // file.
    publish_values(normalize_config(cfg));
    app::fire(app::Hook::FoldersChanged);
  }
  // Fired only when the stored flag ends up false, and after config_lock is released.
  if (!crumbs_enabled) app::fire(app::Hook::CrumbsStop);
  try {
    // Any std::exception from the restart is logged, and the write still answers ok, because the
    // settings are already saved and published.
    app::fire_strict(app::Hook::WatcherRestart);
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Watcher restart after config change failed: ") + e.what(), "warning");
  }
  return web::ok_response();
}

// Overwrites only the listed keys; folders and hint flags stay as stored. Unlike set_config it
// fires no hooks.
void reset_config_preferences() {
  std::lock_guard<std::recursive_mutex> lock(config_lock());
  Config cfg = load_config();
  cfg["exclude_duplicates_from_progress"] = true;
  cfg["scan_exclude_patterns"] = Config::array();
  cfg["rendrel_force_fl_background"] = true;
  cfg["rendrel_keep_final_render_open"] = false;
  cfg["rendrel_enabled"] = false;
  cfg["rendrel_format"] = "wav";
  cfg["rendrel_timeout_seconds"] = 2700;
  cfg["rendrel_collision_policy"] = "new";
  save_config(cfg);
  publish_values(normalize_config(cfg));
}

web::Json set_onboarding(const web::Json& body) {
  bool has_first = body.contains("first_time_hints_seen") || body.contains("first_time_hints_version") ||
                   body.contains("first_time_hints_install_id");
  // Example: {"crumbs_hints_seen": true} changes only that flag. An empty body {} is not
  // crumbs-only, so it marks the first-time hints as seen with the current install id and
  // APP_VERSION.
  bool crumbs_only = !has_first && (body.contains("crumbs_hints_seen") || body.contains("crumbs_export_confirmed"));
  std::lock_guard<std::recursive_mutex> lock(config_lock());
  Config cfg = load_config();
  for (const char* key : {"crumbs_hints_seen", "crumbs_export_confirmed"})
    if (body.contains(key)) cfg[key] = util::truthy(body[key]);
  if (!crumbs_only) {
    // A missing or empty id falls back to current_install_id(), and a missing or empty version
    // falls back to APP_VERSION.
    std::string id = body.contains("first_time_hints_install_id") ? util::text_form(body["first_time_hints_install_id"]) : "";
    cfg["first_time_hints_install_id"] = id.empty() ? current_install_id() : id;
    cfg["first_time_hints_seen"] = body.contains("first_time_hints_seen") ? util::truthy(body["first_time_hints_seen"]) : true;
    std::string ver = body.contains("first_time_hints_version") ? util::text_form(body["first_time_hints_version"]) : "";
    cfg["first_time_hints_version"] = ver.empty() ? std::string(app::APP_VERSION) : ver;
  }
  save_config(cfg);
  // The answer is read from the normalised config, the form that save_config stored, not from the
  // raw request.
  Config stored = normalize_config(cfg);
  web::Json out = web::Json::object();
  out["ok"] = true;
  out["first_time_hints_seen"] = cfg_bool(stored, "first_time_hints_seen");
  out["first_time_hints_version"] = cfg_text(stored, "first_time_hints_version");
  out["first_time_hints_install_id"] = cfg_text(stored, "first_time_hints_install_id");
  out["crumbs_hints_seen"] = cfg_bool(stored, "crumbs_hints_seen");
  out["crumbs_export_confirmed"] = cfg_bool(stored, "crumbs_export_confirmed");
  return out;
}

void register_routes(web::Router& router) {
  router.get("/api/config", [](const web::Request&) { return web::json_response(config_snapshot()); });
  router.post("/api/config", [](const web::Request& req) { return set_config(req.json()); });
  // Failures here are logged as errors and answered with a 500 carrying the exception text.
  router.post("/api/config/reset_preferences", [](const web::Request&) {
    try {
      reset_config_preferences();
      return web::ok_response();
    } catch (const std::exception& e) {
      util::log_runtime(std::string("Reset preferences failed: ") + e.what(), "error");
      return web::error_response(500, e.what());
    }
  });
  router.post("/api/onboarding", [](const web::Request& req) { return web::json_response(set_onboarding(req.json())); });
}

}  // namespace wrenly::settings
