// The file-system watcher: which changes count, the debounce and its ceiling and the single
// follow-up pass on a virtual clock, restarts and stops with a fake notifier, and the whole chain on
// real folders (inotify), where new, deleted, moved and re-saved projects reach the published list
// without any request.
#include "scan/watcher.h"

#include "incremental_fixture.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "util/app.h"
#include "util/fs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace wrenly::scan {
namespace {

namespace fs = std::filesystem;
using platform::FsEvent;
using platform::FsEventKind;
using testing::eventually;
using testing::Library;

// --- relevance ------------------------------------------------------------------------------

TEST(WatcherRelevance, FileNames) {
  // Watched extensions match in any case; names marked as autosave, backup, hidden, or carrying
  // the bracketed render or master marker with eight characters after it are left out, and so are
  // other extensions and an empty path.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"/b/Night Shift.flp", true},
      {"/b/NIGHT SHIFT.FLP", true},
      {"/b/take.wav", true},
      {"/b/Song.logicx", true},
      {"/b/stem.aif", true},
      {"/b/Night Shift autosave.flp", false},
      {"/b/NightShift_AutoSave.flp", false},
      {"/b/backup of Night Shift.flp", false},
      {"/b/.Night Shift.flp", false},
      {"/b/Night Shift [rd-render-0a1b2c3d].flp", false},
      {"/b/Night Shift [RD-MASTER-0A1B2C3D].wav", false},
      {"/b/Night Shift [rd-render-0a1b2c3].wav", true},  // seven digits: not the marker
      {"/b/notes.txt", false},
      {"/b/take.tmp", false},
      {"/b/README", false},
      {"", false},
  };
  // Each row's path is streamed with a failure, so the message names the path that went wrong.
  for (const auto& [path, want] : cases) EXPECT_EQ(fs_watch_path_matters(path), want) << path;
}

TEST(WatcherRelevance, Events) {
  // Builds one event; dest_path stays empty unless a move gives it.
  auto ev = [](FsEventKind k, bool dir, std::string src, std::string dest = "") {
    FsEvent e;
    e.kind = k;
    e.is_directory = dir;
    e.src_path = std::move(src);
    e.dest_path = std::move(dest);
    return e;
  };
  using K = FsEventKind;
  // A move counts when either end is a watched file; folders count only when deleted or moved and
  // not hidden, and an overflow counts with no path at all.
  const std::vector<std::pair<FsEvent, bool>> cases = {
      {ev(K::Modified, false, "/b/Night Shift.flp"), true},
      {ev(K::Moved, false, "/b/take.tmp", "/b/take.wav"), true},   // the destination matters
      {ev(K::Moved, false, "/b/take.wav", "/b/take.tmp"), true},   // so does the source
      {ev(K::Moved, false, "/b/a.txt", "/b/b.txt"), false},
      {ev(K::Created, true, "/b/Song.logicx"), false},              // folders themselves: not created,
      {ev(K::Modified, true, "/b/Song.logicx"), false},             // not modified,
      {ev(K::Created, false, "/b/Song.logicx/Alternatives/000/ProjectData"), false},
      {ev(K::Created, false, "/b/Song.logicx/Media/Audio Files/Vox.wav"), true},
      {ev(K::Deleted, true, "/b/Song.logicx"), true},               // but a folder that went away,
      {ev(K::Moved, true, "/b/2024", "/b/2024 old"), true},         // or moved, may have held projects
      {ev(K::Deleted, true, "/b/.cache"), false},
      {ev(K::Moved, true, "/b/.tmp1", "/b/.tmp2"), false},
      {ev(K::Overflow, false, ""), true},
  };
  for (const auto& [e, want] : cases) EXPECT_EQ(fs_watch_event_matters(e), want) << e.src_path << " -> " << e.dest_path;
}

