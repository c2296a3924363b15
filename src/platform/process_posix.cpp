/*
 * Runs child processes on POSIX without a shell. run_process spawns argv[0] through PATH in its
 * own process group with stdin on /dev/null. It collects stdout and stderr through two pipes with
 * poll until both close or the deadline passes, then kills the group if needed and reaps the
 * child. spawn_detached double-forks so the program is not our child, and reports exec failures
 * back through a close-on-exec pipe. find_program resolves a bare name on PATH.
 */
#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wrenly::platform {

namespace {
std::vector<char*> to_argv(const std::vector<std::string>& args) {
  std::vector<char*> v;
  // The pointers borrow from args, which must outlive the vector; the trailing nullptr ends the
  // list for exec.
  for (auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}
}  // namespace

std::string find_program(const std::string& name) {
  // A name containing '/' is checked as a path, not searched for.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  // With PATH unset, /usr/bin:/bin is searched.
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The <= lets a trailing ':' yield one last empty entry: "/a:" visits "/a" and then ".".
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    // An empty entry stands for the current directory.
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + name;
    struct stat sb;
    if (stat(cand.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && access(cand.c_str(), X_OK) == 0) return cand;
    start = end + 1;
  }
  return {};
}

RunResult run_process(const std::vector<std::string>& argv, double timeout_seconds) {
  RunResult r;
  if (argv.empty()) {
    r.error = "empty command";
    return r;
  }
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these pipe ends out of every exec'd program; dup2 in the child installs copies
  // as 1 and 2 without the flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    r.error = std::strerror(errno);
    return r;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    r.error = std::strerror(errno);
    close(out_pipe[0]);
    close(out_pipe[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new process group led by the child lets a timeout kill the child and whatever it started
  // with kill(-pid).
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  auto args = to_argv(argv);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent closes its write ends so its reads see end of file once every writer in the child's
  // tree has exited.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    r.error = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return r;
  }
  r.started = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char buf[8192];
  while (open_count > 0) {
    // The remaining time is recomputed each round so the polls together never run past the
    // deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      break;
    }
    // Each poll waits at most one second; a poll failure other than EINTR stops reading early.
    int n = poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      // POLLHUP and POLLERR are read too, so a closed pipe is noticed when read answers 0.
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[k].fd, buf, sizeof buf);
      if (got > 0) {
        (k == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // End of file or a read error other than EINTR closes that stream; the loop ends once both
        // are closed.
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  if (r.timed_out) {
    // -pid signals the whole group; the second kill reaches the child itself if it left the group.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  int status = 0;
  // Wait for the exit (a timed-out child was killed above).
  while (true) {
    // After a timeout the wait blocks, since the child was killed. Otherwise it checks with
    // WNOHANG, so a child that closed its pipes but keeps running is still held to the deadline.
    pid_t w = waitpid(pid, &status, r.timed_out ? 0 : WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (w == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        r.timed_out = true;
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        continue;
      }
      // Sleeps 2 ms between checks.
      usleep(2000);
    }
  }
  // A death by signal becomes 128 plus the signal number, so SIGKILL (9) gives 137.
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) r.exit_code = 128 + WTERMSIG(status);
  return r;
}

bool spawn_detached(const std::vector<std::string>& argv, std::string* error) {
  if (argv.empty()) {
    if (error) *error = "empty command";
    return false;
  }
  // Resolved before forking, so a missing program is reported by name; execv below does not search
  // PATH itself.
  std::string program = find_program(argv[0]);
  if (program.empty()) {
    if (error) *error = argv[0] + ": not found";
    return false;
  }
  auto args = to_argv(argv);
  int report[2];
  // A successful execv closes the write end and the parent reads end of file; a failed one writes
  // errno into it first.
  if (pipe2(report, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  pid_t child = fork();
  if (child < 0) {
    if (error) *error = std::strerror(errno);
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    // Middle process: start a new session, fork the real child and leave, so the program is
    // adopted by init and never becomes our zombie.
    setsid();
    pid_t grandchild = fork();
    // The middle process exits at once, with 1 if the second fork failed; only the grandchild goes
    // on to exec.
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execv(program.c_str(), args.data());
    int e = errno;
    ssize_t ignored = write(report[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int status = 0;
  // Reaps the middle process, which exits right after forking, retrying on EINTR.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int child_errno = 0;
  ssize_t got;
  do {
    // The read returns only once every write end is closed, when the grandchild has exec'd or
    // written its errno and exited.
    got = read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  // A whole errno received means execv failed in the grandchild.
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    if (error) *error = "cannot start " + argv[0] + ": " + std::strerror(child_errno);
    return false;
  }
  // A failed or abnormal exit of the middle process means the second fork did not happen.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (error) *error = "cannot start " + argv[0];
    return false;
  }
  return true;
}

}  // namespace wrenly::platform
