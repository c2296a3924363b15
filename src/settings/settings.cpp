/*
 * Loads, migrates, normalises and saves the JSON settings file, and publishes a read-only Values
 * snapshot for the rest of the program. load_config reads the primary file or the first readable
 * legacy file, runs migrate_config and then normalize_config. save_config normalises again, moves
 * an unreadable existing file aside and writes atomically. publish_values builds a complete new
 * Values and swaps the shared_ptr under State::mu, so readers of values() keep a consistent
 * snapshot while a later publish replaces it; callers serialise their load-modify-save sequences
 * with config_lock.
 */
#include "settings/settings.h"

#include "platform/fs_ops.h"
#include "util/app.h"
#include "util/clock.h"
#include "util/crypto.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/time.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <unordered_set>

namespace fs = std::filesystem;

namespace wrenly::settings {

namespace {

std::string text_of(const Config& v) { return util::text_form_any(v); }
std::string trimmed_text(const Config& v) { return util::trim(text_of(v)); }
bool truthy(const Config& v) { return util::truthy_any(v); }

// Missing keys return a reference to a static null, so callers can hold a const reference without
// a dangling temporary.
const Config& member(const Config& cfg, const char* key) {
  static const Config kNull;
  auto it = cfg.find(key);
  return it == cfg.end() ? kNull : *it;
}

// Only a missing key takes def; a present null or false is judged by util::truthy_any.
bool truthy_default(const Config& cfg, const char* key, bool def) {
  auto it = cfg.find(key);
  return it == cfg.end() ? def : truthy(*it);
}

Config string_list(const std::vector<std::string>& v) {
  Config a = Config::array();
  for (auto& s : v) a.push_back(s);
  return a;
}

// Non-array input and non-string elements are dropped silently.
std::vector<std::string> to_strings(const Config& v) {
  std::vector<std::string> out;
  if (v.is_array())
    for (auto& e : v)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Migration steps by version; none exist yet.
const std::map<int, std::function<Config(Config)>>& config_migrations() {
  static const std::map<int, std::function<Config(Config)>> m;
  return m;
}

struct State {
  std::mutex mu;
  // Starts as a default-constructed Values, so values() never returns null.
  std::shared_ptr<const Values> values = std::make_shared<Values>();
};

State& state() {
  // Allocated and never freed, so it stays usable during static destruction.
  static State* s = new State;
  return *s;
}

}  // namespace

std::recursive_mutex& config_lock() {
  // Recursive, so the same thread may lock it again; like State it is never freed.
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

// The returned pointer keeps its snapshot alive after a later publish_values.
std::shared_ptr<const Values> values() {
  std::lock_guard<std::mutex> l(state().mu);
  return state().values;
}

std::vector<std::shared_ptr<const util::Regex>> compile_exclude_patterns(const std::vector<std::string>& patterns) {
  std::vector<std::shared_ptr<const util::Regex>> out;
  for (auto& p : patterns) {
    // Each regex carries EXCLUDE_PATTERN_MATCH_LIMIT, and patterns that fail to compile are
    // skipped.
    auto re = std::make_shared<util::Regex>(p, util::Regex::kNone, EXCLUDE_PATTERN_MATCH_LIMIT);
    if (re->ok()) out.push_back(std::move(re));
  }
  return out;
}

// Reads straight from cfg without normalising it; the callers shown pass normalize_config output.
void publish_values(const Config& cfg) {
  auto v = std::make_shared<Values>();
  v->cfg = cfg;
  v->beats_root = trimmed_text(member(cfg, "beats_root"));
  v->extra_beats_folders = to_strings(member(cfg, "extra_beats_folders"));
  // The library folder comes first, followed by the extras, trimmed and deduplicated by
  // clean_path_list; an empty beats_root leaves only the extras.
  v->beats_roots = collect_beats_roots(v->beats_root, v->extra_beats_folders);
  v->export_folders = to_strings(member(cfg, "export_folders"));
  v->exclude_duplicates_from_progress = truthy_default(cfg, "exclude_duplicates_from_progress", true);
  v->cloud_backup_folder = trimmed_text(member(cfg, "cloud_backup_folder"));
  v->crumbs_enabled = truthy_default(cfg, "crumbs_enabled", true);
  v->crumbs_export_dir = trimmed_text(member(cfg, "crumbs_export_dir"));
  v->scan_exclude_patterns = to_strings(member(cfg, "scan_exclude_patterns"));
  v->scan_exclude_regexes = compile_exclude_patterns(v->scan_exclude_patterns);
  // The snapshot is fully built before the lock, so the lock covers only the pointer swap.
  std::lock_guard<std::mutex> l(state().mu);
  state().values = std::move(v);
}

util::OrderedJson read_json_file(const std::string& path) {
  std::string data = util::read_file_or_throw(path);
  // A fixed three-byte prefix is removed when present, so the parser starts at the first character
  // of the JSON text.
  if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xEF && static_cast<unsigned char>(data[1]) == 0xBB &&
      static_cast<unsigned char>(data[2]) == 0xBF)
    data.erase(0, 3);
  try {
    return util::parse_stored_json(data);
  } catch (const std::exception& e) {
    // Parse errors are rewrapped with an "invalid JSON: " prefix; read errors from
    // read_file_or_throw pass through unchanged.
    throw std::runtime_error(std::string("invalid JSON: ") + e.what());
  }
}

util::OrderedJson load_json_with_legacy_fallback(
    const std::string& primary_path, const std::vector<std::string>& legacy_paths,
    const std::function<util::OrderedJson()>& default_factory,
    const std::function<void(const std::string&, const std::string&)>& on_primary_corrupt) {
  // Order of lookup: a readable primary, then the first readable legacy path in list order, then
  // default_factory(). A corrupt primary is logged and reported to on_primary_corrupt, whose own
  // exceptions are logged too, and the search goes on to the legacy files.
  if (util::path_exists(primary_path)) {
    try {
      return read_json_file(primary_path);
    } catch (const std::exception& e) {
      util::log_runtime("Failed to read primary JSON file " + primary_path + ": " + e.what());
      if (on_primary_corrupt) {
        try {
          on_primary_corrupt(primary_path, e.what());
        } catch (const std::exception& cb) {
          util::log_runtime("Corrupt-primary handler failed for " + primary_path + ": " + cb.what());
        }
      }
    }
  }
  for (const std::string& legacy : legacy_paths) {
    if (legacy.empty() || !util::path_exists(legacy)) continue;
    util::OrderedJson value;
    try {
      value = read_json_file(legacy);
    } catch (const std::exception& e) {
      util::log_runtime("Failed to read legacy JSON file " + legacy + ": " + e.what());
      continue;
    }
    // A legacy file is copied to the primary path only when it is a different file and no primary
    // exists, so an existing corrupt primary is never overwritten here. A failed copy is logged,
    // and the legacy value is still returned.
    if (!util::same_path(legacy, primary_path) && !util::path_exists(primary_path)) {
      try {
        std::error_code ec;
        fs::create_directories(util::to_path(primary_path).parent_path(), ec);
        util::atomic_write(primary_path, util::dump(value, 2));
      } catch (const std::exception& e) {
        util::log_runtime("Could not migrate " + legacy + " to " + primary_path + ": " + e.what());
      }
    }
    return value;
  }
  return default_factory();
}

// Examples: true gives 1, "42.9" gives 42, -3.7 gives -3, "" or "abc" or an object gives def, and
// 1e30 gives INT64_MAX.
int64_t normalize_config_int(const Config& value, int64_t def) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_null()) return def;
  double d = 0;
  if (value.is_number()) {
    d = value.get<double>();
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
      auto u = value.get<uint64_t>();
      return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
    }
  } else if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    if (s.empty()) return def;
    if (!util::parse_double(s, d)) return def;
  } else {
    return def;
  }
  // Non-integer numbers and parsed strings are truncated toward zero. Values at or beyond ±9.2e18
  // saturate, because converting a double outside the int64 range is undefined; the bound lies
  // just inside INT64_MAX, so the final cast always gets an in-range value.
  if (!std::isfinite(d)) return def;
  d = std::trunc(d);
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Example: ["/a", " /a ", "", null, "/b"] gives ["/a", "/b"]. Entries are trimmed, empty and null
// ones dropped, and a later entry with the same util::lexical_key as an earlier one is skipped;
// non-string entries use their text form.
std::vector<std::string> clean_path_list(const Config& paths) {
  std::vector<std::string> out;
  if (!paths.is_array()) return out;
  std::unordered_set<std::string> seen;
  for (auto& e : paths) {
    std::string t = util::trim(e.is_null() ? std::string() : (e.is_string() ? e.get<std::string>() : text_of(e)));
    if (t.empty()) continue;
    std::string key = util::lexical_key(t);
    if (!seen.insert(key).second) continue;
    out.push_back(t);
  }
  return out;
}

