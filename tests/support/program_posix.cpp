/*
 * Starts, waits for and ends the built program on POSIX systems, where pid_t is the real process
 * id. The environment is copied from environ with the display, config-home, dev-mode and browser
 * variables dropped and test values added. The child writes standard error to a chosen file and
 * standard output to /dev/null. Waiting polls waitpid and kills the child at the deadline, so
 * every started process gets reaped.
 */
#include "support/program.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace wrenly::test {

std::vector<std::string> program_env(const std::string& config_home, const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    bool drop = false;
    // Matched as prefixes including '=', so a variable such as DISPLAY_X is kept.
    for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_CONFIG_HOME=", "WRENLY_DEV=", "BROWSER="})
      drop = drop || kv.rfind(name, 0) == 0;
    if (!drop) env.push_back(kv);
  }
  env.push_back("XDG_CONFIG_HOME=" + config_home);
  env.push_back("BROWSER=/bin/true");
  for (auto& e : extra) env.push_back(e);
  return env;
}

pid_t start_program(const std::vector<std::string>& env, const std::string& err_file) {
  std::string exe = std::string(WRENLY_BINARY_DIR) + "/wrenly";
  std::vector<char*> envp;
  // envp points into env's strings, which stay alive for the whole posix_spawn call.
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn reports failure through its return value, which maps to -1 here.
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

bool running_under_wine() { return false; }

void kill_program(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

int wait_program(pid_t pid, double timeout) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    // An exit(3) yields 3; death by a signal yields -1.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -2;
}

}  // namespace wrenly::test
