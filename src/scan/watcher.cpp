/*
 * Watches the configured project and export folders and turns a stream of file-system events into
 * debounced incremental rescans. Events from the notifier enter State::on_event and are filtered
 * by fs_watch_event_matters. schedule_rescan then either arms the DebounceTimer or, once a burst
 * has lasted max_gap_seconds, spawns a rescan at once; the timer callback reaches timer_fired,
 * which spawns the same rescan. trigger_scan runs one pass at a time, folds requests that arrive
 * during a pass into one follow-up pass, and then calls the after_rescan hook (crumbs_after_rescan
 * by default). restart and stop are serialised by restart_mu and replace or tear down the
 * notifier, and every field they share with the event path is guarded by State::mu.
 */
#include "scan/watcher.h"

#include "scan/groups.h"
#include "scan/incremental.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace wrenly::scan {

namespace {

// Hidden means the last path component starts with a dot; an empty base name is not hidden.
bool hidden_name(std::string_view path) {
  const std::string name = util::base_name(path);
  return !name.empty() && name[0] == '.';
}

// --- the thread timer -----------------------------------------------------------------------

// Shared with the timer's thread, so the thread may outlive the timer object (a timer destroyed
// from its own callback).
struct TimerCore {
  // mu guards every field below; cv wakes run() on arm, cancel and quit.
  std::mutex mu;
  std::condition_variable cv;
  bool quit = false;
  // A call is pending only while armed is true and fn is set; cancel() and the destructor clear
  // both.
  bool armed = false;
  std::chrono::steady_clock::time_point due;
  std::function<void()> fn;

  // Loops until quit. With nothing armed it sleeps on cv. With a call armed but not yet due it
  // sleeps until due and then re-checks, because arm() may have moved due or replaced fn
  // meanwhile, and the wake may be spurious.
  void run() {
    util::set_current_thread_name(FS_DEBOUNCE_THREAD_NAME);
    std::unique_lock<std::mutex> lock(mu);
    while (!quit) {
      if (!armed) {
        cv.wait(lock);
        continue;
      }
      if (std::chrono::steady_clock::now() < due) {
        cv.wait_until(lock, due);
        continue;
      }
      // The call is taken out and the timer disarmed before the lock is released. A callback that
      // calls arm() or cancel() therefore does not deadlock, and a new arm() made from inside the
      // callback is not cleared when the loop resumes.
      std::function<void()> f = std::move(fn);
      fn = nullptr;
      armed = false;
      lock.unlock();
      util::run_guarded(FS_DEBOUNCE_THREAD_NAME, f);
      lock.lock();
    }
  }
};

// The thread holds its own shared_ptr to the TimerCore, so the core survives the timer's
// destruction while a callback is still running on that thread.
class ThreadTimer final : public DebounceTimer {
 public:
  ThreadTimer() : core_(std::make_shared<TimerCore>()) {}

  // Sets quit, drops any pending call and wakes the thread. When destruction happens on the
  // timer's own thread, inside a callback, join() would wait on itself, so the thread is detached
  // instead and exits once the callback returns and it sees quit.
  ~ThreadTimer() override {
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      core_->quit = true;
      core_->armed = false;
      core_->fn = nullptr;
    }
    core_->cv.notify_all();
    std::lock_guard<std::mutex> lock(thread_mu_);
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
      else
        thread_.join();
    }
  }

  // The thread is created lazily on the first arm(), under thread_mu_ so that two first calls
  // start only one thread. The delay is clamped at zero and converted from seconds to steady_clock
  // ticks: arm(2.0, f) sets due to now plus two seconds and replaces any earlier pending call.
  void arm(double delay_seconds, std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(thread_mu_);
      if (!thread_.joinable()) {
        std::shared_ptr<TimerCore> core = core_;
        thread_ = std::thread([core] { core->run(); });
      }
    }
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      core_->due = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(std::max(0.0, delay_seconds)));
      core_->fn = std::move(fn);
      core_->armed = true;
    }
    // The wake makes run() re-read due, which may now be earlier than the time it was sleeping
    // toward.
    core_->cv.notify_all();
  }

  // Drops only a pending call; a callback that run() has already taken out and is executing is not
  // stopped.
  void cancel() override {
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      core_->armed = false;
      core_->fn = nullptr;
    }
    core_->cv.notify_all();
  }

 private:
  std::shared_ptr<TimerCore> core_;
  // thread_mu_ guards thread_ between arm() and the destructor.
  std::mutex thread_mu_;
  std::thread thread_;
};

