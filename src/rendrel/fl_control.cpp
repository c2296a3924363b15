/*
 * Finds and checks the FL Studio executable, lists running FL Studio instances, and closes or ends
 * them, reaching the system only through the host, clock and timings of rendrel_context. Running
 * instances come from host->processes(), filtered by image name, and by default leave out the pid
 * of the child process held in rendrel_state().proc, so closing the producer's FL Studio does not
 * touch the render's own. The owned process is ended through a process tree captured from one
 * listing. Other instances are asked to close, then their trees are forced after a grace. The two
 * job gates share the fl_close_grant and cancel flags, read under rendrel_lock.
 */
#include "rendrel/fl_control.h"

#include "rendrel/host.h"
#include "rendrel/state.h"
#include "settings/settings.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>

namespace wrenly::rendrel {

namespace {

// Compared after ASCII lowercasing, so "FL64.EXE" matches. fl32.exe passes here, though the
// install search only collects fl64.exe and fl.exe.
bool is_fl_image_name(const std::string& name) {
  std::string n = util::to_lower_ascii(name);
  return n == "fl32.exe" || n == "fl.exe" || n == "fl64.exe";
}

std::string configured_fl_path() {
  // A failure while loading the settings, a missing key and a non-string value all give "", which
  // sends the caller on to the environment variable and then the install search.
  try {
    settings::Config cfg = settings::load_config();
    auto it = cfg.find("fl_studio_path");
    return it != cfg.end() && it->is_string() ? util::trim(it->get<std::string>()) : "";
  } catch (...) {
    return "";
  }
}

// FL Studio*\FL64.exe and FL Studio*\FL.exe under <base>\Image-Line, names compared as Windows does.
void collect_installed(const std::string& base, std::vector<std::string>& found) {
  // Errors go into error codes rather than exceptions: a missing Image-Line folder yields an empty
  // iteration, and an entry that cannot be inspected or listed is skipped.
  std::error_code ec;
  std::filesystem::path vendor = util::to_path(util::path_join(base, "Image-Line"));
  for (const auto& dir : std::filesystem::directory_iterator(vendor, ec)) {
    if (!util::starts_with_icase(util::from_path(dir.path().filename()), "fl studio")) continue;
    std::error_code ec2;
    if (!dir.is_directory(ec2)) continue;
    for (const auto& f : std::filesystem::directory_iterator(dir.path(), ec2)) {
      std::string name = util::to_lower_ascii(util::from_path(f.path().filename()));
      std::error_code ec3;
      if ((name == "fl64.exe" || name == "fl.exe") && f.is_regular_file(ec3)) {
        std::string p = util::normpath(util::from_path(f.path()));
        // The same normalized path reached again, for example from a second base, is kept once.
        if (std::find(found.begin(), found.end(), p) == found.end()) found.push_back(p);
      }
    }
  }
}

// On Windows this is the whole tree under root from a single listing. Elsewhere it is only the
// root's listed entry, or an entry built from the pid alone when the listing lacks it.
std::vector<platform::ProcessEntry> owned_tree_entries(const FlHost& host, int64_t root) {
  auto all = host.processes();
  if (host.is_windows()) return platform::process_tree(root, all);
  for (const auto& e : all)
    if (e.pid == root) return {e};
  return {platform::ProcessEntry{root, 0, "", 0}};
}

// Copies the shared pointer under the lock, so the caller can poll the process after the lock is
// released.
std::shared_ptr<platform::ChildProcess> owned_process() {
  std::lock_guard<std::mutex> l(rendrel_lock());
  return rendrel_state().proc.process;
}

Json close_result(bool ok, bool was_running, bool closed, const std::vector<std::string>& remaining) {
  return Json{{"ok", ok}, {"was_running", was_running}, {"closed", closed}, {"remaining", remaining}};
}

bool cancel_requested() {
  std::lock_guard<std::mutex> l(rendrel_lock());
  return rendrel_state().proc.cancel;
}

}  // namespace

// Lookup order is the settings path, then FL_STUDIO_PATH, then the install search. A configured
// path that does not exist falls through rather than failing.
std::string find_windows_fl_executable() {
  auto ctx = rendrel_context();
  if (!ctx->host->is_windows()) return "";
  std::string configured = configured_fl_path();
  if (!configured.empty() && util::file_exists(configured)) return configured;
  auto env_path = ctx->host->env("FL_STUDIO_PATH");
  if (env_path && !env_path->empty() && util::file_exists(*env_path)) return *env_path;
  std::vector<std::string> bases;
  // A base value named by two variables is scanned once.
  for (const char* var : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
    auto v = ctx->host->env(var);
    if (v && !v->empty() && std::find(bases.begin(), bases.end(), *v) == bases.end()) bases.push_back(*v);
  }
  std::vector<std::string> found;
  for (const std::string& base : bases) collect_installed(base, found);
  if (found.empty()) return "";
  // The ranking key is: a file name containing "64" first, then the lowercased folder name, then
  // the full lowercased path. Example: ...\FL Studio 20\FL64.exe gives (true, "fl studio 20", …)
  // and outranks ...\FL Studio 21\FL.exe (false, …) on the first element. Between two FL64.exe
  // files, the greater folder string wins.
  auto key = [](const std::string& p) {
    std::string name = util::to_lower_ascii(util::base_name(p));
    return std::make_tuple(name.find("64") != std::string::npos, util::to_lower_ascii(util::base_name(util::dir_name(p))),
                           util::to_lower_ascii(p));
  };
  return *std::max_element(found.begin(), found.end(),
                           [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
}

platform::FlStudioCheck validate_fl_studio_executable(const std::string& path) {
  std::string p = util::trim(path);
  while (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = util::trim(p.substr(1, p.size() - 2));
  if (p.empty()) return {false, "", "No FL Studio executable selected."};
  if (!util::file_exists(p)) return {false, "", "Selected file does not exist."};
  std::string name = util::to_lower_ascii(util::base_name(p));
  // On Windows only the three FL image names pass. Elsewhere a name starting with "fl studio" also
  // passes.
  if (rendrel_context()->host->is_windows()) {
    if (!is_fl_image_name(name)) return {false, "", "Select FL64.exe or FL.exe from your FL Studio installation folder."};
  } else if (!util::starts_with_icase(name, "fl studio") && name != "fl.exe" && name != "fl64.exe") {
    return {false, "", "Selected file does not look like FL Studio."};
  }
  // The returned path is the trimmed, unquoted one, not the caller's input.
  return {true, p, ""};
}

std::set<int64_t> rendrel_pid_tree(int64_t root_pid) {
  if (root_pid <= 0) return {};
  auto ctx = rendrel_context();
  // Off Windows no tree is built. If listing or building the tree throws, the root alone is
  // returned.
  if (!ctx->host->is_windows()) return {root_pid};
  std::set<int64_t> pids;
  try {
    for (const auto& e : platform::process_tree(root_pid, ctx->host->processes())) pids.insert(e.pid);
  } catch (...) {
    pids = {root_pid};
  }
  return pids;
}

std::optional<int64_t> rendrel_owned_root_pid() {
  auto proc = owned_process();
  // A process whose poll() returns true is treated as finished, so it yields no pid.
  if (!proc || proc->poll()) return std::nullopt;
  return proc->pid();
}

void terminate_owned_process(bool force) {
  auto proc = owned_process();
  if (!proc || proc->poll()) return;
  auto ctx = rendrel_context();
  auto tree = owned_tree_entries(*ctx->host, proc->pid());
  std::string error;
  // When ending the tree fails, one more forced attempt is made on the first entry alone.
  // Exceptions from that retry are swallowed.
  if (!ctx->host->end_processes(tree, force, ctx->timings->taskkill_timeout, &error)) {
    util::log_runtime("Rendrel: ending the render process failed (" + error + "); killing it directly", "warning");
    try {
      ctx->host->end_processes({tree.front()}, true, ctx->timings->taskkill_timeout, &error);
    } catch (...) {
    }
  }
}

void end_owned_process_tree() {
  auto proc = owned_process();
  if (!proc) return;
  auto ctx = rendrel_context();
  const RendrelTimings& t = *ctx->timings;
  // The tree is captured once, before anything is ended. If the root has already exited, nothing
  // is captured and nothing is signalled.
  std::vector<platform::ProcessEntry> captured = proc->poll() ? std::vector<platform::ProcessEntry>{}
                                                               : owned_tree_entries(*ctx->host, proc->pid());
  std::string error;
  if (!captured.empty()) ctx->host->end_processes(captured, false, t.taskkill_timeout, &error);
  // Counts as still there while the root runs, or while a captured pid is listed with the same
  // start time (or the captured start time is 0). Example: captured {1200, start 500} against a
  // listing showing 1200 with start 900 counts as gone, because the pid was reused.
  auto still_there = [&] {
    if (!proc->poll()) return true;
    std::map<int64_t, uint64_t> now;
    for (const auto& e : ctx->host->processes()) now[e.pid] = e.start_time;
    for (const auto& e : captured) {
      auto it = now.find(e.pid);
      if (it != now.end() && (e.start_time == 0 || it->second == e.start_time)) return true;
    }
    return false;
  };
  // One deadline governs the sequence: a polite end, up to owned_end_grace seconds of polling, a
  // forced end of the whole captured list, then waiting on the root alone until close_force_wait
  // more seconds have passed.
  double deadline = ctx->clock->monotonic() + t.owned_end_grace;
  while (still_there() && ctx->clock->monotonic() < deadline) ctx->clock->sleep_for(t.close_force_poll);
  if (still_there()) ctx->host->end_processes(captured, true, t.taskkill_timeout, &error);
  while (!proc->poll() && ctx->clock->monotonic() < deadline + t.close_force_wait)
    ctx->clock->sleep_for(t.close_force_poll);
}

std::vector<RunningInstance> fl_studio_running_process_details(bool exclude_rendrel_owned) {
  auto ctx = rendrel_context();
  if (!ctx->host->is_windows()) return {};
  // Keying by pid removes repeats and gives pid order. Pid 0 is skipped. If listing throws, the
  // error is logged and whatever was gathered before it is returned.
  std::optional<int64_t> owned = exclude_rendrel_owned ? rendrel_owned_root_pid() : std::nullopt;
  std::map<int64_t, RunningInstance> by_pid;
  try {
    for (const auto& e : ctx->host->processes())
      if (is_fl_image_name(e.name) && e.pid != 0 && (!owned || e.pid != *owned))
        by_pid.emplace(e.pid, RunningInstance{e.name, e.pid});
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Rendrel: listing FL Studio processes failed: ") + e.what(), "warning");
  }
  std::vector<RunningInstance> out;
  for (auto& [pid, inst] : by_pid) out.push_back(inst);
  return out;
}

// An empty name is shown as "FL Studio". The set sorts the names and merges repeats, so two
// FL64.exe instances give one name.
std::vector<std::string> fl_studio_running_processes(bool exclude_rendrel_owned) {
  std::set<std::string> names;
  for (const auto& i : fl_studio_running_process_details(exclude_rendrel_owned))
    names.insert(i.name.empty() ? "FL Studio" : i.name);
  return {names.begin(), names.end()};
}

Json close_running_fl_studio(double grace_seconds, bool force_after_grace) {
  auto ctx = rendrel_context();
  const RendrelTimings& t = *ctx->timings;
  auto instances = fl_studio_running_process_details(true);
  // Nothing to close counts as success, with was_running false.
  if (instances.empty()) return close_result(true, false, true, {});
  if (!ctx->host->is_windows()) {
    Json r = close_result(false, true, false, fl_studio_running_processes(true));
    r["error"] = "Automatic FL close is only available on Windows.";
    return r;
  }
  std::vector<int64_t> pids;
  for (const auto& i : instances) pids.push_back(i.pid);
  try {
    // Asking to close is best-effort: a throw is logged and the grace wait still runs.
    ctx->host->ask_to_close(pids);
  } catch (const std::exception& e) {
    util::log_runtime(std::string("_close_running_fl_studio: WM_CLOSE enum failed: ") + e.what(), "warning");
  }
  // A negative grace takes close_grace, and any grace is raised to at least close_min_grace. With
  // the defaults, 0.2 becomes 1.0 and -1 becomes 6.0.
  double grace = std::max(grace_seconds < 0 ? t.close_grace : grace_seconds, t.close_min_grace);
  double deadline = ctx->clock->monotonic() + grace;
  auto closed = [](bool forced) {
    Json r = close_result(true, true, true, {});
    r["forced"] = forced;
    return r;
  };
  // Each check comes after a sleep, so the earliest success is one close_poll (0.35 s by default)
  // after asking.
  while (ctx->clock->monotonic() < deadline) {
    ctx->clock->sleep_for(t.close_poll);
    if (fl_studio_running_process_details(true).empty()) return closed(false);
  }
  auto left = fl_studio_running_process_details(true);
  // Only instances still present after the grace are forced, each with its tree taken from one
  // shared listing. A failure is logged and the rest are still tried.
  if (force_after_grace && !left.empty()) {
    auto all = ctx->host->processes();
    for (const auto& i : left) {
      std::string error;
      if (!ctx->host->end_processes(platform::process_tree(i.pid, all), true, t.taskkill_close_timeout, &error))
        util::log_runtime("_close_running_fl_studio: taskkill pid " + std::to_string(i.pid) + " failed: " + error,
                          "warning");
    }
    double until = ctx->clock->monotonic() + t.close_force_wait;
    while (ctx->clock->monotonic() < until) {
      ctx->clock->sleep_for(t.close_force_poll);
      if (fl_studio_running_process_details(true).empty()) return closed(true);
    }
  }
  // Reached when forcing is off, or when instances outlive the force wait. The remaining names are
  // listed fresh.
  Json r = close_result(false, true, false, fl_studio_running_processes(true));
  r["error"] = "FL Studio is still open. Close it manually before Rendrel.";
  return r;
}

Json rendrel_require_fl_closed(bool close_confirmed, const std::string& job_id) {
  auto names = fl_studio_running_processes(true);
  // With nothing running, the gate passes. Without confirmation, it answers with a request for
  // confirmation and closes nothing. With confirmation, it posts progress at 5 when a job id is
  // given, then closes with the configured grace and forcing.
  if (names.empty()) return close_result(true, false, true, {});
  if (!close_confirmed)
    return Json{{"ok", false},
                {"requires_fl_close_confirmation", true},
                {"running", true},
                {"processes", names},
                {"error",
                 "FL Studio is already open. Confirm that Rendrel may close FL Studio and discard unsaved FL "
                 "progress before starting."}};
  if (!job_id.empty())
    rendrel_update_current_progress(job_id, "Closing existing FL Studio", 5, "Restarting FL cleanly for Rendrel");
  return close_running_fl_studio(rendrel_context()->timings->close_grace, true);
}

void rendrel_grant_fl_close() {
  std::lock_guard<std::mutex> l(rendrel_lock());
  rendrel_state().fl_close_grant = true;
}

Json rendrel_wait_fl_closed_for_job(const std::string& job_id) {
  bool granted = false;
  {
    std::lock_guard<std::mutex> l(rendrel_lock());
    // Reads and clears the flag under the lock, so only the first call after a grant sees it. A
    // later job waits instead.
    granted = std::exchange(rendrel_state().fl_close_grant, false);
  }
  if (granted) return rendrel_require_fl_closed(true, job_id);
  auto ctx = rendrel_context();
  // There is no deadline. The loop ends only when no instance other than the owned one runs, or
  // when cancel is set. Each pass re-posts progress at 4 and sleeps wait_fl_closed_poll (5 s by
  // default).
  while (true) {
    if (fl_studio_running_processes(true).empty()) return close_result(true, false, true, {});
    if (cancel_requested()) return Json{{"ok", false}, {"error", "Cancelled."}};
    rendrel_update_current_progress(job_id, "Waiting for FL Studio", 4,
                                    "FL Studio is open, possibly with your unsaved work. Rendrel is waiting for you "
                                    "to close it before rendering continues. Cancel the queue if you want to keep "
                                    "working in FL Studio.");
    ctx->clock->sleep_for(ctx->timings->wait_fl_closed_poll);
  }
}

void register_fl_routes(web::Router& router) {
  // The state route only lists processes. The close route uses the default arguments: the
  // configured grace, forcing afterwards.
  router.get("/api/rendrel/fl_state", [](const web::Request&) {
    auto names = fl_studio_running_processes(true);
    return web::json_response(Json{{"ok", true}, {"running", !names.empty()}, {"processes", names}});
  });
  router.post("/api/rendrel/close_fl",
              [](const web::Request&) { return web::json_response(close_running_fl_studio()); });
}

}  // namespace wrenly::rendrel