TEST(WatcherRelevance, CollectedFoldersAreExistingAbsoluteUniqueAndSorted) {
  test::TempDir tree;
  const std::string b = tree.mkdir("b"), a = tree.mkdir("a"), e = tree.mkdir("exports");
  settings::Values v;
  // Input mixes a missing folder, an empty entry and b again with a trailing slash.
  v.beats_roots = {b, a, tree.path() + "/missing", "", b + "/"};
  v.export_folders = {e, a};
  // The result keeps only existing folders, merges b with "b/" and the a shared by both lists, and
  // sorts: a, b, exports, whatever the input order.
  EXPECT_EQ(fs_watch_collect_paths(v), (std::vector<std::string>{a, b, e}));
}

// --- timing on a virtual clock --------------------------------------------------------------

class VirtualClock : public util::Clock {
 public:
  // Time only moves when the test calls set or sleep_for; nothing advances it on its own.
  double monotonic() override { return now_; }
  double wall() override { return 1.7e9 + now_; }
  // Sleeping adds to the virtual time at once instead of blocking, so code that waits on this
  // clock costs no real time.
  void sleep_for(double s) override { now_ = now_ + s; }
  void set(double t) { now_ = t; }

 private:
  // Atomic because the rescan thread in the concurrency case reads the clock while the test thread
  // uses it.
  std::atomic<double> now_{0};
};

// Fires its pending call when the test moves the clock past it.
class ManualTimer : public DebounceTimer {
 public:
  explicit ManualTimer(VirtualClock& c) : clock_(c) {}
  // Arming replaces any pending call and its deadline, so each new event pushes the rescan later;
  // arms counts the calls so a case can prove nothing was ever scheduled.
  void arm(double delay, std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mu_);
    due_ = clock_.monotonic() + delay;
    fn_ = std::move(fn);
    ++arms;
  }
  // Only the call is dropped; due_ stays, but fire_due returns early while fn_ is empty.
  void cancel() override {
    std::lock_guard<std::mutex> lock(mu_);
    fn_ = nullptr;
  }
  // The call is moved out under the lock and run after it is released, so the callback can arm the
  // timer again without locking mu_ twice.
  void fire_due() {
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Nothing runs while the timer is disarmed or the virtual time is still short of the
      // deadline.
      if (!fn_ || clock_.monotonic() < due_) return;
      f = std::move(fn_);
      fn_ = nullptr;
    }
    f();
  }
  int arms = 0;

 private:
  VirtualClock& clock_;
  std::mutex mu_;
  double due_ = 0;
  std::function<void()> fn_;
};

// Wires an FsWatcher to the virtual clock, the manual timer, no notifier and a spawn that runs
// work inline, so every rescan happens inside fire_due or trigger_scan and scans records the
// virtual time it began.
struct VirtualWatcher {
  VirtualClock clock;
  // Owned by the watcher and set when the watcher asks make_timer for a timer; run_until
  // dereferences it, so the timer must exist by then.
  ManualTimer* timer = nullptr;
  std::vector<double> scans;  // virtual times of the rescans
  std::function<void()> rescan_body;
  std::unique_ptr<FsWatcher> watcher;

  VirtualWatcher() {
    WatcherEnv env;
    env.clock = &clock;
    env.make_timer = [this] {
      auto t = std::make_unique<ManualTimer>(clock);
      timer = t.get();
      return t;
    };
    env.notifier_available = [] { return false; };
    env.rescan = [this] {
      scans.push_back(clock.monotonic());
      if (rescan_body) rescan_body();
    };
    env.after_rescan = [] {};
    // Because work runs on the caller, trigger_scan returns only after its rescan finishes.
    env.spawn = [](const std::string&, std::function<void()> fn) { fn(); };  // at once, on the caller
    watcher = std::make_unique<FsWatcher>(env);
  }

  // The default path is a watched project, so a plain save() always counts as a change.
  void save(const std::string& path = "/b/Night Shift.flp") {
    FsEvent e;
    e.kind = FsEventKind::Modified;
    e.src_path = path;
    watcher->on_event(e);
  }