std::vector<std::string> collect_beats_roots(const std::string& primary, const std::vector<std::string>& extras) {
  Config all = Config::array();
  if (!primary.empty()) all.push_back(primary);
  for (auto& e : extras) all.push_back(e);
  return clean_path_list(all);
}

std::vector<std::string> config_extra_beats_folders(const Config& cfg) {
  auto it = cfg.find("extra_beats_folders");
  // An explicit extra_beats_folders wins even as an empty list; only a missing or null one falls
  // back to beats_folders.
  if (it != cfg.end() && !it->is_null()) return clean_path_list(*it);
  return clean_path_list(member(cfg, "beats_folders"));
}

std::vector<std::string> normalise_exclude_patterns(const Config& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (auto& e : value) {
    // Each entry is trimmed and cut by util::utf8_truncate to 200 before the duplicate check, so
    // two long patterns that agree up to the cut collapse into one. Unlike clean_path_list,
    // duplicates are compared exactly.
    std::string t = util::utf8_truncate(util::trim(e.is_string() ? e.get<std::string>() : text_of(e)), 200);
    if (t.empty()) continue;
    if (std::find(out.begin(), out.end(), t) != out.end()) continue;
    // Entries for which util::regex_error reports a problem are logged and left out.
    if (util::regex_error(t)) {
      util::log_runtime("Dropping invalid scan_exclude_patterns entry: '" + t + "'");
      continue;
    }
    out.push_back(t);
  }
  return out;
}

