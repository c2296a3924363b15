// The platform's change notifier on real folders: what it reports for files and folders that are
// created, written, renamed, moved in, moved out and deleted, that new folders are watched at once,
// that a lost queue is reported as one overflow, and that the watch limit is logged once.
#include "platform/fs_notifier.h"

#include "support/program.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wrenly::platform {
namespace {

namespace fs = std::filesystem;
using K = FsEventKind;

constexpr double kWait = 10.0;  // generous: events normally arrive within milliseconds

const char* kind_name(K k) {
  switch (k) {
    case K::Created: return "created";
    case K::Modified: return "modified";
    case K::Moved: return "moved";
    case K::Deleted: return "deleted";
    case K::Overflow: return "overflow";
  }
  return "?";
}

// The same path text once separators are the platform's (tests join with '/').
bool same(const std::string& a, const std::string& b) { return util::normpath(a) == util::normpath(b); }

// Wine's ReadDirectoryChangesW misses changes in folders that existed two levels below the root
// before the watch began and goes on reporting a folder moved out under its old name; these cases
// hold on Windows itself.
#define SKIP_UNDER_WINE() \
  if (test::running_under_wine()) GTEST_SKIP() << "Wine's ReadDirectoryChangesW differs from Windows here"

// Collects events; optionally holds the notifier's thread at the first event until released.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<FsEvent> events;
  bool hold = false;
  bool held = false;

  FsEventHandler handler() {
    return [this](const FsEvent& e) {
      std::unique_lock<std::mutex> lock(mu);
      events.push_back(e);
      cv.notify_all();
      if (hold) {
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return !hold; });
      }
    };
  }

  void release() {
    std::lock_guard<std::mutex> lock(mu);
    hold = false;
    cv.notify_all();
  }

  bool has(K kind, const std::string& src, const std::string& dest = "", std::optional<bool> dir = std::nullopt) {
    for (const auto& e : events)
      if (e.kind == kind && same(e.src_path, src) && (dest.empty() || same(e.dest_path, dest)) &&
          (!dir || e.is_directory == *dir))
        return true;
    return false;
  }

  // Waits until an event of this kind for src (and dest) arrived.
  bool wait_for(K kind, const std::string& src, const std::string& dest = "", std::optional<bool> dir = std::nullopt) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::duration<double>(kWait), [&] { return has(kind, src, dest, dir); });
  }

  bool any_about(const std::string& needle) {
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& e : events)
      if (e.src_path.find(needle) != std::string::npos || e.dest_path.find(needle) != std::string::npos) return true;
    return false;
  }

  std::string dump() {
    std::lock_guard<std::mutex> lock(mu);
    std::string out;
    for (const auto& e : events)
      out += std::string(kind_name(e.kind)) + (e.is_directory ? " dir " : " ") + e.src_path +
             (e.dest_path.empty() ? "" : " -> " + e.dest_path) + "\n";
    return out;
  }
};

void append(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

class FsNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs_notifier_available()) GTEST_SKIP() << "no change notifier on this platform";
  }

  // A notifier on the tree's "watched" folder, started and ready.
  std::unique_ptr<FsNotifier> start(const FsNotifierOptions& options = {}) {
    auto n = make_fs_notifier(rec.handler(), options);
    std::string error;
    EXPECT_TRUE(n->watch(root, &error)) << error;
    EXPECT_TRUE(n->start(&error)) << error;
    EXPECT_TRUE(n->wait_ready(kWait));
    return n;
  }

  test::TempDir tree;
  std::string root = tree.mkdir("watched");
  std::string outside = tree.mkdir("outside");
  Recorder rec;
};

