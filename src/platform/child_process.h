// Programs this one starts and supervises for a long time (the render tool), the system's process
// list, and ending a captured process tree. Only the processes a caller captured are ever ended, and
// each only while it is still the same process (same start time), so a recycled pid is left alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wrenly::platform {

struct ProcessEntry {
  int64_t pid = 0;
  int64_t parent_pid = 0;
  std::string name;         // image name as the system lists it
  uint64_t start_time = 0;  // comparable start moment of this system (0 when unknown)
};

// A started child. Its one owner of the exit status: the first poll that sees the end reaps the
// process and every later poll answers the cached status. Thread-safe.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual int64_t pid() const = 0;
  // nullopt while running; then the exit code (POSIX: 128 + signal for a signal death).
  virtual std::optional<int> poll() = 0;
};

// Starts argv[0] (a path, never looked up through a shell) with the arguments in the folder cwd
// (empty: the current one), standard streams on the null device, and no descriptor or handle of
// this program but those. On Windows it starts minimised without taking the focus. Null with error on failure.
std::unique_ptr<ChildProcess> start_child(const std::vector<std::string>& argv, const std::string& cwd,
                                          std::string* error);

// Every running process (zombies left out). A failure answers what was read so far.
std::vector<ProcessEntry> list_processes();

// The root and all its descendants in `processes`: a process joins when its parent is in the tree and
// it did not start before that parent (a pid recycled after its parent's death never joins).
// A root that is not positive gives the empty tree; a root missing from the list gives the root alone.
std::vector<ProcessEntry> process_tree(int64_t root_pid, const std::vector<ProcessEntry>& processes);

// Ends the captured tree (its first entry is the root). Polite: SIGTERM to each (Windows: taskkill
// /T). Forced: SIGKILL to each (Windows: taskkill /T /F, then TerminateProcess on what is left).
// Returns false with error when the system step could not be run.
bool end_processes(const std::vector<ProcessEntry>& tree, bool force, double timeout_seconds, std::string* error);

// Asks the programs to close as a user would: WM_CLOSE to their visible top-level windows on
// Windows, SIGTERM elsewhere.
void ask_to_close(const std::vector<int64_t>& pids);

// True when this program runs on Windows.
bool system_is_windows();

}  // namespace wrenly::platform
