// The Windows half of supervised child processes, with the system's own programs.
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace wrenly::platform {
namespace {

std::string system_program(const char* name) {
  const char* root = std::getenv("SystemRoot");
  // Falls back to the usual system folder when SystemRoot is unset.
  return std::string(root ? root : "C:\\windows") + "\\system32\\" + name;
}

std::optional<int> wait_exit(ChildProcess& c, double seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::optional<int> code;
  while (!(code = c.poll()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return code;
}

TEST(ChildProcessWin, ExitCodeIsKeptAfterTheEnd) {
  std::string error;
  // cmd's exit command sets the exit code, so 3 shows the code is passed through; the second poll
  // shows it is kept.
  auto child = start_child({system_program("cmd.exe"), "/c", "exit 3"}, "", &error);
  ASSERT_TRUE(child) << error;
  EXPECT_EQ(wait_exit(*child), 3);
  EXPECT_EQ(child->poll(), 3);
  EXPECT_FALSE(start_child({system_program("no-such-program.exe")}, "", &error));
}

TEST(ChildProcessWin, TheListShowsTheChildUnderThisProgramAndAForcedEndStopsIt) {
  std::string error;
  // Sixty echo requests keep the child running while the process listing is taken.
  auto child = start_child({system_program("ping.exe"), "-n", "60", "127.0.0.1"}, "", &error);
  ASSERT_TRUE(child) << error;
  auto all = list_processes();
  // The tree is rooted at this test process, so finding the child proves the listing records its
  // parent correctly.
  auto tree = process_tree(static_cast<int64_t>(GetCurrentProcessId()), all);
  bool found = false;
  for (const ProcessEntry& e : tree) found = found || e.pid == child->pid();
  EXPECT_TRUE(found) << "the child is in this program's tree";
  auto own = process_tree(child->pid(), all);
  ASSERT_FALSE(own.empty());
  // A non-zero start time is what lets end_processes tell this process apart from a later one with
  // the same pid.
  EXPECT_NE(own.front().start_time, 0u);
  end_processes(own, true, 10, &error);
  EXPECT_TRUE(wait_exit(*child));
}

}  // namespace
}  // namespace wrenly::platform