// --- the Crumbs update ----------------------------------------------------------------------

std::mutex& crumbs_mu() {
  static std::mutex mu;
  return mu;
}

CrumbsUpdate& crumbs_update() {
  static CrumbsUpdate u;
  return u;
}

// Copies the registered callbacks under crumbs_mu and calls them after releasing it, so the
// callbacks run without holding crumbs_mu while set_fs_watch_crumbs_update may replace the pair.
void crumbs_after_rescan() {
  CrumbsUpdate u;
  {
    std::lock_guard<std::mutex> lock(crumbs_mu());
    u = crumbs_update();
  }
  // Nothing happens unless both callbacks are registered, crumbs_enabled is set in the current
  // settings and the index file exists; only then is may_start asked.
  if (!u.may_start || !u.start_build) return;
  if (!settings::values()->crumbs_enabled) return;
  if (!util::file_exists(app::paths().crumbs_index_file)) return;
  if (u.may_start()) u.start_build();
}

}  // namespace

// --- relevance ------------------------------------------------------------------------------

bool fs_watch_path_matters(std::string_view path) {
  // Example: "Beat.FLP" lowers to "beat.flp", and the last dot gives ".flp", which is in
  // FS_WATCH_EXTENSIONS, so it counts. "notes" has no dot and is refused, and ".wav" is hidden.
  if (path.empty()) return false;
  const std::string name = util::to_lower_ascii(util::base_name(path));
  if (name.empty() || name[0] == '.') return false;
  // rfind takes the last dot, so "mix.tar.wav" is judged by ".wav".
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string_view ext = std::string_view(name).substr(dot);
  if (std::find(FS_WATCH_EXTENSIONS.begin(), FS_WATCH_EXTENSIONS.end(), ext) == FS_WATCH_EXTENSIONS.end())
    return false;
  // These are substring tests on the lowered name, so "MyBackupBeat.wav" is refused as well.
  if (name.find("autosave") != std::string::npos || name.find("backup") != std::string::npos) return false;
  if (is_rd_staging_artifact(name)) return false;
  return true;
}

bool fs_watch_event_matters(const platform::FsEvent& event) {
  using K = platform::FsEventKind;
  // An overflow means events were lost, so a rescan is always requested.
  if (event.kind == K::Overflow) return true;
  if (event.is_directory) {
    // A folder that vanished or moved may have held projects; nothing inside it is reported when it
    // leaves the watched folders (or, on Windows, when it is deleted).
    if (event.kind == K::Deleted) return !event.src_path.empty() && !hidden_name(event.src_path);
    if (event.kind == K::Moved)
      return (!event.src_path.empty() && !hidden_name(event.src_path)) ||
             (!event.dest_path.empty() && !hidden_name(event.dest_path));
    return false;
  }
  // A rename from an ignored name to a watched one counts through dest_path: "take.tmp" moved to
  // "take.wav" asks for a rescan.
  if (fs_watch_path_matters(event.src_path)) return true;
  return event.kind == K::Moved && fs_watch_path_matters(event.dest_path);
}

std::vector<std::string> fs_watch_collect_paths(const settings::Values& values) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::vector<std::string>& list) {
    for (const auto& p : list) {
      // Blank entries and folders that do not exist at the time of the call are skipped.
      if (util::trim(p).empty() || !util::dir_exists(p)) continue;
      std::string abs = util::abspath(p);
      // Duplicates are found by util::lexical_key of the absolute path, and the first spelling is
      // kept.
      if (seen.insert(util::lexical_key(abs)).second) out.push_back(std::move(abs));
    }
  };
  add(values.beats_roots);
  add(values.export_folders);
  // Sorting makes the list comparable with State::paths in restart(), so the same folders given in
  // a different order do not replace the notifier.
  std::sort(out.begin(), out.end());
  return out;
}