// Non-objects pass through for the caller to reject. A missing or unreadable config_version counts
// as 0, and a version newer than CONFIG_SCHEMA_VERSION is returned untouched with a warning. Each
// step from v to v+1 present in config_migrations runs in order. A step that throws is logged and
// skipped, and one that returns a non-object leaves raw unchanged; config_version itself is
// written later by normalize_config.
Config migrate_config(Config raw) {
  if (!raw.is_object()) return raw;
  int64_t found = 0;
  auto it = raw.find("config_version");
  if (it != raw.end()) found = normalize_config_int(*it, 0);
  if (found > CONFIG_SCHEMA_VERSION) {
    util::log_runtime("config.json version " + std::to_string(found) + " is newer than this build supports (" +
                          std::to_string(CONFIG_SCHEMA_VERSION) + "); loading best-effort without migrating.",
                      "warning");
    return raw;
  }
  for (int64_t v = std::max<int64_t>(found, 0); v < CONFIG_SCHEMA_VERSION; ++v) {
    auto step = config_migrations().find(static_cast<int>(v));
    if (step == config_migrations().end()) continue;
    try {
      Config next = step->second(raw);
      if (next.is_object()) raw = std::move(next);
      util::log_runtime("config.json migrated v" + std::to_string(v) + " -> v" + std::to_string(v + 1));
    } catch (const std::exception& e) {
      util::log_runtime("config.json migration v" + std::to_string(v) + " -> v" + std::to_string(v + 1) +
                            " failed: " + e.what(),
                        "error");
    }
  }
  return raw;
}

