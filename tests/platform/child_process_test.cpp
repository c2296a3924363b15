/*
 * Tests start_child, ChildProcess::poll, list_processes, process_tree and end_processes against a
 * real program copied into a fresh temporary folder for each test. StandIn puts the copy next to a
 * scenario file that steers it, then reads back the first line the program writes to calls.log.
 * wait_exit, alive and wait_gone poll against deadlines instead of blocking, so a hung child fails
 * a test rather than stalling the run. The tree tests build a process tree from the live listing
 * and check that ending it reaches descendants but skips an entry whose start time no longer
 * matches.
 */
#include "platform/child_process.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace wrenly::platform {
namespace {

using test::TempDir;

// The stand-in program in a folder of its own, with a scenario; what it recorded.
struct StandIn {
  TempDir dir;
  std::string exe = dir.file("fl64.exe");
  // Copies the program as fl64.exe and writes its scenario beside it before anything starts it,
  // since the scenario is read from the program's own folder.
  explicit StandIn(const std::string& scenario) {
    std::filesystem::copy_file(WRENLY_FL_STAND_IN, exe);
    dir.write("scenario.txt", scenario);
  }
  std::string wait_record() const {
    // Tries up to 1500 times at 10 ms, about 15 s, for calls.log to appear. The file can exist
    // before its line is written, so the second loop rereads it for up to another second; if
    // nothing arrives, the result is an empty string.
    for (int i = 0; i < 1500 && !dir.exists("calls.log"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string line;
    for (int i = 0; i < 100 && line.empty(); ++i) {
      std::ifstream in(dir.file("calls.log"));
      std::getline(in, line);
      if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return line;
  }
};

std::optional<int> wait_exit(ChildProcess& c, double seconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::optional<int> code;
  // An engaged optional tests true even when it holds 0, so a clean exit ends the loop; on timeout
  // the result stays empty.
  while (!(code = c.poll()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return code;
}

bool alive(int64_t pid) {
  // A linear scan of a fresh listing on every call, so a pid that is reused later counts as alive
  // again.
  for (const ProcessEntry& e : list_processes())
    if (e.pid == pid) return true;
  return false;
}

bool wait_gone(int64_t pid, double seconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (alive(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Checks once more after the deadline, so a process that ends during the last sleep still counts
  // as gone.
  return !alive(pid);
}

int64_t child_pid_of(const std::string& record) {
  long pid = 0, child = 0;
  // If the record does not have this form, child stays 0, which the caller's ASSERT_GT rejects.
  std::sscanf(record.c_str(), "pid %ld child %ld", &pid, &child);
  return child;
}

TEST(ChildProcess, ArgumentsReachTheProgramVerbatimInItsFolderWithNoInheritedDescriptor) {
  StandIn s("write=none\n");
  TempDir work;
  int leaked[2];
  ASSERT_EQ(pipe(leaked), 0);  // without close-on-exec, as a careless library might open one
  // The second argument holds spaces, a semicolon, $(...) and quotes; the check below expects it
  // back as one argument, which holds only if nothing parses it as shell text.
  std::vector<std::string> argv = {s.exe, "/R", "my beat; rm -rf $(HOME) \"quoted\".flp", "/Ewav", "/O*"};
  std::string error;
  auto child = start_child(argv, work.path(), &error);
  // Both pipe ends stay open until start_child returns, so the expected empty "|fds |" field shows
  // that neither of them reached the child.
  close(leaked[0]);
  close(leaked[1]);
  ASSERT_TRUE(child) << error;
  EXPECT_EQ(wait_exit(*child), 0);
  std::string rec = s.wait_record();
  // Compared in canonical form, so a temporary folder reached through a link still matches the
  // folder the program reports.
  EXPECT_NE(rec.find("|cwd " + std::filesystem::canonical(work.path()).string() + "|"), std::string::npos) << rec;
  EXPECT_NE(rec.find("|fds |"), std::string::npos) << rec;
  EXPECT_NE(rec.find("|argv my beat; rm -rf $(HOME) \"quoted\".flp|argv /Ewav|argv /O*"), std::string::npos) << rec;
}

TEST(ChildProcess, ExitStatusIsReapedOnceAndKept) {
  struct Case {
    const char* scenario;
    int code;
  } cases[] = {{"write=none\nexit=3\n", 3}, {"write=none\ncrash=1\n", 128 + SIGABRT}};
  for (const Case& c : cases) {
    StandIn s(c.scenario);
    std::string error;
    auto child = start_child({s.exe}, s.dir.path(), &error);
    ASSERT_TRUE(child) << error;
    EXPECT_EQ(wait_exit(*child), c.code) << c.scenario;
    // A second poll after the reap must return the same code, so ChildProcess keeps the status
    // rather than asking the system again.
    EXPECT_EQ(child->poll(), c.code) << "asked again after the reap";
  }
}

TEST(ChildProcess, AProgramThatCannotStartIsAnError) {
  TempDir d;
  std::string error;
  EXPECT_FALSE(start_child({d.file("missing.exe")}, "", &error));
  EXPECT_NE(error.find("missing.exe"), std::string::npos);
  // An empty argv has no program to run and must also fail.
  EXPECT_FALSE(start_child({}, "", &error));
}

TEST(ProcessTree, DescendantsJoinOnlyWhenTheyStartedAfterTheirParent) {
  std::vector<ProcessEntry> all = {
      {10, 1, "fl64.exe", 100}, {11, 10, "plugin.exe", 105}, {12, 11, "helper.exe", 110},
      {13, 10, "recycled.exe", 50},  // its pid's parent number matches, but it is older than the root
      {14, 13, "under-recycled", 60}, {20, 1, "other.exe", 100}, {21, 20, "other-child", 101}};
  auto pids = [](const std::vector<ProcessEntry>& t) {
    std::set<int64_t> s;
    for (auto& e : t) s.insert(e.pid);
    return s;
  };
  // Traced: 11 has parent 10 and starts at 105, not before 100, so it joins; 12 follows under 11.
  // 13 names 10 as its parent but starts at 50, before the root, so it and 14 below it stay out.
  // 20 and 21 belong to another root.
  EXPECT_EQ(pids(process_tree(10, all)), (std::set<int64_t>{10, 11, 12}));
  EXPECT_EQ(process_tree(10, all).front().pid, 10);
  // A root missing from the listing still yields itself alone, while 0 and negative pids yield
  // nothing.
  EXPECT_EQ(pids(process_tree(99, all)), (std::set<int64_t>{99}));
  EXPECT_TRUE(process_tree(0, all).empty());
  EXPECT_TRUE(process_tree(-5, all).empty());
}

TEST(ProcessTree, EndingATreePolitelyThenForcedReachesAChildThatIgnoresTheRequest) {
  StandIn s("write=none\nhang=1\nchild=1\nignore_term=1\n");
  std::string error;
  auto child = start_child({s.exe}, s.dir.path(), &error);
  ASSERT_TRUE(child) << error;
  int64_t grandchild = child_pid_of(s.wait_record());
  ASSERT_GT(grandchild, 0);
  auto tree = process_tree(child->pid(), list_processes());
  std::set<int64_t> pids;
  for (auto& e : tree) pids.insert(e.pid);
  EXPECT_EQ(pids, (std::set<int64_t>{child->pid(), grandchild}));

  // The polite pass must report success even though the child ignores SIGTERM, and the poll right
  // after must still find it running.
  EXPECT_TRUE(end_processes(tree, false, 10, &error));
  EXPECT_FALSE(child->poll()) << "SIGTERM is ignored";
  // The forced pass must end both the child and the grandchild it started.
  EXPECT_TRUE(end_processes(tree, true, 10, &error));
  EXPECT_TRUE(wait_exit(*child));
  EXPECT_TRUE(wait_gone(grandchild));
}

TEST(ProcessTree, AProcessWithTheCapturedPidButAnotherStartTimeIsLeftAlone) {
  StandIn s("write=none\nhang=1\n");
  std::string error;
  auto child = start_child({s.exe}, s.dir.path(), &error);
  ASSERT_TRUE(child) << error;
  s.wait_record();
  auto tree = process_tree(child->pid(), list_processes());
  ASSERT_EQ(tree.size(), 1u);
  std::vector<ProcessEntry> stale = tree;
  stale[0].start_time += 1;  // the pid as some earlier process had it
  // With the start time off by one, end_processes must skip the live child even when forcing, so
  // the next poll still finds it running.
  end_processes(stale, true, 10, &error);
  EXPECT_FALSE(child->poll());
  end_processes(tree, false, 10, &error);
  EXPECT_EQ(wait_exit(*child), 128 + SIGTERM);
}

}  // namespace
}  // namespace wrenly::platform
