// The real program as a user starts it, headless.
#include "platform/process.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "util/fs.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wrenly {
namespace {

// Binds every port of the program's range (as the program would find them: SO_REUSEADDR, so
// connections of an earlier run lingering in TIME_WAIT do not keep a port free). Answers the
// sockets held, or none when some port is held by another program.
std::vector<int> hold_port_range() {
  std::vector<int> sockets;
  for (int p = 5420; p <= 5439; ++p) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(p));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0) {
      sockets.push_back(fd);
      continue;
    }
    close(fd);
    for (int held : sockets) close(held);
    return {};
  }
  return sockets;
}

TEST(Program, HeadlessRunServes) {
  test::TempDir home;
  auto env = test::program_env(home.path());
  std::string log = home.file("Wrenly/wrenly_runtime.log");

  pid_t pid = test::start_program(env, home.file("stderr.txt"));
  std::string text = test::wait_for_text(log, "Native window unavailable", 10);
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

  // What the built program lets in: a rebound host gets nothing, a cookie alone changes nothing,
  // and a hostile body is refused without harm.
  std::string cookie = page->get_header_value("Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(cli.Get("/", {{"Host", "evil.example:" + std::to_string(port)}})->status, 421);
  auto cross = cli.Post("/api/onboarding", {{"Cookie", cookie}, {"Origin", "http://127.0.0.1:1"}}, "{}", "text/plain");
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->status, 403);
  auto deep = cli.Post("/api/config", {{"Cookie", cookie}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}},
                       "{\"beats_root\": " + std::string(100000, '[') + std::string(100000, ']') + "}", "application/json");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->status, 400);
  EXPECT_EQ(cli.Get("/api/config", {{"Cookie", cookie}})->status, 200);  // still serving
  kill(pid, SIGTERM);
  test::wait_program(pid, 5);
}

// Every port of the range taken: the program reports it and ends with status 1.
TEST(Program, PortExhaustionEndsWithStatusOne) {
  std::vector<int> sockets = hold_port_range();
  if (sockets.empty())
    GTEST_SKIP() << "A port of 5420-5439 is held by another program (a running Wrenly?); this case needs the "
                    "whole range free.";
  test::TempDir home;
  auto env = test::program_env(home.path());
  std::string log = home.file("Wrenly/wrenly_runtime.log");
  pid_t pid = test::start_program(env, home.file("stderr2.txt"));
  EXPECT_EQ(test::wait_program(pid, 30), 1);
  EXPECT_NE(util::read_file(home.file("stderr2.txt")).value_or("").find("Wrenly: failed to start internal server on http://127.0.0.1:5420"),
            std::string::npos);
  EXPECT_NE(util::read_file(log).value_or("").find("Failed to start internal server on http://127.0.0.1:5420"),
            std::string::npos);
  for (int fd : sockets) close(fd);
}

}  // namespace
}  // namespace wrenly
