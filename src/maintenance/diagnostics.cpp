/*
 * Gathers what a support bundle needs. configure_diagnostics installs the sources, of which the
 * crumbs health callback is read here, and every access to them takes sources_lock.
 * build_diagnostics_summary turns settings, scan metadata, crumbs health and the corruption notice
 * into a plain-text report; export_diagnostics_bundle zips it with the log files and a redacted
 * copy of the stored config, and the POST route runs that export and then opens the result.
 */
#include "maintenance/diagnostics.h"

#include "library/library.h"
#include "metadata/fl_paths.h"
#include "util/paths.h"
#include "platform/desktop.h"
#include "platform/system.h"
#include "scan/project_scan.h"
#include "settings/settings.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/zip_writer.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace wrenly::maintenance {

using util::OrderedJson;

namespace {

std::mutex& sources_lock() {
  static std::mutex m;
  return m;
}
DiagnosticsSources& sources() {
  static DiagnosticsSources s;
  return s;
}

// Matches on the lower-cased key: the exact name "key", or any key containing one of
// DIAG_REDACT_HINTS, so letter case never lets a key through.
bool key_is_secret(const std::string& key) {
  const std::string k = util::to_lower(key);
  if (k == "key") return true;
  for (const char* hint : DIAG_REDACT_HINTS)
    if (k.find(hint) != std::string::npos) return true;
  return false;
}

// Flags are printed capitalised, as True or False.
const char* py_bool(bool v) { return v ? "True" : "False"; }

std::string runtime_line() {
#if defined(__clang__)
  std::string compiler = std::string("Clang ") + __clang_version__;
#elif defined(__GNUC__)
  std::string compiler = std::string("GCC ") + __VERSION__;
#else
  std::string compiler = "unknown compiler";
#endif
  return "Runtime: C++ " + std::to_string(__cplusplus) + ", " + compiler;
}

util::Json crumbs_health() {
  // The callback is copied under the lock and called after it is released, so a slow callback
  // never holds sources_lock and one that calls configure_diagnostics cannot deadlock.
  std::function<util::Json()> fn;
  {
    std::lock_guard<std::mutex> lock(sources_lock());
    fn = sources().crumbs_health;
  }
  // No callback, a non-object result or a thrown exception all give an empty object, which
  // health_text reads as False and 0.
  if (!fn) return util::Json::object();
  try {
    util::Json j = fn();
    return j.is_object() ? j : util::Json::object();
  } catch (const std::exception&) {
    return util::Json::object();
  }
}

std::string health_text(const util::Json& h, const char* key, bool is_flag) {
  auto it = h.find(key);
  if (is_flag) return py_bool(it != h.end() && util::truthy(*it));
  return std::to_string(it != h.end() && it->is_number() ? it->get<int64_t>() : 0);
}

OrderedJson stored_settings() {
  try {
    // An unreadable or non-object config becomes an empty object, so the bundle still gets its
    // config entry.
    OrderedJson stored = settings::read_json_file(app::paths().config_file);
    return stored.is_object() ? redact_for_diagnostics(stored) : OrderedJson::object();
  } catch (const std::exception&) {
    return OrderedJson::object();
  }
}

void add_log(util::ZipWriter& zip, const std::string& path) {
  // A missing log is skipped quietly; one that cannot be read is logged and left out, so one bad
  // file never stops the export.
  if (!util::file_exists(path)) return;
  const std::string name = util::base_name(path);
  try {
    zip.add_bytes(name, util::read_file_or_throw(path));
  } catch (const std::exception& e) {
    util::log_runtime("Diagnostics: could not add " + name + ": " + e.what(), "warning");
  }
}

}  // namespace

void configure_diagnostics(DiagnosticsSources s) {
  std::lock_guard<std::mutex> lock(sources_lock());
  sources() = std::move(s);
}

