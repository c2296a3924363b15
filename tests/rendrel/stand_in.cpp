#include "rendrel/stand_in.h"

#include "util/fs.h"
#include "util/text.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace wrenly::test {

// exe_ is built from dir_, which the class declares before exe_, so the folder exists by the time
// the path is made.
FlStandIn::FlStandIn() : exe_(dir_.file("fl64.exe")) {
  std::filesystem::copy_file(WRENLY_FL_STAND_IN, exe_);
  // owner_all gives execute permission so the copied program can be started.
  std::filesystem::permissions(exe_, std::filesystem::perms::owner_all);
}

void FlStandIn::set_scenario(const std::string& text) const { dir_.write("scenario.txt", text); }

std::vector<FlStandIn::Call> FlStandIn::calls() const {
  std::vector<Call> out;
  std::ifstream in(dir_.file("calls.log"));
  for (std::string line; std::getline(in, line);) {
    Call c;
    for (const std::string& part : util::split(line, '|')) {
      // Each log line is '|'-separated parts keyed by prefix (rfind at 0 tests "starts with");
      // argv parts repeat once per argument in order, unknown parts are ignored and absent fields
      // keep their defaults.
      if (part.rfind("pid ", 0) == 0) std::sscanf(part.c_str(), "pid %ld child %ld", &c.pid, &c.child);
      else if (part.rfind("cwd ", 0) == 0) c.cwd = part.substr(4);
      else if (part.rfind("fds ", 0) == 0) c.fds = part.substr(4);
      else if (part.rfind("argv ", 0) == 0) c.argv.push_back(part.substr(5));
    }
    out.push_back(c);
  }
  return out;
}

std::vector<FlStandIn::Call> FlStandIn::wait_for_calls(size_t n, double timeout_seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  std::vector<Call> c;
  // Rereads the whole log every 20 ms; at the deadline it returns what is recorded, possibly fewer
  // than n calls, so callers must check the size.
  while ((c = calls()).size() < n && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return c;
}

std::optional<std::string> StandInHost::env(const std::string& name) const {
  if (name == "FL_STUDIO_PATH") return fl_path_;
  return std::nullopt;
}

std::vector<platform::ProcessEntry> StandInHost::processes() const {
  auto all = platform::list_processes();
  // A root of 0 means this test process; only its descendants are listed.
  auto mine = platform::process_tree(root_pid_ ? root_pid_ : getpid(), all);
  if (!mine.empty()) mine.erase(mine.begin());  // the root itself
  return mine;
}

rendrel::RendrelTimings fast_timings() {
  rendrel::RendrelTimings t;
  t.worker_idle_wait = 0.5;
  t.status_poll_cache_ttl = 0;
  t.close_grace = 2.0;
  t.close_min_grace = 0.05;
  t.close_poll = 0.02;
  t.close_force_wait = 3.0;
  t.close_force_poll = 0.02;
  t.wait_fl_closed_poll = 0.05;
  t.owned_end_grace = 0.3;
  t.render_poll = 0.02;
  t.blocked_poll = 0.02;
  t.exit_grace = 0.05;
  t.monitor_search = 0.05;
  t.output_search = 1.0;
  t.output_search_poll = 0.02;
  t.unlock_wait = 3.0;
  t.unlock_poll = 0.02;
  t.min_wait = 0.05;
  return t;
}

bool process_alive(int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // The command name in parentheses may itself hold ')' or spaces, so the last ')' is found and
  // the state letter sits two characters after it; 'Z' or an unreadable file counts as not alive.
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace wrenly::test