std::unique_ptr<DebounceTimer> make_thread_timer() { return std::make_unique<ThreadTimer>(); }

// --- the watcher ----------------------------------------------------------------------------

struct FsWatcher::State : std::enable_shared_from_this<FsWatcher::State> {
  WatcherEnv env;
  // Initialised from env in the constructor, which relies on env being declared before clock.
  util::Clock& clock;
  std::unique_ptr<DebounceTimer> timer;

  std::mutex restart_mu;  // one restart or stop at a time (a second one would leak a notifier)
  mutable std::mutex mu;  // every field below
  std::shared_ptr<platform::FsNotifier> notifier;
  std::vector<std::string> paths;
  // True from the first relevant event until its rescan is spawned or stop() clears it.
  bool burst = false;
  double first_at = 0;  // monotonic time of the burst's first event
  bool timer_armed = false;
  // Bumped by every schedule_rescan and by stop(). A timer callback carries the value it was armed
  // with and is ignored when the two differ.
  uint64_t timer_gen = 0;
  // running marks a rescan pass in progress; rerun records that requests arrived during it.
  bool running = false;
  bool rerun = false;
  bool stopped = true;  // until ensure_started(), and again after stop()
  int64_t rescans = 0;
  int64_t notifiers_started = 0;

  // Fills every unset hook with the program's default, so the rest of State can call env members
  // directly.
  explicit State(WatcherEnv e) : env(std::move(e)), clock(env.clock ? *env.clock : util::system_clock()) {
    if (!env.make_timer) env.make_timer = make_thread_timer;
    if (!env.notifier_available) env.notifier_available = platform::fs_notifier_available;
    if (!env.make_notifier)
      env.make_notifier = [](platform::FsEventHandler h) { return platform::make_fs_notifier(std::move(h)); };
    if (!env.collect_paths) env.collect_paths = [] { return fs_watch_collect_paths(*settings::values()); };
    if (!env.rescan) env.rescan = [] { scan_beats_incremental(true); };
    if (!env.after_rescan) env.after_rescan = crumbs_after_rescan;
    if (!env.spawn) env.spawn = [](const std::string& name, std::function<void()> fn) { util::spawn_thread(name, std::move(fn)); };
    timer = env.make_timer();
  }

  // Runs on the notifier's thread. Exceptions are logged here and are not passed back into the
  // notifier.
  void on_event(const platform::FsEvent& ev) {
    try {
      if (!fs_watch_event_matters(ev)) return;
      schedule_rescan();
    } catch (const std::exception& e) {
      util::log_runtime(std::string("Watcher event ignored: ") + e.what(), "warning");
    } catch (...) {
      util::log_runtime("Watcher event ignored: unknown error", "warning");
    }
  }