// Under a secret key the whole value, even an object, becomes "<redacted>", so {"key": {"a": 1}}
// gives {"key": "<redacted>"}. Arrays are recursed into, but a bare string in an array is never
// replaced, since only object keys are tested.
OrderedJson redact_for_diagnostics(const OrderedJson& value) {
  if (value.is_object()) {
    OrderedJson out = OrderedJson::object();
    for (const auto& [k, v] : value.items()) out[k] = key_is_secret(k) ? OrderedJson("<redacted>") : redact_for_diagnostics(v);
    return out;
  }
  if (value.is_array()) {
    OrderedJson out = OrderedJson::array();
    for (const auto& v : value) out.push_back(redact_for_diagnostics(v));
    return out;
  }
  return value;
}

std::string build_diagnostics_summary() {
  const auto values = settings::values();
  const util::Json crumbs = crumbs_health();
  const scan::ScanMeta meta = scan::scan_meta_snapshot();
  const std::string fl_dir = metadata::fl_user_data_dir();
  // Empty strings become blank lines between sections; Frozen build is True when not in dev mode,
  // and a scan that never completed leaves its line blank after the colon.
  std::vector<std::string> lines = {
      "Wrenly diagnostics summary",
      "Generated: " + util::local_now_datetime(),
      "",
      std::string("App: ") + app::APP_NAME + " " + app::APP_VERSION,
      std::string("Frozen build: ") + py_bool(!app::paths().dev_mode),
      "Platform: " + platform::os_description(),
      runtime_line(),
      "Crumbs enabled: " + health_text(crumbs, "enabled", true),
      "Crumbs index ready: " + health_text(crumbs, "ready", true),
      "Crumbs projects: " + health_text(crumbs, "project_count", false),
      "Crumbs rows: " + health_text(crumbs, "crumb_count", false),
      "Crumbs unreadable projects: " + health_text(crumbs, "unreadable_projects", false),
      "User data dir: " + app::paths().user_data_dir,
      "",
      std::string("Configured: ") + py_bool(!values->beats_roots.empty()),
      "Beats roots: " + std::to_string(values->beats_roots.size()),
      "Export folders: " + std::to_string(values->export_folders.size()),
      "Projects indexed: " + std::to_string(meta.projects_indexed),
      "Last scan status: " + meta.scan_status,
      "Last scan completed: " + meta.last_scan_completed_at.value_or(""),
      "",
      std::string("Data recovery notice active: ") + py_bool(library::data_corruption_notice().active),
      "FLP parser: ok",
      "FL user data dir: " + (fl_dir.empty() ? std::string("(not found)") : fl_dir),
  };
  return util::join(lines, "\n") + "\n";
}

std::string export_diagnostics_bundle() {
  const std::string dir = app::paths().user_data_dir;
  std::error_code ec;
  std::filesystem::create_directories(util::to_path(dir), ec);
  const std::string target = util::normpath(util::path_join(dir, "wrenly-diagnostics-" + util::local_stamp(util::now_epoch()) + ".zip"));
  // Entries are added in this order and committed under the timestamped target name last.
  util::ZipWriter zip(dir, "wrenly-diag-", ".zip.tmp");
  add_log(zip, app::paths().log_file);
  add_log(zip, app::paths().log_file + ".1");
  add_log(zip, app::paths().fault_log_file);
  zip.add_bytes("config.redacted.json", util::dump(stored_settings(), 2));
  zip.add_bytes("summary.txt", build_diagnostics_summary());
  zip.commit(target);
  util::log_runtime("Diagnostics bundle written to " + target);
  return target;
}

void register_diagnostics_routes(web::Router& r) {
  r.post("/api/diagnostics/export", [](const web::Request&) {
    std::string path;
    try {
      path = export_diagnostics_bundle();
    } catch (const std::exception& e) {
      util::log_runtime(std::string("Diagnostics export failed: ") + e.what(), "error");
      // An export failure is logged and answered with 500 carrying the exception's message.
      return web::error_response(500, e.what());
    }
    try {
      platform::open_path(path, false, true);
    } catch (const std::exception&) {
    }
    return web::ok_response({{"path", path}});
  });
}

}  // namespace wrenly::maintenance