  // Moves the clock to t in 10 ms steps, firing the timer on the way.
  void run_until(double t) {
    // Steps are 10 ms, so a due call fires at most 10 ms late, which is why timing checks allow
    // 0.011 s.
    for (double now = clock.monotonic(); now < t;) {
      now = std::min(t, now + 0.01);
      // Without the snap a sum a hair below t would take one more sub-nanosecond step.
      if (t - now < 1e-9) now = t;  // land on t exactly, whatever the steps added up to
      clock.set(now);
      timer->fire_due();
    }
  }
};

// The last save is at 0.8 s and the rescan comes 2 s later at 2.8 s; at 2.79 s it is still
// pending.
TEST(WatcherTiming, ThreeSavesWithinOneSecondGiveOneRescanTwoSecondsAfterTheLast) {
  VirtualWatcher v;
  for (double t : {0.0, 0.4, 0.8}) {
    v.run_until(t);
    v.save();
  }
  v.run_until(2.79);
  EXPECT_TRUE(v.scans.empty());
  EXPECT_TRUE(v.watcher->status().burst_pending);
  v.run_until(10);
  ASSERT_EQ(v.scans.size(), 1u);
  EXPECT_NEAR(v.scans[0], 2.8, 0.011);
  EXPECT_FALSE(v.watcher->status().burst_pending);
}

// The 15 s ceiling forces a rescan at 15 s; the event at 15.5 s starts a new burst whose ceiling
// falls at 30.5 s; the next burst starts at 31 s, writing stops with the event at 40 s, and the
// quiet-time rule fires 2 s later at 42 s.
TEST(WatcherTiming, ContinuousWritingRescansEveryFifteenSecondsAndOnceAfterItStops) {
  VirtualWatcher v;
  for (int i = 0; i <= 80; ++i) {  // a render writing for 40 seconds, an event every half second
    v.run_until(i * 0.5);
    v.save("/exports/Night Shift.wav");
  }
  v.run_until(60);
  ASSERT_EQ(v.scans.size(), 3u);
  EXPECT_NEAR(v.scans[0], 15.0, 1e-6);
  EXPECT_NEAR(v.scans[1], 30.5, 1e-6);
  EXPECT_NEAR(v.scans[2], 42.0, 0.011);
}

// Events 2 ms apart span under one second, so the overflow at event 250 merges into the same burst
// and one rescan follows.
TEST(WatcherTiming, BurstsOfFiveHundredEventsAndOverflowsGiveOneRescan) {
  VirtualWatcher v;
  for (int i = 0; i < 500; ++i) {  // 500 events within one second, among them an overflow
    v.run_until(i * 0.002);
    v.save("/b/f" + std::to_string(i) + ".wav");
    if (i == 250) {
      FsEvent overflow;
      overflow.kind = FsEventKind::Overflow;
      v.watcher->on_event(overflow);
    }
  }
  v.run_until(10);
  EXPECT_EQ(v.scans.size(), 1u);

  // An overflow on its own is a change too.
  FsEvent overflow;
  overflow.kind = FsEventKind::Overflow;
  v.watcher->on_event(overflow);
  v.run_until(20);
  EXPECT_EQ(v.scans.size(), 2u);
}

// None of these changes counts, so the timer is never armed and no rescan runs.
TEST(WatcherTiming, IrrelevantChangesScheduleNothing) {
  VirtualWatcher v;
  for (const char* p : {"/b/Night Shift autosave.flp", "/b/backup of Night Shift.flp", "/b/.Night Shift.flp",
                        "/b/Night Shift [rd-master-0a1b2c3d].wav", "/b/notes.txt"})
    v.save(p);
  FsEvent dir;
  dir.kind = FsEventKind::Created;
  dir.is_directory = true;
  dir.src_path = "/b/Song.logicx";
  v.watcher->on_event(dir);
  v.run_until(30);
  EXPECT_TRUE(v.scans.empty());
  EXPECT_EQ(v.timer->arms, 0);
}

