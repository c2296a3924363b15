// The settings file config.json: reading with legacy fallback, normalisation, atomic saves,
// and the process-wide values derived from it.
#pragma once

#include "util/json.h"
#include "util/regex.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wrenly::settings {

using util::Json;
using Config = util::OrderedJson;  // key order of the file is kept

inline constexpr int CONFIG_SCHEMA_VERSION = 1;
// PCRE2 match limit for the user's exclusion patterns, so a pathological pattern cannot stall a scan.
inline constexpr uint32_t EXCLUDE_PATTERN_MATCH_LIMIT = 200000;

// Values derived from the normalised settings, published as an immutable snapshot.
struct Values {
  Config cfg;
  std::string beats_root;
  std::vector<std::string> extra_beats_folders;
  std::vector<std::string> beats_roots;
  std::vector<std::string> export_folders;
  bool exclude_duplicates_from_progress = true;
  std::string cloud_backup_folder;
  bool crumbs_enabled = true;
  std::string crumbs_export_dir;
  std::vector<std::string> scan_exclude_patterns;
  std::vector<std::shared_ptr<const util::Regex>> scan_exclude_regexes;
};

// The current snapshot (never null). Readers take no lock.
std::shared_ptr<const Values> values();
// Derives the values from a normalised record and publishes them (callers hold config_lock()).
void publish_values(const Config& cfg);
// Compiles the patterns, silently skipping any that fails.
std::vector<std::shared_ptr<const util::Regex>> compile_exclude_patterns(const std::vector<std::string>& patterns);

// Held by every read-change-write of the settings file.
std::recursive_mutex& config_lock();

// Reads the whole file as UTF-8 JSON (a byte-order mark is allowed); throws on a missing file or bad JSON.
util::OrderedJson read_json_file(const std::string& path);
// Reads primary, else the first readable legacy file (copied to primary when primary is absent),
// else default_factory(). on_primary_corrupt is called with the path and error of an unreadable primary.
util::OrderedJson load_json_with_legacy_fallback(
    const std::string& primary_path, const std::vector<std::string>& legacy_paths,
    const std::function<util::OrderedJson()>& default_factory,
    const std::function<void(const std::string& path, const std::string& error)>& on_primary_corrupt = nullptr);

Config load_config();
// Normalises and writes atomically; throws on failure (the old file stays intact).
void save_config(const Config& cfg);
Config normalize_config(const Config& cfg);
Config migrate_config(Config raw);

std::vector<std::string> clean_path_list(const Config& paths);
std::vector<std::string> collect_beats_roots(const std::string& primary, const std::vector<std::string>& extras);
std::vector<std::string> config_extra_beats_folders(const Config& cfg);
int64_t normalize_config_int(const Config& value, int64_t def);
std::vector<std::string> normalise_exclude_patterns(const Config& value);

// 16 hex digits that change whenever the executable is replaced.
std::string current_install_id();

struct RendrelConfig {
  bool rendrel_enabled = false;
  std::string rendrel_format = "wav";
  std::string rendrel_output_dir;
  int64_t rendrel_timeout_seconds = 2700;
  bool rendrel_low_priority = false;
  std::string rendrel_collision_policy = "new";
  bool rendrel_force_fl_background = true;
  bool rendrel_keep_final_render_open = false;
  std::string rendrel_render_mode = "auto";
};
// Reads the settings file fresh on every call.
RendrelConfig rendrel_config_defaults();

}  // namespace wrenly::settings
