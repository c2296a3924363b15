/*
 * Runs the background index build and reports its status. A single BuildThread, guarded by its
 * recursive mutex, records whether a worker is alive and the last progress record.
 * start_crumbs_index_background_build marks it alive and spawns crumbs_build_worker, whose
 * WorkerEnd clears the flag and wakes waiters however the worker ends. Pause and stop are two
 * process-wide events that the worker reads, together with the render gate, through BuildOptions
 * callbacks. request_crumbs_stop sets both so a paused worker wakes. A reset holds the mutex while
 * it stops the worker, deletes the index files and starts a forced build.
 */
#include "crumbs/service.h"

#include "crumbs/context.h"
#include "metadata/fl_paths.h"
#include "scan/project_scan.h"
#include "settings/settings.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/thread.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>

namespace wrenly::crumbs {
namespace {

using util::Json;

// How long a waiting build sleeps between looks at its events.
constexpr double WAIT_SLICE_SECONDS = 0.1;

struct BuildThread {
  std::recursive_mutex mu;
  std::condition_variable_any ended;
  bool alive = false;
  Json state = Json::object();  // replaced whole, never edited in place
};

BuildThread& build_thread() {
  // Allocated and never deleted, so no static destructor runs on it at exit.
  static auto* t = new BuildThread;
  return *t;
}

// Clears the liveness when the worker ends, however it ends.
struct WorkerEnd {
  ~WorkerEnd() {
    BuildThread& t = build_thread();
    std::lock_guard<std::recursive_mutex> lock(t.mu);
    t.alive = false;
    t.ended.notify_all();
  }
};

std::vector<std::string> flp_paths_of(const scan::BeatRowsPtr& rows) {
  std::vector<std::string> out;
  if (!rows) return out;
  for (const scan::BeatRowPtr& r : *rows)
    if (util::ends_with_icase(r->flp_path, ".flp")) out.push_back(r->flp_path);
  return out;
}

// The build waits in crumbs_wait_if_paused: only then is it paused, and its count stays put.
std::atomic<bool>& build_holding() {
  static std::atomic<bool> holding{false};
  return holding;
}

// The build counts as asked to pause when either the pause event is cleared or the render gate is
// closed.
bool pause_asked() { return !build_pause_event().is_set() || !rendrel::crumbs_render_gate().is_set(); }

void crumbs_build_worker(bool force) {
  WorkerEnd end;  // declared first: runs after the connection below is closed
  std::unique_ptr<Connection> c;
  if (std::string why = util::lower_current_thread_priority(); !why.empty())
    util::log_runtime("Crumbs index priority could not be lowered: " + why, "warning");
  try {
    const std::vector<std::string> paths = flp_paths_of(scan::scan_beats(false, true));
    c = crumbs_connect();
    BuildOptions o;
    o.force = force;
    // The worker blocks only inside these callbacks, which is what lets the status report
    // "paused".
    o.wait_if_paused = crumbs_wait_if_paused;
    o.pause_pending = pause_asked;
    o.should_stop = [] { return build_stop_event().is_set(); };
    o.on_progress = crumbs_update_build_state;
    const Json record = build_index(*c, paths, [](const std::string& raw) { return metadata::resolve_flp_sample_path(raw); }, o);
    // The final record replaces whatever progress was last stored.
    crumbs_update_build_state(record);
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Crumbs index build failed: ") + e.what(), "error");
    // Any failure leaves the phase "error" for the status reply.
    crumbs_update_build_state(Json{{"phase", "error"}});
  }
}

int64_t count_of(Connection& c, const char* sql) {
  auto st = c.db.prepare(sql);
  // The first column of the first row, or 0 when the query returns no row.
  return st.step() ? st.column_int(0) : 0;
}

}  // namespace

std::unique_ptr<Connection> crumbs_connect() {
  crumbs_module();
  return open_index(app::paths().crumbs_index_file, app::APP_VERSION);
}

rendrel::Event& build_pause_event() {
  static auto* e = new rendrel::Event(true);
  return *e;
}

rendrel::Event& build_stop_event() {
  static auto* e = new rendrel::Event(false);
  return *e;
}

std::recursive_mutex& build_lock() { return build_thread().mu; }

bool crumbs_enabled() { return settings::values()->crumbs_enabled; }

bool crumbs_can_build() {
  if (scan::project_scan_background_status().building || scan::audio_index_status().building) return false;
  const auto v = settings::values();
  // With no project roots and no export folders, a build may start without any scanned projects.
  if (v->beats_roots.empty() && v->export_folders.empty()) return true;
  const scan::BeatRowsPtr rows = known_beat_rows();
  return rows && !rows->empty();
}

bool start_crumbs_index_background_build(bool force) {
  if (!crumbs_enabled()) return false;
  BuildThread& t = build_thread();
  std::lock_guard<std::recursive_mutex> lock(t.mu);
  // The alive check under the lock keeps a second worker from starting.
  if (t.alive) return false;
  build_stop_event().clear();
  // Clearing an earlier stop and reopening pause keeps a new build from starting out paused or
  // stopped.
  build_pause_event().set();
  crumbs_update_build_state(Json{{"phase", "preparing"}});
  // Set before the spawn so a concurrent start sees it. It is undone below if the spawn throws.
  t.alive = true;
  try {
    util::spawn_thread(CRUMBS_BUILD_THREAD_NAME, [force] { crumbs_build_worker(force); });
  } catch (const std::exception& e) {
    t.alive = false;
    util::log_runtime(std::string("Crumbs index build could not start: ") + e.what(), "error");
    return false;
  }
  return true;
}

bool crumbs_build_running() {
  BuildThread& t = build_thread();
  std::lock_guard<std::recursive_mutex> lock(t.mu);
  return t.alive;
}

void crumbs_wait_if_paused() {
  rendrel::Event& stop = build_stop_event();
  rendrel::Event& pause = build_pause_event();
  rendrel::Event& gate = rendrel::crumbs_render_gate();
  struct Holding {
    Holding() { build_holding() = true; }
    ~Holding() { build_holding() = false; }
  } holding;
  // Short waits: a stop wakes the build within one slice while the gate stays closed.
  while (!stop.is_set()) {
    // Each wait lasts one slice, so stop is checked at least every WAIT_SLICE_SECONDS while
    // paused.
    if (!pause.wait_for(WAIT_SLICE_SECONDS)) continue;
    if (stop.is_set()) return;
    if (!gate.wait_for(WAIT_SLICE_SECONDS)) continue;
    // Both are checked again because either may have changed during the other wait.
    if (pause.is_set() && gate.is_set()) return;
  }
}

void crumbs_update_build_state(const Json& record) {
  BuildThread& t = build_thread();
  std::lock_guard<std::recursive_mutex> lock(t.mu);
  // A non-object record is stored as {}.
  t.state = record.is_object() ? record : Json::object();
}

Json crumbs_build_state() {
  BuildThread& t = build_thread();
  std::lock_guard<std::recursive_mutex> lock(t.mu);
  return t.state;
}

void request_crumbs_stop() {
  build_stop_event().set();
  // Setting pause as well wakes a worker waiting on it, which then sees the stop.
  build_pause_event().set();
}

bool wait_for_crumbs_build_end(double seconds) {
  BuildThread& t = build_thread();
  std::unique_lock<std::recursive_mutex> lock(t.mu);
  // Returns false when the worker is still alive after the given number of seconds. The wait
  // releases the mutex so WorkerEnd can take it.
  return t.ended.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return !t.alive; });
}