// The first rescan blocks in rescan_body until released; five triggers made meanwhile only mark a
// rerun, and after the release exactly one follow-up pass runs.
TEST(WatcherTiming, RequestsDuringARescanCollapseIntoOneFollowUp) {
  VirtualWatcher v;
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, release = false;
  int passes = 0;
  v.rescan_body = [&] {
    std::unique_lock<std::mutex> lock(mu);
    // Only the first pass waits; the follow-up returns at once so first.join() can finish.
    if (++passes > 1) return;
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  // A separate thread is needed because the inline spawn keeps trigger_scan busy for the whole
  // first rescan.
  std::thread first([&] { v.watcher->trigger_scan(); });
  {
    std::unique_lock<std::mutex> lock(mu);
    // The 10 s limit makes a watcher that never reaches the rescan fail the case instead of
    // hanging it.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside; }));
  }
  for (int i = 0; i < 5; ++i) v.watcher->trigger_scan();  // each returns at once
  EXPECT_TRUE(v.watcher->status().running);
  EXPECT_TRUE(v.watcher->status().rerun);
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  first.join();
  EXPECT_EQ(v.scans.size(), 2u);
  EXPECT_FALSE(v.watcher->status().running);
  EXPECT_FALSE(v.watcher->status().rerun);
}

TEST(WatcherTiming, AFailedRescanIsLoggedAndTheNextOneRuns) {
  VirtualWatcher v;
  test::LogCapture log;
  v.rescan_body = [&] {
    // scans already holds one entry when the first rescan body runs, because env.rescan records
    // the time before calling the body.
    if (v.scans.size() == 1) throw std::runtime_error("disk gone");
  };
  v.watcher->trigger_scan();
  EXPECT_TRUE(log.contains("Filesystem watcher rescan failed: disk gone")) << log.all();
  EXPECT_FALSE(v.watcher->status().running);
  v.watcher->trigger_scan();
  EXPECT_EQ(v.scans.size(), 2u);
  EXPECT_TRUE(log.contains("Filesystem watcher: incremental rescan completed.")) << log.all();
}

// stop cancels the debounced rescan that the save armed, so moving the clock afterwards runs
// nothing.
TEST(WatcherTiming, StopDropsAPendingRescan) {
  VirtualWatcher v;
  v.save();
  v.watcher->stop();
  v.run_until(10);
  EXPECT_TRUE(v.scans.empty());
}

// --- restart and stop with a fake notifier --------------------------------------------------

struct FakeNotifiers {
  // Shared by every fake notifier; mu guards it because restarts run on several threads at once.
  std::mutex mu;
  std::set<std::string> unwatchable;
  bool fail_start = false;
  int created = 0;
  // More than one here would mean an old notifier was left running after a replacement.
  int running = 0;  // started and not stopped
  std::vector<std::vector<std::string>> started_with;
};

class FakeNotifier : public platform::FsNotifier {
 public:
  explicit FakeNotifier(FakeNotifiers& f) : f_(f) {}
  bool available() const override { return true; }
  // Folders listed in unwatchable fail with an error; the rest are recorded for start to report.
  bool watch(const std::string& p, std::string* error) override {
    std::lock_guard<std::mutex> lock(f_.mu);
    if (f_.unwatchable.count(p)) {
      *error = "permission denied";
      return false;
    }
    folders_.push_back(p);
    return true;
  }
  // Records the folder list each started notifier received, so a case can see which folders were
  // skipped.
  bool start(std::string* error) override {
    std::lock_guard<std::mutex> lock(f_.mu);
    if (f_.fail_start) {
      *error = "out of handles";
      return false;
    }
    ++f_.running;
    started_ = true;
    f_.started_with.push_back(folders_);
    return true;
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(f_.mu);
    // Only the first stop of a started notifier lowers the count, so stopping twice or stopping
    // one that never started changes nothing.
    if (started_ && !stopped_) --f_.running;
    stopped_ = true;
  }
  bool join(double) override { return true; }
  bool wait_ready(double) override { return true; }
  size_t watch_count() const override { return folders_.size(); }

 private:
  FakeNotifiers& f_;
  std::vector<std::string> folders_;
  bool started_ = false, stopped_ = false;
};

// A watcher whose notifiers are fakes and whose folder list can be changed between restarts;
// paths_mu guards the list because collect_paths may run on restart threads.
struct FakeWatcher {
  FakeNotifiers notifiers;
  std::mutex paths_mu;
  std::vector<std::string> paths{"/beats", "/exports"};
  std::unique_ptr<FsWatcher> watcher;

  FakeWatcher() {
    WatcherEnv env;
    env.notifier_available = [] { return true; };
    // The event handler is ignored; these fakes never deliver events.
    env.make_notifier = [this](platform::FsEventHandler) {
      std::lock_guard<std::mutex> lock(notifiers.mu);
      ++notifiers.created;
      return std::make_unique<FakeNotifier>(notifiers);
    };
    env.collect_paths = [this] {
      std::lock_guard<std::mutex> lock(paths_mu);
      return paths;
    };
    env.rescan = [] {};
    env.after_rescan = [] {};
    watcher = std::make_unique<FsWatcher>(env);
  }
  void set_paths(std::vector<std::string> p) {
    std::lock_guard<std::mutex> lock(paths_mu);
    paths = std::move(p);
  }
};

// A restart before ensure_started creates nothing; with the same folders it keeps the notifier;
// with new folders it replaces it and still one runs; with none it goes idle; after stop only
// ensure_started brings it back.
TEST(WatcherLifecycle, RestartReplacesTheNotifierOnlyWhenTheFoldersChange) {
  FakeWatcher f;
  test::LogCapture log;
  f.watcher->restart();  // a settings save before the program started the watcher
  EXPECT_EQ(f.notifiers.created, 0);
  f.watcher->ensure_started();
  EXPECT_EQ(f.notifiers.created, 1);
  EXPECT_EQ(f.notifiers.running, 1);
  EXPECT_TRUE(log.contains("Filesystem watcher started on 2 root(s).")) << log.all();

  f.watcher->restart();  // settings saved, same folders
  EXPECT_EQ(f.notifiers.created, 1);

  f.set_paths({"/beats", "/exports", "/more exports"});  // an export folder added
  f.watcher->restart();
  EXPECT_EQ(f.notifiers.created, 2);
  EXPECT_EQ(f.notifiers.running, 1);
  EXPECT_EQ(f.watcher->status().paths.size(), 3u);

  f.set_paths({});  // no folder left: idle
  f.watcher->restart();
  EXPECT_EQ(f.notifiers.running, 0);
  EXPECT_FALSE(f.watcher->status().watching);

  f.set_paths({"/beats"});
  f.watcher->restart();
  EXPECT_EQ(f.notifiers.running, 1);
  f.watcher->stop();
  EXPECT_EQ(f.notifiers.running, 0);
  f.watcher->restart();  // after the shut-down step nothing starts again
  EXPECT_EQ(f.notifiers.running, 0);
  f.watcher->ensure_started();
  EXPECT_EQ(f.notifiers.running, 1);
}

// A folder that cannot be watched is logged and skipped while the notifier starts on the rest;
// after a start failure, a restart with unchanged folders tries again because nothing is running.
TEST(WatcherLifecycle, UnwatchableFoldersAndStartFailures) {
  FakeWatcher f;
  test::LogCapture log;
  f.notifiers.unwatchable = {"/exports"};
  f.watcher->ensure_started();
  EXPECT_TRUE(log.contains("Could not watch /exports: permission denied")) << log.all();
  EXPECT_TRUE(log.contains("Filesystem watcher started on 1 root(s).")) << log.all();
  ASSERT_EQ(f.notifiers.started_with.size(), 1u);
  EXPECT_EQ(f.notifiers.started_with[0], std::vector<std::string>{"/beats"});

  f.watcher->stop();
  f.notifiers.fail_start = true;
  f.watcher->ensure_started();
  EXPECT_TRUE(log.contains("Filesystem watcher failed to start: out of handles")) << log.all();
  EXPECT_FALSE(f.watcher->status().watching);
  f.notifiers.fail_start = false;
  f.watcher->restart();  // same folders, but nothing runs: tried again
  EXPECT_TRUE(f.watcher->status().watching);
  EXPECT_EQ(f.notifiers.running, 1);
}

// Restarts racing each other (two settings saves at once) leave exactly one notifier running.
TEST(WatcherLifecycle, ConcurrentRestartsLeaveOneNotifier) {
  FakeWatcher f;
  f.watcher->ensure_started();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // (i + t) % 3 makes the four threads ask for different folder sets at the same moment.
        f.set_paths({"/beats", "/e" + std::to_string((i + t) % 3)});
        f.watcher->restart();
      }
    });
  for (auto& t : threads) t.join();
  // Two hundred restarts on each of four threads must leave one notifier, not zero or several.
  EXPECT_EQ(f.notifiers.running, 1);
  f.watcher->stop();
  EXPECT_EQ(f.notifiers.running, 0);
}

