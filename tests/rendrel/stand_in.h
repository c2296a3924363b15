// The stand-in FL Studio installed in a test folder, and a host that answers "Windows" with the real
// POSIX processes, so the whole queue runs on Linux against it.
#pragma once

#include "rendrel/host.h"
#include "support/temp_dir.h"

#include <map>
#include <string>
#include <vector>

namespace wrenly::test {

// fl64.exe (the stand-in program) in a folder of its own.
class FlStandIn {
 public:
  FlStandIn();
  const std::string& exe() const { return exe_; }
  const std::string& folder() const { return dir_.path(); }
  // Writes the scenario beside the program (a scenario.txt in a project's folder wins over it).
  void set_scenario(const std::string& text) const;
  // One record per start, in order.
  struct Call {
    int64_t pid = 0;
    int64_t child = 0;
    std::string cwd;
    std::string fds;
    std::vector<std::string> argv;
  };
  std::vector<Call> calls() const;
  // Waits until at least n starts are recorded.
  std::vector<Call> wait_for_calls(size_t n, double timeout_seconds = 30) const;

 private:
  TempDir dir_;
  std::string exe_;
};

// "Windows" with the machine's own processes, limited to the descendants of one process (by default
// this test process) so tests running side by side never see each other's stand-ins. FL_STUDIO_PATH
// names the stand-in.
class StandInHost : public rendrel::FlHost {
 public:
  explicit StandInHost(std::string fl_studio_path, int64_t root_pid = 0)
      : fl_path_(std::move(fl_studio_path)), root_pid_(root_pid) {}
  bool is_windows() const override { return true; }
  std::optional<std::string> env(const std::string& name) const override;
  std::vector<platform::ProcessEntry> processes() const override;

 private:
  std::string fl_path_;
  int64_t root_pid_;
};

// Timings scaled down to fractions of a second for tests on the real clock.
rendrel::RendrelTimings fast_timings();

// True while a process with this pid exists and is not a zombie.
bool process_alive(int64_t pid);

}  // namespace wrenly::test
