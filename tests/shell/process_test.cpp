// The real program as a user starts it, headless.
#include "platform/process.h"
#include "support/temp_dir.h"
#include "util/fs.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <csignal>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace wrenly {
namespace {

std::vector<std::string> headless_env(const std::string& config_home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (kv.rfind("DISPLAY=", 0) == 0 || kv.rfind("WAYLAND_DISPLAY=", 0) == 0 || kv.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
        kv.rfind("WRENLY_DEV=", 0) == 0 || kv.rfind("BROWSER=", 0) == 0)
      continue;
    env.push_back(kv);
  }
  env.push_back("XDG_CONFIG_HOME=" + config_home);
  env.push_back("BROWSER=/bin/true");
  return env;
}

pid_t start(const std::vector<std::string>& env, const std::string& err_file) {
  std::string exe = std::string(WRENLY_BINARY_DIR) + "/wrenly";
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int wait_exit(pid_t pid, double timeout) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -2;
}

std::string wait_for_text(const std::string& file, const std::string& text, double timeout) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  while (std::chrono::steady_clock::now() < end) {
    std::string s = util::read_file(file).value_or("");
    if (s.find(text) != std::string::npos) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return util::read_file(file).value_or("");
}

// One test: both cases use the program's fixed port range, so they must not overlap.
TEST(Program, HeadlessRunServesAndPortExhaustionEndsWithStatusOne) {
  test::TempDir home;
  auto env = headless_env(home.path());
  std::string log = home.file("Wrenly/wrenly_runtime.log");

  pid_t pid = start(env, home.file("stderr.txt"));
  std::string text = wait_for_text(log, "Native window unavailable", 10);
  ASSERT_NE(text.find("Native window unavailable"), std::string::npos) << text;
  size_t at = text.find("on http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos);
  int port = std::stoi(text.substr(at + 20));
  EXPECT_GE(port, 5420);
  EXPECT_LE(port, 5439);
  httplib::Client cli("127.0.0.1", port);
  auto page = cli.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(cli.Get("/api/config")->status, 401);
  EXPECT_NE(util::read_file(home.file("stderr.txt")).value_or("").find("opening in default browser"), std::string::npos);
  kill(pid, SIGTERM);
  wait_exit(pid, 5);

  // Every port of the range taken: the program reports it and ends with status 1.
  std::vector<int> sockets;
  for (int p = 5420; p <= 5439; ++p) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(p));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0)
      sockets.push_back(fd);
    else
      close(fd);
  }
  pid = start(env, home.file("stderr2.txt"));
  EXPECT_EQ(wait_exit(pid, 30), 1);
  EXPECT_NE(util::read_file(home.file("stderr2.txt")).value_or("").find("Wrenly: failed to start internal server on http://127.0.0.1:5420"),
            std::string::npos);
  EXPECT_NE(util::read_file(log).value_or("").find("Failed to start internal server on http://127.0.0.1:5420"),
            std::string::npos);
  for (int fd : sockets) close(fd);
}

}  // namespace
}  // namespace wrenly