TEST(WatcherLifecycle, CrumbsUpdateAfterRescan) {
  test::TempDir data;
  // App paths point at the temporary folder, so the check for the Crumbs index file looks there.
  app::set_app_paths(app::make_app_paths(data.path(), data.path(), data.path()));
  int starts = 0;
  bool may = true;
  // Registers a check and a start action for the Crumbs update; the counts below show it starts
  // only when the index file exists and the check returns true.
  set_fs_watch_crumbs_update({[&] { return may; }, [&] { ++starts; }});
  WatcherEnv env;
  env.notifier_available = [] { return false; };
  env.rescan = [] {};
  env.spawn = [](const std::string&, std::function<void()> fn) { fn(); };
  FsWatcher w(env);  // the program's own Crumbs step
  w.trigger_scan();
  EXPECT_EQ(starts, 0);  // no Crumbs index yet
  data.write("crumbs_index.db", "x");
  w.trigger_scan();
  EXPECT_EQ(starts, 1);
  may = false;
  w.trigger_scan();
  EXPECT_EQ(starts, 1);
  // Clears the registration so later cases do not run this case's callbacks.
  set_fs_watch_crumbs_update({});
}

// --- the whole chain on real folders --------------------------------------------------------

class WatcherOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a real notifier the case is skipped instead of failing.
    if (!platform::fs_notifier_available()) GTEST_SKIP() << "no change notifier on this platform";
    lib = std::make_unique<Library>();
    // A full scan first gives the watcher's incremental rescans an existing list to update.
    lib->full_scan();
    WatcherEnv env;
    env.debounce_seconds = 0.25;
    // Folders are read from the library's settings on each restart, so changing export_folders and
    // restarting picks them up.
    env.collect_paths = [this] { return fs_watch_collect_paths(*lib->values); };
    env.rescan = [this] { scan_beats_incremental(true, lib->env()); };
    env.after_rescan = [] {};
    watcher = std::make_unique<FsWatcher>(env);
    watcher->ensure_started();
    ASSERT_TRUE(watcher->status().watching);
    // Waiting until the notifier is ready keeps the first writes from landing before the watch
    // covers them.
    ASSERT_TRUE(watcher->wait_ready(10));
  }

  void TearDown() override {
    if (!watcher) return;
    watcher->stop();
    // Waits for any rescan in flight to end, because the rescan lambda uses lib.
    eventually([&] { return !watcher->status().running; });
  }

  // The snapshot may hold no rows yet, so has() checks for null first.
  BeatRowsPtr rows() { return lib->scanner->cache_snapshot().rows; }
  bool has(const std::string& rel) {
    BeatRowsPtr r = rows();
    return r && lib->row(r, rel) != nullptr;
  }
  int64_t rescans() { return watcher->status().rescans; }

  std::unique_ptr<Library> lib;
  std::unique_ptr<FsWatcher> watcher;
};

