/*
 * Starts children with posix_spawn in their own process group with null streams, and reaps each
 * one once through a mutex-guarded waitpid poll. The process list comes from scanning /proc.
 * Ending a tree sends signals only to entries whose pid still shows the captured start time.
 */
#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wrenly::platform {

namespace {

class PosixChild : public ChildProcess {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  int64_t pid() const override { return pid_; }
  std::optional<int> poll() override {
    std::lock_guard<std::mutex> l(mu_);
    // The cached status answers every later call, since a second waitpid on a reaped pid would
    // fail.
    if (status_) return status_;
    int st = 0;
    pid_t w;
    do {
      // WNOHANG returns 0 while the child runs, leaving status_ empty; EINTR is retried.
      w = waitpid(pid_, &st, WNOHANG);
    } while (w < 0 && errno == EINTR);
    // Example: a child killed by SIGKILL (9) gives 137; any other reported state gives -1.
    if (w == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    else if (w < 0) status_ = -1;  // not our child any more: nothing left to wait for
    return status_;
  }

 private:
  pid_t pid_;
  std::mutex mu_;
  std::optional<int> status_;
};

// Actions that leave the child exactly the three standard streams, all on /dev/null.
void null_streams_and_close_rest(posix_spawn_file_actions_t* fa, const std::string& cwd) {
  posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(fa, cwd.c_str());
  // Every descriptor from 3 up is closed in the child, so nothing beyond the three streams is
  // inherited.
  posix_spawn_file_actions_addclosefrom_np(fa, 3);
}

// Own process group, default signal handling and an empty signal mask, whatever this program set.
void clean_attributes(posix_spawnattr_t* attr) {
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // Group 0 makes the child's own pid its process group id.
  posix_spawnattr_setpgroup(attr, 0);
  // The full set resets every signal to its default disposition in the child.
  posix_spawnattr_setsigdefault(attr, &all);
  posix_spawnattr_setsigmask(attr, &none);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One line of /proc/<pid>/stat: "pid (comm) state ppid ... starttime(22) ...".
std::optional<ProcessEntry> read_stat(int64_t pid) {
  std::string dir = "/proc/" + std::to_string(pid);
  std::string stat = read_text(dir + "/stat");
  // The name lies between the first '(' and the last ')', so a name that holds parentheses still
  // parses.
  size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::vector<std::string> f;
  for (std::string tok; rest >> tok;) f.push_back(tok);
  // After the name, f[0] is field 3 (state), f[1] field 4 (parent pid) and f[19] field 22 (start
  // time); zombie (Z) and dead (X) entries are dropped.
  if (f.size() < 20 || f[0] == "Z" || f[0] == "X") return std::nullopt;
  ProcessEntry e;
  e.pid = pid;
  e.name = stat.substr(open + 1, close - open - 1);
  e.parent_pid = std::stoll(f[1]);
  e.start_time = std::stoull(f[19]);
  // The last path component of the first NUL-separated cmdline entry replaces the name; an empty
  // cmdline keeps the kernel's name.
  if (e.name.size() >= 15) {  // the kernel cuts the name: take the program's own first argument
    std::string cmd = read_text(dir + "/cmdline");
    std::string argv0 = cmd.substr(0, cmd.find('\0'));
    size_t slash = argv0.rfind('/');
    if (!argv0.empty()) e.name = argv0.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  return e;
}

}  // namespace

std::unique_ptr<ChildProcess> start_child(const std::vector<std::string>& argv, const std::string& cwd,
                                          std::string* error) {
  if (argv.empty() || argv[0].empty()) {
    if (error) *error = "empty command";
    return nullptr;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  null_streams_and_close_rest(&fa, cwd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  clean_attributes(&attr);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // argv[0] is used as a path (posix_spawn, not posix_spawnp) with this program's environment; rc
  // is an error number, not errno.
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (error) *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return nullptr;
  }
  return std::make_unique<PosixChild>(pid);
}

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* ent = readdir(d)) {
    char* end = nullptr;
    long long pid = std::strtoll(ent->d_name, &end, 10);
    // Only entries named wholly by digits are processes.
    if (pid <= 0 || *end != '\0') continue;
    try {
      // stoll and stoull throw when a stat file is read empty or cut short; the catch drops that
      // entry.
      if (auto e = read_stat(pid)) out.push_back(std::move(*e));
    } catch (...) {
      // a process that ended while being read
    }
  }
  closedir(d);
  return out;
}

bool end_processes(const std::vector<ProcessEntry>& tree, bool force, double, std::string*) {
  std::map<int64_t, uint64_t> now;
  // A fresh snapshot gives each live pid's current start time; the timeout and error arguments are
  // not used here.
  for (const ProcessEntry& e : list_processes()) now[e.pid] = e.start_time;
  for (const ProcessEntry& e : tree) {
    auto it = now.find(e.pid);
    if (it == now.end() || e.pid <= 0) continue;
    if (e.start_time != 0 && it->second != e.start_time) continue;  // the pid is someone else's now
    // An entry with start time 0 is signalled without the identity check.
    kill(static_cast<pid_t>(e.pid), force ? SIGKILL : SIGTERM);
  }
  return true;
}

void ask_to_close(const std::vector<int64_t>& pids) {
  for (int64_t pid : pids)
    if (pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
}

bool system_is_windows() { return false; }

}  // namespace wrenly::platform