Config normalize_config(const Config& in) {
  Config cfg = in.is_object() ? in : Config::object();
  auto text_trim = [&](const char* key) { cfg[key] = trimmed_text(member(cfg, key)); };
  auto boolean = [&](const char* key, bool def) { cfg[key] = truthy_default(cfg, key, def); };
  // A falsy value takes def. Otherwise the trimmed, lowercased text is kept when allowed is empty
  // or contains it. Example with {"new", "replace"}: " Replace" becomes "replace" and "overwrite"
  // becomes "new".
  auto lower_choice = [&](const char* key, const char* def, std::initializer_list<const char*> allowed) {
    const Config& v = member(cfg, key);
    if (!truthy(v)) {
      cfg[key] = def;
      return;
    }
    std::string t = util::to_lower(util::trim(text_of(v)));
    if (allowed.size()) {
      bool ok = false;
      for (auto a : allowed) ok = ok || t == a;
      if (!ok) t = def;
    }
    cfg[key] = t;
  };

  // Read the progress version first: an empty one forces the duplicate exclusion on.
  std::string progress_version = trimmed_text(member(cfg, "progress_counting_default_version"));

  // Written unconditionally, so a normalised config always carries the current schema version.
  cfg["config_version"] = CONFIG_SCHEMA_VERSION;
  text_trim("beats_root");
  cfg["extra_beats_folders"] = string_list(config_extra_beats_folders(cfg));
  cfg["export_folders"] = string_list(clean_path_list(member(cfg, "export_folders")));
  boolean("exclude_duplicates_from_progress", true);
  cfg["scan_exclude_patterns"] = string_list(normalise_exclude_patterns(member(cfg, "scan_exclude_patterns")));
  // Example: a config with exclude_duplicates_from_progress false and no progress version comes
  // out with the flag true and the version set to APP_VERSION.
  if (progress_version.empty()) {
    progress_version = app::APP_VERSION;
    cfg["exclude_duplicates_from_progress"] = true;
  }
  cfg["progress_counting_default_version"] = progress_version;
  text_trim("fl_studio_path");
  text_trim("cloud_backup_folder");
  boolean("crumbs_enabled", true);
  text_trim("crumbs_export_dir");
  boolean("crumbs_hints_seen", false);
  boolean("crumbs_export_confirmed", false);
  boolean("first_time_hints_seen", false);
  text_trim("first_time_hints_version");
  text_trim("first_time_hints_install_id");
  boolean("rendrel_enabled", false);
  // With an empty allowed list, any truthy text is kept here, lowercased; rendrel_config_defaults
  // narrows the choice further.
  lower_choice("rendrel_format", "wav", {});
  text_trim("rendrel_output_dir");
  // Example: 60 becomes 300, "99999" becomes 21600, and a missing or unreadable value becomes
  // 2700.
  cfg["rendrel_timeout_seconds"] =
      std::clamp<int64_t>(normalize_config_int(member(cfg, "rendrel_timeout_seconds"), 2700), 300, 21600);
  // Always forced to false, whatever is stored.
  cfg["rendrel_low_priority"] = false;
  lower_choice("rendrel_collision_policy", "new", {"new", "replace"});
  boolean("rendrel_background_warning_seen", false);
  boolean("rendrel_force_fl_background", true);
  lower_choice("rendrel_render_mode", "auto", {"auto", "manual"});
  boolean("rendrel_keep_final_render_open", false);
  text_trim("update_check_skip_version");
  return cfg;
}

Config load_config() {
  const auto& p = app::paths();
  Config raw = load_json_with_legacy_fallback(p.config_file, p.legacy_config_files,
                                              [] { return Config::object(); });
  // Non-object content is logged and replaced by an empty object, which normalize_config fills
  // with defaults. No corrupt handler is passed, so an unreadable primary stays in place until
  // save_config moves it aside.
  if (!raw.is_object()) {
    util::log_runtime("Config file did not contain an object; resetting to defaults.");
    raw = Config::object();
  }
  return normalize_config(migrate_config(std::move(raw)));
}