Json crumbs_status_response() {
  const bool building = crumbs_build_running();
  // Paused only when a worker is alive, is waiting in crumbs_wait_if_paused and is still asked to
  // pause.
  const bool paused = building && build_holding() && pause_asked();
  const bool can_build = crumbs_can_build();
  const Json state = crumbs_build_state();
  auto c = crumbs_connect();
  return status_payload(*c, crumbs_enabled(), building, paused, can_build, state, app::APP_VERSION);
}

Json crumbs_health_snapshot() {
  Json h = {{"enabled", crumbs_enabled()}, {"ready", false},      {"building", crumbs_build_running()},
            {"project_count", 0},          {"crumb_count", 0},    {"unreadable_projects", 0}};
  const std::string file = app::paths().crumbs_index_file;
  // Without an index file, the defaults report not ready and zero counts.
  if (file.empty() || !util::file_exists(file)) return h;
  try {
    Connection c(file, sql::Database::Mode::ReadWrite);
    auto built = c.db.prepare("SELECT value FROM meta WHERE key = 'built_at'");
    // The index counts as ready once its meta row "built_at" holds a non-empty value.
    const bool ready = built.step() && !built.column_text(0).empty();
    const int64_t projects = count_of(c, "SELECT COUNT(*) FROM project");
    const int64_t unreadable = count_of(c, "SELECT COUNT(*) FROM project WHERE parsed_ok = 0");
    const int64_t crumbs = count_of(c, "SELECT COUNT(*) FROM crumb");
    // The counts are assigned only after every query succeeded, so a failure keeps all the
    // defaults.
    h["ready"] = ready;
    h["project_count"] = projects;
    h["unreadable_projects"] = unreadable;
    h["crumb_count"] = crumbs;
  } catch (const std::exception&) {
  }
  return h;
}