  // Timing with debounce 2 s and max gap 15 s: an event at t=0 opens the burst and arms the timer
  // for t=2, and an event at t=1 re-arms it for t=3. If events keep arriving every second, the one
  // at t=15 finds now - first_at = 15, cancels the timer and spawns the rescan directly; the event
  // at t=16 opens a new burst.
  void schedule_rescan() {
    bool now_run = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      const double now = clock.monotonic();
      if (!burst) {
        burst = true;
        first_at = now;
      }
      // Incremented on every event, so a callback armed for an earlier event is recognised as
      // stale in timer_fired.
      ++timer_gen;
      if (now - first_at >= env.max_gap_seconds) {
        // The stream has held the rescan back long enough.
        burst = false;
        timer_armed = false;
        timer->cancel();
        now_run = true;
      } else {
        timer_armed = true;
        // The callback holds only a weak_ptr, so a pending timer does not keep State alive.
        std::weak_ptr<State> weak = weak_from_this();
        const uint64_t gen = timer_gen;
        timer->arm(env.debounce_seconds, [weak, gen] {
          if (std::shared_ptr<State> self = weak.lock()) self->timer_fired(gen);
        });
      }
    }
    // Called after mu is released. A spawn hook that runs the pass on the calling thread would
    // otherwise block in trigger_scan, which takes mu.
    if (now_run) spawn_rescan();
  }

  // Clears the burst so that the next event starts a new debounce window.
  void timer_fired(uint64_t gen) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!timer_armed || gen != timer_gen) return;  // re-armed or cancelled meanwhile
      timer_armed = false;
      burst = false;
    }
    spawn_rescan();
  }

  void spawn_rescan() {
    // The spawned pass holds a shared_ptr to State, which keeps it alive until the pass ends.
    std::shared_ptr<State> self = shared_from_this();
    try {
      env.spawn(FS_RESCAN_THREAD_NAME, [self] { self->trigger_scan(); });
    } catch (const std::exception& e) {
      util::log_runtime(std::string("Filesystem watcher rescan failed: ") + e.what(), "warning");
    }
  }

  // Example: while pass A runs, two more triggers arrive; each one sets rerun and returns. After A
  // exactly one more pass runs, and rescans grows by two.
  void trigger_scan() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (running) {
        rerun = true;
        return;
      }
      running = true;
      rerun = false;
    }
    while (true) {
      try {
        // A failing rescan or after_rescan is logged and still counts as a pass; after_rescan is
        // skipped when rescan throws.
        env.rescan();
        if (env.after_rescan) env.after_rescan();
        util::log_runtime("Filesystem watcher: incremental rescan completed.");
      } catch (const std::exception& e) {
        util::log_runtime(std::string("Filesystem watcher rescan failed: ") + e.what(), "warning");
      } catch (...) {
        util::log_runtime("Filesystem watcher rescan failed: unknown error", "warning");
      }
      // The guard lives for one loop iteration only, so mu is released before the next pass
      // starts.
      std::lock_guard<std::mutex> lock(mu);
      ++rescans;
      if (rerun) {
        rerun = false;
        continue;
      }
      running = false;
      return;
    }
  }

  // Reads the folders and checks the platform outside mu, then swaps the notifier out under mu and
  // stops the old one after releasing it. Stopping may wait for notifier threads whose events call
  // on_event, which takes mu.
  void restart() {
    std::lock_guard<std::mutex> serial(restart_mu);
    {
      std::lock_guard<std::mutex> lock(mu);
      if (stopped) return;
    }
    if (!env.notifier_available()) return;
    std::vector<std::string> wanted = env.collect_paths();
    std::shared_ptr<platform::FsNotifier> old;
    {
      std::lock_guard<std::mutex> lock(mu);
      // The same folders with a running notifier are a no-op. The same folders with no notifier,
      // for example after an earlier failed start, are tried again.
      if (wanted == paths && notifier) return;
      old = std::move(notifier);
      notifier.reset();
      // paths is updated before the new notifier is known to start, so status() shows the
      // requested folders even when no notifier runs.
      paths = wanted;
    }
    stop_notifier(old);
    if (wanted.empty()) return;  // idle until folders are configured

    std::weak_ptr<State> weak = weak_from_this();
    // The handler holds a weak_ptr, so events arriving after State is gone are dropped.
    std::shared_ptr<platform::FsNotifier> n = env.make_notifier([weak](const platform::FsEvent& ev) {
      if (std::shared_ptr<State> self = weak.lock()) self->on_event(ev);
    });
    size_t watched = 0;
    for (const auto& p : wanted) {
      std::string error;
      // Folders that cannot be watched are logged and the others are still watched; only zero
      // successes aborts the start.
      if (n->watch(p, &error))
        ++watched;
      else
        util::log_runtime("Could not watch " + p + ": " + error, "warning");
    }
    std::string error;
    if (watched == 0) {
      util::log_runtime("Filesystem watcher failed to start: no folder could be watched", "warning");
      return;
    }
    if (!n->start(&error)) {
      util::log_runtime("Filesystem watcher failed to start: " + error, "warning");
      stop_notifier(n);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      // Only a started notifier is stored, so status().watching means the notifier has started.
      notifier = n;
      ++notifiers_started;
    }
    util::log_runtime("Filesystem watcher started on " + std::to_string(watched) + " root(s).");
  }

  // Sets stopped, so later restart() calls do nothing until ensure_started(). The gen bump and
  // cancel() discard a pending debounce; a pass already running is not interrupted.
  void stop() {
    std::lock_guard<std::mutex> serial(restart_mu);
    std::shared_ptr<platform::FsNotifier> old;
    {
      std::lock_guard<std::mutex> lock(mu);
      stopped = true;
      old = std::move(notifier);
      notifier.reset();
      paths.clear();
      burst = false;
      timer_armed = false;
      ++timer_gen;
      timer->cancel();
    }
    if (old) {
      stop_notifier(old);
      util::log_runtime("Filesystem watcher stopped.");
    }
  }

  // Errors while stopping are swallowed, and join waits at most FS_WATCH_STOP_TIMEOUT_SEC.
  static void stop_notifier(const std::shared_ptr<platform::FsNotifier>& n) {
    if (!n) return;
    try {
      n->stop();
      n->join(FS_WATCH_STOP_TIMEOUT_SEC);
    } catch (...) {
    }
  }
};