// Every step waits with eventually, because rescans run on the watcher's own thread after the
// debounce.
TEST_F(WatcherOnDisk, ProjectChangesReachTheListWithoutARequest) {
  lib->tree.write("Projects/2025/Fresh/Fresh.flp", "new");
  EXPECT_TRUE(eventually([&] { return has("2025/Fresh/Fresh.flp"); })) << "new project";

  fs::remove(lib->path("2024/Beat A/Beat A.flp"));
  EXPECT_TRUE(eventually([&] { return !has("2024/Beat A/Beat A.flp"); })) << "deleted project";

  fs::rename(lib->path("2024/Beat B/Beat B.flp"), lib->path("2023/Old/Beat B.flp"));
  EXPECT_TRUE(eventually([&] { return has("2023/Old/Beat B.flp") && !has("2024/Beat B/Beat B.flp"); }))
      << "moved project";

  const double before = lib->row(rows(), "2024/Beat C/Beat C.flp")->modified;
  lib->tree.write("Projects/2024/Beat C/Beat C.flp", "saved again");
  EXPECT_TRUE(eventually([&] {
    BeatRowsPtr r = rows();
    const BeatRow* c = r ? lib->row(r, "2024/Beat C/Beat C.flp") : nullptr;
    // The re-save must move the stored modified time more than one second past its earlier value.
    return c && c->modified > before + 1;
  })) << "re-saved project";

  // A folder of projects moved out of the watched folders.
  fs::rename(lib->path("2023"), lib->tree.path() + "/Elsewhere");
  EXPECT_TRUE(eventually([&] { return !has("2023/Old/Old.flp"); })) << "folder moved away";
  // The scan mode stays incremental, so these changes went through watcher rescans and not a new
  // full scan.
  EXPECT_EQ(lib->meta_text("scan_mode"), "incremental");
}

