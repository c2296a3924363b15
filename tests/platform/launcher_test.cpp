// The argument lists the launcher runs, and the real POSIX launcher against a stand-in opener.
#include "platform/launcher.h"

#include "support/fake_launcher.h"
#include "support/temp_dir.h"
#include "util/fs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#if !defined(_WIN32)
#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

namespace wrenly::platform {
namespace {

using Argv = std::vector<std::string>;

#if defined(__linux__)
TEST(LaunchArgv, XdgOpenWithAnArgumentList) {
  const struct {
    LaunchRequest req;
    Argv argv;
  } cases[] = {
      {{LaunchAction::Open, "/music/Night Shift (Master).wav", ""}, {"xdg-open", "/music/Night Shift (Master).wav"}},
      {{LaunchAction::OpenFolder, "/music/beats; rm -rf ~", ""}, {"xdg-open", "/music/beats; rm -rf ~"}},
      // Reveal opens the folder: xdg-open cannot select a file.
      {{LaunchAction::Reveal, "/music/2021/Velvet.flp", ""}, {"xdg-open", "/music/2021"}},
      {{LaunchAction::Reveal, "Velvet.flp", ""}, {"xdg-open", "."}},
      {{LaunchAction::OpenWith, "/music/Velvet.flp", "/opt/fl/FL64.exe"}, {"/opt/fl/FL64.exe", "/music/Velvet.flp"}},
      // A leading dash would be read as an option.
      {{LaunchAction::Open, "-rf.wav", ""}, {"xdg-open", "./-rf.wav"}},
      {{LaunchAction::Reveal, "-dir/a.wav", ""}, {"xdg-open", "./-dir"}},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_argv(c.req), c.argv) << c.req.path;
}
#endif

TEST(LaunchArgv, FakeRecordsWhatThePlatformWouldRun) {
  test::FakeLauncher fake;
  std::string error;
  ASSERT_TRUE(launcher().launch({LaunchAction::OpenWith, "/p/a.flp", "/fl/FL64.exe"}, &error));
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (Argv{"/fl/FL64.exe", "/p/a.flp"}));

  fake.fail_with("no opener");
  EXPECT_FALSE(launcher().launch({LaunchAction::Open, "/p/a.wav", ""}, &error));
  EXPECT_EQ(error, "no opener");
  EXPECT_EQ(fake.calls().size(), 2u);
}

TEST(LaunchArgv, FakeIsRemovedWithItsScope) {
  Launcher* before = &launcher();
  {
    test::FakeLauncher fake;
    EXPECT_EQ(&launcher(), &fake);
  }
  EXPECT_EQ(&launcher(), before);
  EXPECT_EQ(&launcher(), &system_launcher());
}

#if defined(__linux__)
// PATH pointed at a folder with a stand-in "xdg-open" for the life of the object.
class StandInOpener {
 public:
  explicit StandInOpener(const test::TempDir& dir, bool install = true) : dir_(dir) {
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    if (install) {
      std::string script = "#!/bin/sh\nPATH=/usr/bin:/bin\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + dir.file("args.tmp") +
                           "\"\nmv \"" + dir.file("args.tmp") + "\" \"" + dir.file("args") + "\"\n";
      std::string path = dir.write("bin/xdg-open", script);
      chmod(path.c_str(), 0755);
    } else {
      dir.mkdir("bin");
    }
    setenv("PATH", dir.file("bin").c_str(), 1);
  }
  ~StandInOpener() { setenv("PATH", old_path_.c_str(), 1); }

  // The arguments the stand-in received, once it has run (empty after the timeout).
  std::string wait_for_args(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (dir_.exists("args")) return dir_.read("args");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  }

 private:
  const test::TempDir& dir_;
  std::string old_path_;
};

TEST(PosixLauncher, StartsTheOpenerDetachedWithoutAShellOrZombie) {
  test::TempDir dir;
  StandInOpener opener(dir);
  // Shell syntax in the name stays one plain argument.
  const std::string path = dir.file("it's $(touch pwned) \"x\".wav");
  std::string error;
  ASSERT_TRUE(system_launcher().launch({LaunchAction::Open, path, ""}, &error)) << error;
  EXPECT_EQ(opener.wait_for_args(), path + "\n");
  EXPECT_FALSE(dir.exists("pwned"));
  // The opener was handed to init: nothing is left for this process to reap.
  int status = 0;
  errno = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(PosixLauncher, MissingOpenerIsALaunchError) {
  test::TempDir dir;
  StandInOpener none(dir, /*install=*/false);
  std::string error;
  EXPECT_FALSE(system_launcher().launch({LaunchAction::Open, "/x/a.wav", ""}, &error));
  EXPECT_NE(error.find("xdg-open"), std::string::npos) << error;
}
#endif

}  // namespace
}  // namespace wrenly::platform
