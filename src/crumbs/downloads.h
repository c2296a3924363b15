// How single crumbs leave the program: download names, the staging folder that feeds the
// clipboard's file list, the folder kits are exported into and whether FL Studio's browser
// lists it.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "util/json.h"

namespace wrenly::crumbs {

inline constexpr size_t CRUMBS_STAGE_KEEP = 60;
inline constexpr size_t CRUMBS_STAGE_MAX_ITEMS = 64;

// The system temporary folder joined with "Wrenly Crumbs" (tests may point it elsewhere).
std::string crumbs_stage_dir();
void set_crumbs_stage_dir_for_tests(const std::string& folder);

// MIDI: the name's stem and ".mid". Sample: the stem alone when it already ends like an
// extension (a dot and 1 to 8 ASCII letters or digits), else the stem and the source's
// extension when it is one, else ".wav".
std::string crumbs_download_name(const std::string& name, const std::string& kind, const std::string& source_path);

// Content-Disposition of an attachment: filename="…" for an ASCII name; otherwise an ASCII
// fallback there and the UTF-8 name in filename*.
std::string attachment_disposition(const std::string& filename);

// Claims a free name in the staging folder: the name, else "stem (2).ext", "stem (3).ext", ...;
// free means neither claimed by this request (letter case ignored) nor present on disk.
std::string crumbs_stage_target(const std::string& folder, const std::string& filename, std::set<std::string>& claimed);

// Keeps the newest `keep` files (fewer by the protected ones) and deletes the others; the
// protected paths are never touched. Failures are ignored.
void crumbs_stage_prune(const std::string& folder, size_t keep, const std::set<std::string>& protect);

// "~" and environment variables ($NAME, ${NAME}, %NAME%) expanded, made absolute.
std::string expand_user_path(const std::string& text);

// The crumbs_export_dir setting, expanded and absolute; else ~/Documents/Wrenly Crumbs.
std::string crumbs_export_root();

// The first free "name (2)" ... "name (999)" in a folder; empty when all are taken.
std::string suggest_free_name(const std::string& folder, const std::string& name);

// FL Studio's browser search paths, read from the registry and never written.
struct FlSearchPaths {
  std::string version;  // the version key, e.g. "FL Studio 21"
  std::vector<std::string> paths;
};
struct RegistryAccess {
  std::function<std::vector<std::string>(const std::string& key)> subkeys;
  std::function<std::vector<platform::RegistryValue>(const std::string& key)> values;
};
// The machine's registry unless a test installed another.
void set_registry_access_for_tests(const RegistryAccess& access);

// One search-path value as a folder: a leading quoted part, else the part before the first
// comma; blanks, commas and quotes stripped from the ends.
std::string crumbs_fl_search_value_path(const std::string& raw);
std::vector<FlSearchPaths> crumbs_fl_search_paths();
// Both non-empty and the same folder after normalising and folding case.
bool crumbs_same_folder(const std::string& left, const std::string& right);
// {ok, export_dir, exists, registered, registered_in, fl_versions}
util::Json crumbs_fl_browser_state();

}  // namespace wrenly::crumbs