FsWatcher::FsWatcher(WatcherEnv env) : state_(std::make_shared<State>(std::move(env))) {}

FsWatcher::~FsWatcher() { state_->stop(); }

// Clears stopped before restart(), which would otherwise return at once after a stop().
void FsWatcher::ensure_started() {
  try {
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      state_->stopped = false;
    }
    state_->restart();
  } catch (const std::exception& e) {
    util::log_runtime(std::string("_fs_watch_ensure_started failed: ") + e.what(), "warning");
  } catch (...) {
    util::log_runtime("_fs_watch_ensure_started failed: unknown error", "warning");
  }
}

void FsWatcher::restart() { state_->restart(); }
void FsWatcher::stop() { state_->stop(); }
void FsWatcher::on_event(const platform::FsEvent& event) { state_->on_event(event); }
void FsWatcher::schedule_rescan() { state_->schedule_rescan(); }
void FsWatcher::trigger_scan() { state_->trigger_scan(); }

WatcherStatus FsWatcher::status() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  WatcherStatus s;
  s.watching = state_->notifier != nullptr;
  s.paths = state_->paths;
  s.burst_pending = state_->burst;
  s.running = state_->running;
  s.rerun = state_->rerun;
  s.rescans = state_->rescans;
  s.notifiers_started = state_->notifiers_started;
  return s;
}

// Copies the notifier pointer under mu and waits outside it, so events delivered meanwhile can
// still take mu.
bool FsWatcher::wait_ready(double timeout_seconds) const {
  std::shared_ptr<platform::FsNotifier> n;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    n = state_->notifier;
  }
  return n && n->wait_ready(timeout_seconds);
}

FsWatcher& fs_watcher() {
  static FsWatcher* watcher = new FsWatcher();  // never destroyed: its threads may run at exit
  return *watcher;
}

void fs_watch_ensure_started() { fs_watcher().ensure_started(); }
void fs_watch_restart() { fs_watcher().restart(); }
void fs_watch_stop() { fs_watcher().stop(); }

void set_fs_watch_crumbs_update(CrumbsUpdate update) {
  std::lock_guard<std::mutex> lock(crumbs_mu());
  crumbs_update() = std::move(update);
}

// call_once ensures each hook is added only once, however often registration is called.
void register_watcher_hooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    app::add_hook(app::Hook::Start, "file-system watcher", [] { fs_watch_ensure_started(); });
    app::add_hook(app::Hook::WatcherRestart, "file-system watcher", [] { fs_watch_restart(); });
    app::add_hook(app::Hook::Shutdown, "file-system watcher", [] { fs_watch_stop(); });
  });
}

}  // namespace wrenly::scan