TEST_F(FsNotifierTest, FilesCreatedWrittenRenamedAndDeleted) {
  SKIP_UNDER_WINE();
  tree.write("watched/Sub/Deep/old.txt");
  auto n = start();
  const std::string deep = root + "/Sub/Deep";

  tree.write("watched/Sub/Deep/Night Shift.flp", "v1");
  EXPECT_TRUE(rec.wait_for(K::Created, deep + "/Night Shift.flp", "", false)) << rec.dump();
  append(deep + "/Night Shift.flp", "v2");
  EXPECT_TRUE(rec.wait_for(K::Modified, deep + "/Night Shift.flp")) << rec.dump();
  fs::rename(deep + "/Night Shift.flp", root + "/Sub/Night Shift v2.flp");
  EXPECT_TRUE(rec.wait_for(K::Moved, deep + "/Night Shift.flp", root + "/Sub/Night Shift v2.flp", false))
      << rec.dump();
  fs::remove(root + "/Sub/Night Shift v2.flp");
  EXPECT_TRUE(rec.wait_for(K::Deleted, root + "/Sub/Night Shift v2.flp", "", false)) << rec.dump();
  util::set_mtime(deep + "/old.txt", 1.5e9);  // a touch counts as a change
  EXPECT_TRUE(rec.wait_for(K::Modified, deep + "/old.txt")) << rec.dump();
}

TEST_F(FsNotifierTest, MovesAcrossTheEdgeOfTheWatchedTree) {
  SKIP_UNDER_WINE();
  tree.write("outside/take.wav");
  tree.write("outside/Album/a.flp");
  tree.write("watched/leaving.wav");
  tree.write("watched/Old Folder/b.flp");
  auto n = start();

  fs::rename(outside + "/take.wav", root + "/take.wav");
  EXPECT_TRUE(rec.wait_for(K::Created, root + "/take.wav", "", false)) << rec.dump();
  fs::rename(root + "/leaving.wav", outside + "/leaving.wav");
  EXPECT_TRUE(rec.wait_for(K::Deleted, root + "/leaving.wav", "", false)) << rec.dump();
  fs::rename(root + "/Old Folder", outside + "/Old Folder");
  EXPECT_TRUE(rec.wait_for(K::Deleted, root + "/Old Folder", "", true)) << rec.dump();

  // A folder moved in: its content is reported and the folder is watched from now on.
  fs::rename(outside + "/Album", root + "/Album");
  EXPECT_TRUE(rec.wait_for(K::Created, root + "/Album", "", true)) << rec.dump();
  EXPECT_TRUE(rec.wait_for(K::Created, root + "/Album/a.flp", "", false)) << rec.dump();
  tree.write("watched/Album/c.flp");
  EXPECT_TRUE(rec.wait_for(K::Created, root + "/Album/c.flp")) << rec.dump();

  // The folder that left is not watched any more.
  tree.write("outside/Old Folder/late.flp");
  tree.write("watched/marker.txt");
  EXPECT_TRUE(rec.wait_for(K::Created, root + "/marker.txt")) << rec.dump();
  EXPECT_FALSE(rec.any_about("late.flp")) << rec.dump();
}

TEST_F(FsNotifierTest, NewAndRenamedFoldersAreWatchedUnderTheirCurrentName) {
  SKIP_UNDER_WINE();
  auto n = start();
  // Created and filled at once: what was written before the watch existed is reported too.
  fs::create_directories(root + "/2024/Beat A");
  tree.write("watched/2024/Beat A/Beat A.flp");
  EXPECT_TRUE(rec.wait_for(K::Created, root + "/2024/Beat A/Beat A.flp", "", false)) << rec.dump();

  fs::rename(root + "/2024", root + "/2025");
  EXPECT_TRUE(rec.wait_for(K::Moved, root + "/2024", root + "/2025", true)) << rec.dump();
  EXPECT_TRUE(rec.wait_for(K::Moved, root + "/2024/Beat A/Beat A.flp", root + "/2025/Beat A/Beat A.flp", false))
      << rec.dump();
  tree.write("watched/2025/Beat A/Beat A v2.flp");
  EXPECT_TRUE(rec.wait_for(K::Created, root + "/2025/Beat A/Beat A v2.flp")) << rec.dump();
}