namespace {

// A settings file that exists but cannot be read as an object still holds the producer's folders:
// before the first write over it, it moves aside to "config.json.corrupt-<stamp>". Throws when it
// cannot be kept (nothing is written over it then).
void keep_unreadable_config(const std::string& path) {
  // With no file there is nothing to keep, and a readable object is left alone.
  if (!util::file_exists(path)) return;
  std::string problem;
  try {
    if (!read_json_file(path).is_object()) problem = "not a JSON object";
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (problem.empty()) return;
  std::string kept = path + ".corrupt-" + util::local_stamp(util::system_clock().wall());
  // If a kept copy with that name already exists, "-2", "-3" and so on are appended, with the
  // stamp recomputed each time.
  for (int n = 2; util::path_exists(kept); ++n) kept = path + ".corrupt-" + util::local_stamp(util::system_clock().wall()) + "-" + std::to_string(n);
  // rename_no_replace does not overwrite an existing file. On failure the exception stops
  // save_config before anything is written.
  platform::FsResult moved = platform::rename_no_replace(path, kept);
  if (!moved.ok) throw std::runtime_error("Could not keep the unreadable settings file " + path + ": " + moved.error);
  util::log_runtime("Settings file " + path + " was unreadable (" + problem + "); kept it as " + kept + ".", "warning");
}

}  // namespace

void save_config(const Config& cfg) {
  // The file on disk is always in normalised form, whatever the caller passed.
  Config norm = normalize_config(cfg);
  const auto& p = app::paths();
  std::error_code ec;
  fs::create_directories(util::to_path(p.user_data_dir), ec);
  // Must run before the write, because the atomic write replaces the file and its unreadable
  // contents would otherwise be lost.
  keep_unreadable_config(p.config_file);
  util::atomic_write(p.config_file, util::dump(norm, 2), "wrenly_config_", ".tmp");
}

// The id changes when the version, the resolved executable path, or the executable's modification
// time (in whole seconds) or size changes. Without an existing executable, only the signature,
// version and path are used. The result is the first 16 characters of util::uuid5_hex under the
// URL namespace.
std::string current_install_id() {
  const auto& p = app::paths();
  std::string target = p.executable;
  std::string resolved = util::resolve_path(target);
  std::string base = std::string(app::APP_SIGNATURE) + "|" + app::APP_VERSION + "|" + resolved;
  util::FileStat st = util::stat_path(target);
  if (!target.empty() && st.exists)
    base += "|" + std::to_string(static_cast<long long>(std::floor(st.mtime))) + "|" + std::to_string(st.size);
  return util::uuid5_hex(util::uuid_namespace_url(), base).substr(0, 16);
}

// Re-validates after load_config: the format is narrowed to "mp3" or "wav", the timeout is clamped
// to 300–21600 and low priority is always off.
RendrelConfig rendrel_config_defaults() {
  Config cfg = load_config();
  RendrelConfig r;
  r.rendrel_enabled = truthy_default(cfg, "rendrel_enabled", false);
  std::string fmt = util::to_lower(trimmed_text(member(cfg, "rendrel_format")));
  r.rendrel_format = (fmt == "mp3" || fmt == "wav") ? fmt : "wav";
  r.rendrel_output_dir = trimmed_text(member(cfg, "rendrel_output_dir"));
  r.rendrel_timeout_seconds =
      std::clamp<int64_t>(normalize_config_int(member(cfg, "rendrel_timeout_seconds"), 2700), 300, 21600);
  r.rendrel_low_priority = false;
  std::string pol = util::to_lower(trimmed_text(member(cfg, "rendrel_collision_policy")));
  r.rendrel_collision_policy = (pol == "new" || pol == "replace") ? pol : "new";
  r.rendrel_force_fl_background = truthy_default(cfg, "rendrel_force_fl_background", true);
  r.rendrel_keep_final_render_open = truthy_default(cfg, "rendrel_keep_final_render_open", false);
  std::string mode = text_of(member(cfg, "rendrel_render_mode"));
  r.rendrel_render_mode = (mode == "auto" || mode == "manual") ? mode : "auto";
  return r;
}

}  // namespace wrenly::settings
