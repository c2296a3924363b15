// The Crumbs service: the application side of the Crumbs core. It configures the core once, runs
// the index build on its own low-priority thread ("wrenly-crumbs-index") over the scan's FL Studio
// projects, and reports status and health.
//
// The build waits before each project while the user has paused it (the pause event) and while a
// render runs (Rendrel's render gate, crumbs_render_gate()). A stop (reset, Crumbs disabled,
// shutdown) wakes a waiting build without opening the render gate: the render keeps its machine.
//
// Locks: build_lock() (re-entrant) guards the thread's liveness and the build state record, which
// is always replaced whole. Events are flags of their own and need no lock.
#pragma once

#include "crumbs_core/index.h"
#include "rendrel/worker.h"
#include "util/json.h"

#include <memory>
#include <mutex>
#include <string>

namespace wrenly::crumbs {

inline constexpr const char* CRUMBS_BUILD_THREAD_NAME = "wrenly-crumbs-index";
inline constexpr double CRUMBS_RESET_WAIT_SECONDS = 30.0;

// The core, configured with the program's parser, path normaliser and source labeller (once).
void crumbs_module();
// The application's source label of a sample path (FL's rendered and recorded audio, the project
// folders, a folder below a "sample" folder, else the parent folder).
std::string crumbs_source_root_label(const std::string& path);

// crumbs_index.db in the user-data folder, opened (and brought to the current schema).
std::unique_ptr<Connection> crumbs_connect();

// The events of the build (set means: may run / no render / must stop).
rendrel::Event& build_pause_event();
rendrel::Event& build_stop_event();
std::recursive_mutex& build_lock();

bool crumbs_enabled();
// Not while a project scan or the audio index builds; yes without any project root or export
// folder; otherwise only once the scan's beat list is known and not empty.
bool crumbs_can_build();
// Starts a build thread unless Crumbs is disabled or one is alive; true when started.
bool start_crumbs_index_background_build(bool force);
bool crumbs_build_running();
// Called by the build before each project: returns once the build may run or must stop.
void crumbs_wait_if_paused();
void crumbs_update_build_state(const util::Json& record);
util::Json crumbs_build_state();

// Asks a running build to stop (and wakes it); the render gate is left as it is.
void request_crumbs_stop();
// Waits until no build thread is alive; false when the time passed first.
bool wait_for_crumbs_build_end(double seconds);

// The status answer of the index with the build's liveness and state.
util::Json crumbs_status_response();
// {enabled, ready, building, project_count, crumb_count, unreadable_projects}; reads the index
// file without creating or changing it; any failure leaves the defaults.
util::Json crumbs_health_snapshot();
// Deletes the index and its -wal, -shm and -journal files; false when one could not be deleted.
bool crumbs_delete_index_files();

// The outcome of the build route's actions.
struct BuildActionResult {
  int status = 200;
  std::string error;   // empty on success
  util::Json body;     // the status answer (also with "crumbs_rebuild_not_started")
};
BuildActionResult crumbs_build_action(const std::string& action, bool force);

// Text flags and numbers of query strings.
bool crumbs_flag(const std::string& text);
std::optional<double> crumbs_float(const std::string& text);

}  // namespace wrenly::crumbs