TEST_F(WatcherOnDisk, AutosavesBackupsHiddenAndStagingFilesTriggerNothing) {
  // Wine reports nothing from folders two levels deep that existed before the watch; Windows does.
  if (test::running_under_wine()) GTEST_SKIP() << "Wine's ReadDirectoryChangesW misses this folder";
  // Rescans counted before the writes; none of the files below may raise it.
  const int64_t start = rescans();
  lib->tree.write("Projects/2024/Beat A/Beat A autosave.flp");
  lib->tree.write("Projects/2024/Beat A/backup of Beat A.flp");
  lib->tree.write("Projects/2024/Beat A/.Beat A.flp");
  lib->tree.write("Projects/2024/Beat A/Beat A [rd-render-0a1b2c3d].flp");
  lib->tree.write("Projects/2024/Beat A/Beat A [rd-master-0a1b2c3d].wav");
  lib->tree.write("Projects/.autosave/Beat A.flp");
  lib->tree.write("Projects/2024/Beat A/notes.txt");
  // One second is four of the 0.25 s debounce periods, so a rescan from any of these writes would
  // already have happened.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // four debounce periods
  EXPECT_EQ(rescans(), start);
  EXPECT_FALSE(watcher->status().burst_pending);

  // A file renamed to a watched extension does count.
  fs::rename(lib->path("2024/Beat A/notes.txt"), lib->path("2024/Beat A/take.wav"));
  // The rename's destination has a watched extension, so this event counts even though the source
  // did not.
  EXPECT_TRUE(eventually([&] { return rescans() > start; }));
}

TEST_F(WatcherOnDisk, ExportFolderAddedInTheSettingsIsWatchedAfterRestart) {
  const std::string exports = lib->tree.mkdir("Exports");
  lib->values->export_folders = {exports};
  watcher->restart();
  ASSERT_EQ(watcher->status().paths.size(), 2u);
  // Two notifiers started, one for each watched folder.
  ASSERT_EQ(watcher->status().notifiers_started, 2);
  // The new notifier needs its own readiness wait before the export write.
  ASSERT_TRUE(watcher->wait_ready(10));
  const int64_t start = rescans();
  lib->tree.write("Exports/Night Shift.wav");
  bool seen = eventually([&] { return rescans() > start; });
  // Wine's change notifications can miss the first change right after a watch starts on a busy
  // machine; a later one must still arrive.
  for (int i = 2; !seen && test::running_under_wine() && i <= 3; ++i) {
    lib->tree.write("Exports/Night Shift " + std::to_string(i) + ".wav");
    seen = eventually([&] { return rescans() > start; });
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace wrenly::scan