bool crumbs_delete_index_files() {
  const std::string base = app::paths().crumbs_index_file;
  bool all = true;
  // Removes the database file and the side files that SQLite may keep next to it. Missing files
  // are skipped.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string path = base + suffix;
    std::error_code ec;
    const auto p = util::to_path(path);
    if (!std::filesystem::exists(p, ec)) continue;
    if (!std::filesystem::remove(p, ec) || ec) {
      util::log_runtime("Crumbs index file " + path + " could not be removed: " +
                            (ec ? ec.message() : std::string("the file is still there")),
                        "error");
      // Keeps trying the remaining files after a failure and reports false at the end.
      all = false;
    }
  }
  return all;
}

namespace {

BuildActionResult failure(int status, std::string error) { return BuildActionResult{status, std::move(error), Json()}; }

// Stops a running build, throws the index away and starts a forced build. A render that runs
// keeps its gate closed: the stop alone wakes the build.
BuildActionResult reset_index() {
  BuildThread& t = build_thread();
  {
    std::unique_lock<std::recursive_mutex> lock(t.mu);
    request_crumbs_stop();
    // Waits up to CRUMBS_RESET_WAIT_SECONDS. A worker that is still running turns the reset into
    // 409 crumbs_build_busy.
    if (!t.ended.wait_for(lock, std::chrono::duration<double>(CRUMBS_RESET_WAIT_SECONDS), [&] { return !t.alive; }))
      return failure(409, "crumbs_build_busy");
    // The stop is cleared again so the new build does not stop at once.
    build_stop_event().clear();
    if (!crumbs_delete_index_files()) return failure(409, "crumbs_index_locked");
    crumbs_update_build_state(Json{{"phase", "preparing"}});
    // Still under the lock, so no other start can slip in between deleting the files and this
    // start. The recursive mutex lets the start lock it again.
    if (!start_crumbs_index_background_build(true)) {
      crumbs_update_build_state(Json{{"phase", "error"}});
      BuildActionResult r = failure(409, "crumbs_rebuild_not_started");
      r.body = crumbs_status_response();
      return r;
    }
  }
  return BuildActionResult{200, "", crumbs_status_response()};
}

}  // namespace

BuildActionResult crumbs_build_action(const std::string& action, bool force) {
  if (action == "pause") {
    // Pause and resume only toggle the event. A worker applies the change at its next wait.
    build_pause_event().clear();
  } else if (action == "resume") {
    build_pause_event().set();
  } else if (action == "start") {
    if (!crumbs_can_build()) return failure(409, "crumbs_not_ready");
    // The reply is the status whether or not a new worker started, e.g. when one is already
    // running.
    start_crumbs_index_background_build(force);
  } else if (action == "reset") {
    if (!crumbs_can_build()) return failure(409, "crumbs_not_ready");
    return reset_index();
  } else {
    return failure(400, "invalid_action");
  }
  return BuildActionResult{200, "", crumbs_status_response()};
}

bool crumbs_flag(const std::string& text) {
  const std::string t = util::to_lower_ascii(util::trim(text));
  // Trimmed and case-insensitive, e.g. " Yes " is true, while "2" and "" are false.
  return t == "1" || t == "on" || t == "yes" || t == "true";
}

std::optional<double> crumbs_float(const std::string& text) {
  const std::string t = util::trim(text);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // The whole trimmed text must parse, so "1.5x" gives none. A value that is not finite, such as
  // "inf", also gives none.
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace wrenly::crumbs
