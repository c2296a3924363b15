/*
 * Turns crumbs into files that leave the program: it names downloads, builds Content-Disposition
 * headers, picks and prunes the staging folder, expands user paths for the export folder, and
 * reads FL Studio's registry search paths to tell whether that folder is listed. The staging
 * folder and the registry readers can be swapped by tests, and one mutex guards both overrides.
 * crumbs_stage_target and crumbs_stage_prune work on one request's state: the set of names it has
 * claimed, and the paths it has written, which pruning spares.
 */
#include "crumbs/downloads.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "crumbs_core/export_names.h"
#include "settings/settings.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"

namespace wrenly::crumbs {
namespace fs = std::filesystem;
namespace {

// Shared by both test overrides; readers copy the value while holding the lock and use the copy
// after releasing it.
std::mutex& test_lock() {
  static std::mutex m;
  return m;
}
// Empty means no override, so crumbs_stage_dir falls back to the system temporary folder.
std::string& stage_dir_override() {
  static std::string dir;
  return dir;
}
// Functions left empty here are replaced by the platform registry readers in
// crumbs_fl_search_paths.
RegistryAccess& registry_override() {
  static RegistryAccess access;
  return access;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Whether the text ends with a dot and 1 to 8 ASCII letters or digits.
bool ends_like_extension(const std::string& s) {
  // rfind takes the last dot, so "kick.v2.wav" checks "wav"; "kick." has n of 0 and fails, and
  // "loop.a_b" fails on the underscore.
  const size_t dot = s.rfind('.');
  if (dot == std::string::npos) return false;
  const size_t n = s.size() - dot - 1;
  return n >= 1 && n <= 8 && std::all_of(s.begin() + dot + 1, s.end(), ascii_alnum);
}

std::string env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

std::string home_dir() {
  // USERPROFILE is tried before HOME; the current directory is used only when both are unset or
  // empty.
  for (const char* name : {"USERPROFILE", "HOME"}) {
    if (std::string h = env(name); !h.empty()) return h;
  }
  return util::from_path(fs::current_path());
}

bool name_char(char c) { return ascii_alnum(c) || c == '_'; }

// A file in a folder as the system writes paths (backslashes on Windows).
std::string native_join(const std::string& folder, const std::string& name) { return util::normpath(util::path_join(folder, name)); }

// $NAME, ${NAME} and %NAME% of variables that exist; anything else stays as written.
std::string expand_variables(const std::string& s) {
  // A reference is replaced only when its variable is set; otherwise only its first character is
  // copied and the scan resumes on the next one, so "%NOPE%" and "$" before a non-name character
  // come through unchanged. Example: "$HOME/x" becomes the home path followed by "/x". A "${" with
  // no closing brace, or a lone "%", leaves the name empty and the character stays.
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t end = std::string::npos;
    std::string name;
    if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '{') {
      end = s.find('}', i + 2);
      if (end != std::string::npos) name = s.substr(i + 2, end - i - 2), ++end;
    } else if (s[i] == '$') {
      end = i + 1;
      while (end < s.size() && name_char(s[end])) ++end;
      name = s.substr(i + 1, end - i - 1);
    } else if (s[i] == '%') {
      end = s.find('%', i + 1);
      if (end != std::string::npos) name = s.substr(i + 1, end - i - 1), ++end;
    }
    const std::string value = name.empty() ? "" : env(name);
    // This checks that the variable exists, not its value, so a variable set to an empty string
    // still removes its reference.
    if (!name.empty() && std::getenv(name.c_str())) {
      out += value;
      i = end;
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::string strip_trailing_separators(std::string s) {
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

// One "_" for every character outside printable ASCII (after accents are taken off).
std::string ascii_fallback(const std::string& name) {
  std::string out;
  for (char32_t cp : util::utf8_decode(util::strip_accents(name))) {
    // Quotes and backslashes also become "_" because they would break the quoted filename
    // parameter; each non-ASCII code point, not each byte, yields one underscore.
    out += (cp >= 0x20 && cp < 0x7F && cp != '"' && cp != '\\') ? static_cast<char>(cp) : '_';
  }
  return out;
}

// Percent-encoding of every byte outside the attribute characters of an extended parameter.
std::string ext_value_encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // Letters, digits and the listed marks pass through; every other byte, including each byte of
    // a multi-byte UTF-8 character, becomes %XX in upper-case hex, e.g. a space becomes %20.
    if (ascii_alnum(c) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out;
}

}  // namespace

// If the temporary folder cannot be found, the staging folder goes under the home folder instead.
std::string crumbs_stage_dir() {
  {
    std::lock_guard<std::mutex> l(test_lock());
    if (!stage_dir_override().empty()) return stage_dir_override();
  }
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  return native_join(ec ? home_dir() : util::from_path(tmp), "Wrenly Crumbs");
}

void set_crumbs_stage_dir_for_tests(const std::string& folder) {
  std::lock_guard<std::mutex> l(test_lock());
  stage_dir_override() = folder;
}

std::string crumbs_download_name(const std::string& name, const std::string& kind, const std::string& source_path) {
  // Example for samples: a stem "kick.mp3" is kept whole; a stem "kick" with source "/x/a.flac"
  // gives "kick.flac"; with no usable source extension it gives "kick.wav".
  const std::string stem = export_stem(name, "crumb");
  if (kind == "midi") return stem + ".mid";
  if (ends_like_extension(stem)) return stem;
  const std::string ext = util::extension(source_path);
  if (ends_like_extension(ext)) return stem + ext;
  return stem + ".wav";
}

std::string attachment_disposition(const std::string& filename) {
  const bool ascii = std::all_of(filename.begin(), filename.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F;
  });
  // Any byte outside 0x20 to 0x7E, such as part of a UTF-8 character, selects the two-parameter
  // form.
  if (ascii) return "attachment; filename=\"" + filename + "\"";
  return "attachment; filename=\"" + ascii_fallback(filename) + "\"; filename*=UTF-8''" + ext_value_encode(filename);
}

std::string crumbs_stage_target(const std::string& folder, const std::string& filename, std::set<std::string>& claimed) {
  const std::string ext = util::extension(filename);
  // Claimed keys are lower-cased, so "Kick.wav" and "kick.wav" in one request land in different
  // files, while the disk check uses the name as written. The first candidate is the name itself,
  // then " (2)", " (3)" and so on before the extension.
  const std::string stem = filename.substr(0, filename.size() - ext.size());
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? filename : stem + " (" + std::to_string(n) + ")" + ext;
    const std::string key = util::to_lower(name);
    const std::string path = native_join(folder, name);
    if (claimed.count(key) || util::path_exists(path)) continue;
    claimed.insert(key);
    return path;
  }
}

// Only regular files directly in the folder count. Their paths are rebuilt with native_join so
// they compare equal to the protected paths that crumbs_stage_target built. Files are sorted
// newest first, with ties broken by path descending, and the rest are deleted. Example: keep 60
// with 3 protected leaves the 57 newest others plus the 3.
void crumbs_stage_prune(const std::string& folder, size_t keep, const std::set<std::string>& protect) {
  struct Found {
    std::string path;
    fs::file_time_type mtime;
  };
  std::vector<Found> files;
  std::error_code ec;
  fs::directory_iterator it(util::to_path(folder), ec);
  // A missing or unreadable folder means there is nothing to prune.
  if (ec) return;
  for (const fs::directory_entry& e : it) {
    std::error_code fe;
    if (!e.is_regular_file(fe)) continue;
    const std::string path = native_join(folder, util::from_path(e.path().filename()));
    if (protect.count(path)) continue;
    files.push_back({path, e.last_write_time(fe)});
  }
  std::sort(files.begin(), files.end(), [](const Found& a, const Found& b) {
    if (a.mtime != b.mtime) return a.mtime > b.mtime;
    return a.path > b.path;
  });
  const size_t kept = keep > protect.size() ? keep - protect.size() : 0;
  for (size_t i = kept; i < files.size(); ++i) {
    std::error_code re;
    fs::remove(util::to_path(files[i].path), re);
  }
}

std::string expand_user_path(const std::string& text) {
  std::string s = expand_variables(util::trim(text));
  // "~" expands only as the whole text or before a separator, so "~user" stays as written; empty
  // text stays empty rather than becoming the current folder.
  if (!s.empty() && s[0] == '~' && (s.size() == 1 || s[1] == '/' || s[1] == '\\')) s = home_dir() + s.substr(1);
  return s.empty() ? s : util::abspath(s);
}

std::string crumbs_export_root() {
  const std::string configured = expand_user_path(settings::values()->crumbs_export_dir);
  if (!configured.empty()) return configured;
  return util::abspath(util::path_join(util::path_join(home_dir(), "Documents"), "Wrenly Crumbs"));
}

std::string suggest_free_name(const std::string& folder, const std::string& name) {
  // The bare name is never tried here; after 998 taken candidates the answer is empty.
  for (int n = 2; n <= 999; ++n) {
    const std::string candidate = name + " (" + std::to_string(n) + ")";
    if (!util::path_exists(util::path_join(folder, candidate))) return candidate;
  }
  return "";
}

void set_registry_access_for_tests(const RegistryAccess& access) {
  std::lock_guard<std::mutex> l(test_lock());
  registry_override() = access;
}

std::string crumbs_fl_search_value_path(const std::string& raw) {
  std::string s = util::trim(raw);
  // Examples: "\"C:\\A, B\",x" gives C:\A, B; "C:\\Samples,1" gives C:\Samples; an unclosed quote
  // keeps the rest of the text.
  if (!s.empty() && s[0] == '"') {
    const size_t close = s.find('"', 1);
    s = s.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else {
    s = s.substr(0, s.find(','));
  }
  return util::strip_chars(s, " \t,\"");
}

std::vector<FlSearchPaths> crumbs_fl_search_paths() {
  // Only subkeys beginning with "fl studio", in any letter case, count, and each one is listed
  // even when it yields no usable paths.
  RegistryAccess access;
  {
    std::lock_guard<std::mutex> l(test_lock());
    access = registry_override();
  }
  if (!access.subkeys) access.subkeys = platform::list_user_registry_subkeys;
  if (!access.values) access.values = platform::read_user_registry_values;
  const std::string base = "Software\\Image-Line";
  std::vector<FlSearchPaths> out;
  for (const std::string& version : access.subkeys(base)) {
    if (!util::starts_with_icase(version, "fl studio")) continue;
    FlSearchPaths entry{version, {}};
    for (const platform::RegistryValue& v : access.values(base + "\\" + version + "\\Search paths")) {
      std::string folder = crumbs_fl_search_value_path(v.data);
      if (!folder.empty()) entry.paths.push_back(std::move(folder));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

bool crumbs_same_folder(const std::string& left, const std::string& right) {
  if (util::trim(left).empty() || util::trim(right).empty()) return false;
  // Backslashes become slashes both before and after normpath because normpath may write
  // backslashes; case is then folded and trailing separators are dropped, so "C:\\Docs\\X\\" and
  // "c:/docs/x" match.
  auto norm = [](const std::string& p) {
    std::string s = util::trim(p);
    std::replace(s.begin(), s.end(), '\\', '/');
    s = util::casefold(util::normpath(s));
    std::replace(s.begin(), s.end(), '\\', '/');
    return strip_trailing_separators(s);
  };
  return norm(left) == norm(right);
}

util::Json crumbs_fl_browser_state() {
  // "registered" is true when at least one FL Studio version lists the export root among its
  // search paths.
  const std::string root = crumbs_export_root();
  util::Json registered_in = util::Json::array(), versions = util::Json::array();
  for (const FlSearchPaths& v : crumbs_fl_search_paths()) {
    versions.push_back(v.version);
    if (std::any_of(v.paths.begin(), v.paths.end(), [&](const std::string& p) { return crumbs_same_folder(p, root); }))
      registered_in.push_back(v.version);
  }
  return util::Json{{"ok", true},
                    {"export_dir", root},
                    {"exists", util::dir_exists(root)},
                    {"registered", !registered_in.empty()},
                    {"registered_in", registered_in},
                    {"fl_versions", versions}};
}

}  // namespace wrenly::crumbs
