/*
 * Serves the utility routes: a health report gathered from settings, scan, index and store state,
 * a beat of the day and a random beat drawn from the visible rows, a rescan trigger, and opening
 * paths. Test hooks replace the clock, the quick scan and the Crumbs health source; the two
 * function hooks share quick_mutex and are copied out under it before being called. The beat of
 * the day repeats for a date because its index comes from a generator seeded with the date number,
 * while the random beat draws from operating-system bytes.
 */
#include "api/utilities.h"

#include "api/beats.h"
#include "metadata/flp_meta.h"
#include "platform/desktop.h"
#include "scan/audio_index.h"
#include "scan/incremental.h"
#include "scan/project_scan.h"
#include "settings/settings.h"
#include "util/app.h"
#include "util/clock.h"
#include "util/crypto.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/time.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <vector>

namespace wrenly::api {

using util::Json;
using util::OrderedJson;

namespace {

std::atomic<util::Clock*> g_clock{nullptr};

// Allocated once and never freed, so it stays usable during exit; it guards both function hooks
// below.
std::mutex& quick_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::function<scan::BeatRowsPtr()>& quick_override() {
  static auto* f = new std::function<scan::BeatRowsPtr()>;
  return *f;
}
std::function<Json()>& crumbs_health_source() {
  static auto* f = new std::function<Json()>;
  return *f;
}

// (ready, building) of the Crumbs health snapshot; false when there is none or it fails.
std::pair<bool, bool> crumbs_health_flags() {
  // The function is copied out under the lock and called after releasing it, so a slow snapshot
  // does not hold quick_mutex; any throw, including value on a non-object, gives false, false.
  std::function<Json()> fn;
  {
    std::lock_guard<std::mutex> l(quick_mutex());
    fn = crumbs_health_source();
  }
  if (!fn) return {false, false};
  try {
    const Json h = fn();
    return {h.value("ready", false), h.value("building", false)};
  } catch (const std::exception&) {
    return {false, false};
  }
}

scan::BeatRowsPtr run_quick_scan() {
  std::function<scan::BeatRowsPtr()> f;
  {
    std::lock_guard<std::mutex> l(quick_mutex());
    f = quick_override();
  }
  return f ? f() : refresh_quick_scan();
}


// Position in [0, n) from 64-bit draws, without the bias of a plain modulo.
template <class Draw>
size_t uniform_below(size_t n, Draw draw) {
  const uint64_t range = static_cast<uint64_t>(n);
  // limit is the largest multiple of range not above the maximum, and draws at or over it are
  // redrawn, so each remainder is equally likely. For n = 3 the maximum, 2^64 − 1, is itself a
  // multiple of 3, so only that one value is redrawn. n must be above zero, since it is the
  // divisor.
  const uint64_t limit = std::numeric_limits<uint64_t>::max() - std::numeric_limits<uint64_t>::max() % range;
  for (;;) {
    uint64_t v = draw();
    if (v < limit) return static_cast<size_t>(v % range);
  }
}

uint64_t os_random_u64() {
  std::string bytes = util::random_bytes(8);
  uint64_t v = 0;
  std::memcpy(&v, bytes.data(), sizeof v);
  return v;
}

// Holds rows so that the raw pointers in visible stay valid.
struct Library {
  scan::BeatRowsPtr rows;
  std::shared_ptr<const library::Document> data;
  std::vector<const scan::BeatRow*> visible;
};

Library visible_rows() {
  Library lib;
  lib.rows = scan::scan_beats(false, true);
  lib.data = library::load_data_readonly();
  // A missing scan list leaves visible empty; hidden beats are dropped here for both pickers.
  if (lib.rows)
    for (const scan::BeatRowPtr& row : *lib.rows)
      if (!is_hidden_beat(*row, *lib.data)) lib.visible.push_back(row.get());
  return lib;
}

template <class Pred>
std::vector<const scan::BeatRow*> filtered(const std::vector<const scan::BeatRow*>& rows, Pred pred) {
  std::vector<const scan::BeatRow*> out;
  for (const scan::BeatRow* r : rows)
    if (pred(*r)) out.push_back(r);
  return out;
}

web::Response null_answer() {
  web::Response res;
  res.content_type = "application/json";
  res.body = "null";
  return res;
}

web::Response row_answer(const scan::BeatRow& row, const library::Document& data) {
  web::Response res;
  res.content_type = "application/json";
  res.body = enriched_row_json(row, data, "", nullptr);
  return res;
}

web::Response beat_of_day(const web::Request&) {
  Library lib = visible_rows();
  const library::Document& data = *lib.data;
  auto unreviewed = [&](const scan::BeatRow& r) { return !library::is_effectively_reviewed(r.id, data); };
  std::vector<const scan::BeatRow*> pool =
      filtered(lib.visible, [&](const scan::BeatRow& r) { return !r.is_perfection && unreviewed(r) && !r.has_export; });
  if (pool.empty()) pool = filtered(lib.visible, unreviewed);
  if (pool.empty()) pool = lib.visible;
  if (pool.empty()) return null_answer();
  // The date number seeds the pick, so the answer stays the same through the day while the pool
  // keeps its size and order, and changes at local midnight.
  const scan::BeatRow* pick = pool[seeded_pick(static_cast<uint64_t>(local_date_number()), pool.size())];
  return row_answer(*pick, data);
}

web::Response random_beat(const web::Request& req) {
  const std::string f = req.query_param("f", "unreviewed");
  const std::string exclude = req.query_param("exclude", "");
  Library lib = visible_rows();
  const library::Document& data = *lib.data;
  std::vector<const scan::BeatRow*> pool;
  // f defaults to unreviewed; any value other than unreviewed or no_export draws from every
  // visible row.
  if (f == "unreviewed")
    pool = filtered(lib.visible, [&](const scan::BeatRow& r) { return !library::is_effectively_reviewed(r.id, data); });
  else if (f == "no_export")
    pool = filtered(lib.visible, [](const scan::BeatRow& r) { return !r.has_export; });
  else
    pool = lib.visible;
  // A filter that matches nothing falls back to the whole visible list rather than answering null.
  if (pool.empty()) pool = lib.visible;
  if (pool.empty()) return null_answer();
  if (!exclude.empty()) {
    std::vector<const scan::BeatRow*> rest = filtered(pool, [&](const scan::BeatRow& r) { return r.id != exclude; });
    // The excluded id is dropped only when something else remains, so a library of one beat
    // returns that beat again.
    if (!rest.empty()) pool = std::move(rest);
  }
  const scan::BeatRow* pick = pool[uniform_below(pool.size(), os_random_u64)];
  return row_answer(*pick, data);
}

web::Response refresh(const web::Request& req) {
  const std::string full_p = util::to_lower(req.query_param("full", ""));
  // full is compared in lower case, so "TRUE" or "Yes" also asks for a full scan; anything else,
  // including absence, takes the quick path.
  const bool full = full_p == "1" || full_p == "yes" || full_p == "true";
  if (full) {
    scan::ScanRequest full_scan;
    full_scan.force = true;
    full_scan.mode = "full";
    scan::BeatRowsPtr rows = scan::scan_beats(full_scan);
    // The scan metadata is read after the scan returns, so the counts describe that scan.
    const scan::ScanMeta meta = scan::scan_meta_snapshot();
    OrderedJson out = OrderedJson::object();
    out["ok"] = true;
    out["mode"] = "full";
    out["projects_indexed"] = static_cast<int64_t>(rows ? rows->size() : 0);
    out["new_projects"] = meta.new_projects;
    out["updated_projects"] = meta.updated_projects;
    out["scan_status"] = meta.scan_status;
    web::Response res;
    res.body = util::dump(out);
    return res;
  }
  // The quick pass answers now, then a background project scan is started; background_refresh
  // reports whether one started, and mode falls back to "incremental" when the scan recorded none.
  scan::BeatRowsPtr rows = run_quick_scan();
  const scan::ScanMeta meta = scan::scan_meta_snapshot();
  bool started = scan::start_project_scan_background(true, true);
  OrderedJson out = OrderedJson::object();
  out["ok"] = true;
  out["mode"] = meta.scan_mode.empty() ? std::string("incremental") : meta.scan_mode;
  out["projects_indexed"] = static_cast<int64_t>(rows ? rows->size() : 0);
  out["new_projects"] = meta.new_projects;
  out["updated_projects"] = meta.updated_projects;
  out["scan_status"] = meta.scan_status;
  out["background_refresh"] = started;
  web::Response res;
  res.body = util::dump(out);
  return res;
}

std::string body_text(const Json& body, const char* key) {
  if (!body.is_object()) return {};
  auto it = body.find(key);
  // A non-object body or an absent key gives an empty string; other values go through text_form
  // and are trimmed.
  return it == body.end() ? std::string() : util::trim(util::text_form(*it));
}

bool exists_safely(const std::string& path, bool folder) {
  // A path holding a NUL byte is refused before any file-system call, since calls taking C strings
  // would stop at the NUL and test a different, shorter path.
  if (path.find('\0') != std::string::npos) return false;
  return folder ? util::dir_exists(path) : util::path_exists(path);
}

web::Response opened(const platform::OpenResult& r) {
  if (r.ok) return web::ok_response();
  // An empty error text from the platform is replaced, so the client always gets a message.
  return web::error_response(500, r.error.empty() ? "Could not open the path" : r.error);
}

web::Response open_folder(const web::Request& req) {
  const Json& body = req.json();
  const std::string folder = body_text(body, "folder");
  const std::string path = body_text(body, "path");
  if (folder.empty() && path.empty()) return web::error_response(400, "No path specified");
  // path wins when both are given; it may be any existing entry, while folder must be a directory.
  if (!path.empty()) {
    if (!exists_safely(path, false)) return web::error_response(404, "Path not found: " + path);
    return opened(platform::open_path(path, false, true));
  }
  if (!exists_safely(folder, true)) return web::error_response(404, "Folder not found: " + folder);
  return opened(platform::open_path(folder, false));
}

web::Response open_fl(const web::Request& req) {
  const std::string path = body_text(req.json(), "path");
  if (path.empty()) return web::error_response(400, "No path specified");
  if (!exists_safely(path, false)) return web::error_response(404, "File not found: " + path);
  return opened(platform::open_path(path, true));
}

}  // namespace

void set_utilities_clock(util::Clock* clock) { g_clock = clock; }

void set_startup_crumbs_health(std::function<Json()> snapshot) {
  std::lock_guard<std::mutex> l(quick_mutex());
  crumbs_health_source() = std::move(snapshot);
}

void set_refresh_quick_scan(std::function<scan::BeatRowsPtr()> quick) {
  std::lock_guard<std::mutex> l(quick_mutex());
  quick_override() = std::move(quick);
}

scan::BeatRowsPtr refresh_quick_scan() { return scan::scan_beats_incremental(true); }

bool is_hidden_beat(const scan::BeatRow& row, const library::Document& data) {
  const library::BeatMeta* m = data.beats.find(row.id);
  return m && m->hidden;
}

int64_t local_date_number() {
  util::Clock* c = g_clock.load();
  double now = c ? c->wall() : util::system_clock().wall();
  std::string dt = util::local_datetime(now);  // "YYYY-MM-DD HH:MM:SS"
  int64_t n = 0;
  // Keeps the digits of the first ten characters, the YYYY-MM-DD part, so the two dashes drop out
  // and eight digits form YYYYMMDD; the time of day is never read.
  for (size_t i = 0; i < dt.size() && i < 10; ++i)
    if (dt[i] >= '0' && dt[i] <= '9') n = n * 10 + (dt[i] - '0');
  return n;
}

size_t seeded_pick(uint64_t seed, size_t n) {
  // std::mt19937_64 gives the same sequence for a seed in every standard library, and
  // uniform_below stands in for std::uniform_int_distribution, whose output each library may
  // choose; together they keep the pick the same across platforms.
  std::mt19937_64 gen(seed);
  return uniform_below(n, [&] { return static_cast<uint64_t>(gen()); });
}

OrderedJson startup_health() {
  auto values = settings::values();
  const app::AppPaths& paths = app::paths();
  const scan::ScanMeta meta = scan::scan_meta_snapshot();
  scan::AudioIndexStatus audio = scan::audio_index_status();
  scan::BackgroundScanStatus bg = scan::project_scan_background_status();
  std::optional<bool> parser = metadata::flp_parser_state();
  // The store reports damage when it is first opened: open it before asking.
  try {
    library::load_data_readonly();
  } catch (const std::exception&) {
    // A store that is busy now is reported by the routes that need it.
  }
  library::CorruptionNotice notice = library::data_corruption_notice();

  OrderedJson h = OrderedJson::object();
  h["ok"] = true;
  h["app"] = app::APP_NAME;
  h["version"] = app::APP_VERSION;
  h["configured"] = !values->beats_roots.empty();
  h["user_data_dir"] = paths.user_data_dir;
  h["config_file"] = paths.config_file;
  h["log_file"] = paths.log_file;
  auto text_or_null = [](const std::optional<std::string>& t) { return t ? OrderedJson(*t) : OrderedJson(nullptr); };
  h["last_scan_started_at"] = text_or_null(meta.last_scan_started_at);
  h["last_scan_completed_at"] = text_or_null(meta.last_scan_completed_at);
  h["last_scan_duration_ms"] = meta.last_scan_duration_ms;
  h["projects_indexed"] = meta.projects_indexed;
  h["new_projects"] = meta.new_projects;
  h["updated_projects"] = meta.updated_projects;
  h["project_folders_checked"] = meta.project_folders_checked;
  h["project_folders_skipped"] = meta.project_folders_skipped;
  h["scan_mode"] = meta.scan_mode;
  h["scan_status"] = meta.scan_status;
  // Optional scan fields are reported as false or 0 when the scan never set them, so every member
  // is present.
  h["partial_audio_index"] = meta.partial_audio_index.value_or(false);
  h["audio_index_building"] = audio.building;
  h["audio_index_ready"] = audio.valid;
  h["audio_index_items"] = static_cast<int64_t>(audio.items);
  // Stats from the last audio index build take precedence; without them the counts recorded in the
  // scan metadata are used.
  if (audio.last_stats) {
    h["audio_dirs_checked"] = audio.last_stats->audio_dirs_checked;
    h["audio_dirs_reused"] = audio.last_stats->audio_dirs_reused;
    h["audio_files_indexed"] = audio.last_stats->audio_files_indexed;
  } else {
    h["audio_dirs_checked"] = meta.audio_dirs_checked;
    h["audio_dirs_reused"] = meta.audio_dirs_reused;
    h["audio_files_indexed"] = meta.audio_files_indexed;
  }
  h["audio_index_last_error"] = audio.last_error;
  h["project_index_cached"] = meta.project_index_cached.value_or(false);
  h["project_index_building"] = bg.building;
  h["project_index_file"] = paths.project_index_file;
  h["project_scan_last_error"] = bg.last_error;
  h["project_index_age_seconds"] = meta.project_index_age_seconds.value_or(0);
  // data_recovery is an object only while a corruption notice is active, otherwise null.
  if (notice.active) {
    OrderedJson n = OrderedJson::object();
    n["active"] = true;
    n["original"] = notice.original;
    n["quarantine_path"] = notice.quarantine_path;
    n["detected_at"] = notice.detected_at;
    n["error"] = notice.error;
    h["data_recovery"] = n;
  } else {
    h["data_recovery"] = nullptr;
  }
  const auto [crumbs_ready, crumbs_building] = crumbs_health_flags();
  h["crumbs_index_ready"] = crumbs_ready;
  h["crumbs_index_building"] = crumbs_building;
  if (parser)
    h["flp_parser_ok"] = *parser;
  else
    h["flp_parser_ok"] = nullptr;
  return h;
}

void register_utility_routes(web::Router& router) {
  router.get("/api/startup_health", [](const web::Request&) {
    web::Response res;
    res.body = util::dump(startup_health());
    return res;
  });
  router.get("/api/beat_of_day", beat_of_day);
  router.get("/api/random", random_beat);
  router.post("/api/refresh", refresh);
  router.post("/api/open_folder", open_folder);
  router.post("/api/open_fl", open_fl);
}

}  // namespace wrenly::api
