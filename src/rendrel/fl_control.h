// FL Studio as a process: finding and checking the executable, the instances that run, closing the
// producer's own FL Studio (only after they confirmed), the tree of the FL Studio this program
// started, and ending that tree. Nothing is ever ended by name: only the owned tree, or the
// processes listed a moment before a confirmed close.
#pragma once

#include "platform/desktop.h"
#include "util/json.h"
#include "web/http.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wrenly::rendrel {

using util::Json;

inline constexpr const char* FL_NOT_DETECTED = "FL Studio was not detected. Set FL64.exe in Settings before queueing.";

// The executable to use, or "" (none found, or not Windows).
std::string find_windows_fl_executable();
platform::FlStudioCheck validate_fl_studio_executable(const std::string& path);

// The root and its descendants (the root alone off Windows; empty for a root below 1).
std::set<int64_t> rendrel_pid_tree(int64_t root_pid);
// The pid of the FL Studio this program started, while it runs.
std::optional<int64_t> rendrel_owned_root_pid();
// Ends the owned process with its children: politely, or forced.
void terminate_owned_process(bool force);
// Ends the owned tree for good: politely, then, after a grace, forced on every process that was part
// of it (children left behind by a root that exited included).
void end_owned_process_tree();

struct RunningInstance {
  std::string name;
  int64_t pid = 0;
};
// FL Studio instances that run, by pid (the owned one left out unless asked).
std::vector<RunningInstance> fl_studio_running_process_details(bool exclude_rendrel_owned = true);
// Their names, sorted, without repeats.
std::vector<std::string> fl_studio_running_processes(bool exclude_rendrel_owned = true);

// Closes every running instance but the owned one. A grace below 0 takes the configured one.
Json close_running_fl_studio(double grace_seconds = -1, bool force_after_grace = true);
// The gate of a queue request.
Json rendrel_require_fl_closed(bool close_confirmed, const std::string& job_id = "");
// Records a fresh confirmation: the next job that starts may close an open FL Studio once.
void rendrel_grant_fl_close();
// The gate before each render: uses a confirmation once, else waits until FL Studio is closed or
// the job is cancelled.
Json rendrel_wait_fl_closed_for_job(const std::string& job_id);

// GET /api/rendrel/fl_state and POST /api/rendrel/close_fl.
void register_fl_routes(web::Router& router);

}  // namespace wrenly::rendrel