// The rest of these cases describe inotify: a watch per folder, hidden folders left out, the
// system's queue; Windows watches each root with its subtree.
#ifndef _WIN32
TEST_F(FsNotifierTest, HiddenFoldersAreNotWatched) {
  tree.write("watched/.autosave/x.flp");
  auto n = start();
  tree.write("watched/.autosave/y.flp");
  fs::create_directories(root + "/.cache/inner");
  tree.write("watched/.cache/inner/z.flp");
  tree.write("watched/visible.flp");
  EXPECT_TRUE(rec.wait_for(K::Created, root + "/visible.flp")) << rec.dump();
  EXPECT_FALSE(rec.any_about("y.flp")) << rec.dump();
  EXPECT_FALSE(rec.any_about("z.flp")) << rec.dump();

  // Made visible, the folder is new here.
  fs::rename(root + "/.cache", root + "/cache");
  EXPECT_TRUE(rec.wait_for(K::Created, root + "/cache/inner/z.flp")) << rec.dump();
}

TEST_F(FsNotifierTest, WatchLimitIsLoggedOnceAndTheRestStillWorks) {
  for (int i = 0; i < 6; ++i) tree.mkdir("watched/f" + std::to_string(i));
  test::LogCapture log;
  FsNotifierOptions opts;
  opts.max_watches = 3;
  auto n = start(opts);
  EXPECT_EQ(n->watch_count(), 3u);
  fs::create_directories(root + "/g1");
  fs::create_directories(root + "/g2");
  tree.write("watched/now.wav");
  EXPECT_TRUE(rec.wait_for(K::Created, root + "/now.wav")) << rec.dump();
  EXPECT_EQ(log.count("the limit of 3 watched folders is reached"), 1u) << log.all();
}

TEST_F(FsNotifierTest, LostEventsBecomeOneOverflowAndNewFoldersAreStillWatched) {
  auto n = start();
  {
    std::lock_guard<std::mutex> lock(rec.mu);
    rec.hold = true;
  }
  tree.write("watched/first.txt");
  {
    std::unique_lock<std::mutex> lock(rec.mu);
    ASSERT_TRUE(rec.cv.wait_for(lock, std::chrono::seconds(10), [&] { return rec.held; }));
  }
  // While the notifier's thread is held the kernel queue (16384 events by default) runs over.
  for (int i = 0; i < 12000; ++i) {  // two events each: created, closed after writing
    const std::string p = root + "/f" + std::to_string(i);
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  fs::create_directories(root + "/late/inner");
  rec.release();
  ASSERT_TRUE(rec.wait_for(K::Overflow, "")) << "no overflow reported";
  {
    std::lock_guard<std::mutex> lock(rec.mu);
    int overflows = 0;
    for (const auto& e : rec.events) overflows += e.kind == K::Overflow;
    EXPECT_EQ(overflows, 1);
  }
  // The folder made while events were lost was found again.
  tree.write("watched/late/inner/after.flp");
  EXPECT_TRUE(rec.wait_for(K::Created, root + "/late/inner/after.flp"));
}

#endif

TEST_F(FsNotifierTest, StopsAndJoinsPromptly) {
  auto n = start();
  n->stop();
  EXPECT_TRUE(n->join(5.0));
  n->stop();  // again: nothing happens
  EXPECT_TRUE(n->join(0.1));
}

TEST(FsNotifierErrors, MissingFolderAndNullNotifier) {
  if (fs_notifier_available()) {
    test::TempDir tree;
    auto n = make_fs_notifier([](const FsEvent&) {});
    std::string error;
    EXPECT_FALSE(n->watch(tree.path() + "/absent", &error));
    EXPECT_FALSE(error.empty());
    tree.write("file.txt");
    EXPECT_FALSE(n->watch(tree.path() + "/file.txt", &error));
  }
  NullFsNotifier null;
  std::string error;
  EXPECT_FALSE(null.available());
  EXPECT_FALSE(null.watch("/", &error));
  EXPECT_FALSE(null.start(&error));
  EXPECT_TRUE(null.join(0));
}

}  // namespace
}  // namespace wrenly::platform
