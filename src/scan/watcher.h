// The file-system watcher: listens for changes below the project roots and export folders, waits
// until a burst of changes has settled and then runs an incremental scan, so that the next listing
// of the library is already fresh.
//
// Only changes to files with a project or audio extension count (not hidden files, autosaves,
// backups or Rendrel's staging copies), plus folders that vanish or move (they may have held
// projects) and a notifier that lost events. A rescan runs FS_WATCH_DEBOUNCE_SEC after the last
// such change; a stream that never pauses still gets one every FS_WATCH_MAX_GAP_SEC. One rescan
// runs at a time; requests that come meanwhile collapse into one follow-up pass. The clock, the
// timer, the delays, the notifier and the rescan itself are parameters, so the timing is tested on a
// virtual clock.
//
// Lifecycle: started by app::Hook::Start, restarted by app::Hook::WatcherRestart (the settings API
// fires it after every save; the notifier is only replaced when the folders changed), stopped by
// app::Hook::Shutdown. Without a change notifier on the platform the program runs without it.
#pragma once

#include "platform/fs_notifier.h"
#include "scan/beat_row.h"
#include "settings/settings.h"
#include "util/clock.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::scan {

// Files whose changes matter (lower-cased extensions).
inline constexpr std::array<std::string_view, 20> FS_WATCH_EXTENSIONS = {
    ".aac", ".aif", ".wave", ".als", ".cpr", ".flp", ".m4a", ".mp3", ".npr", ".ogg",
    ".ptx", ".rpp", ".wav", ".aiff", ".band", ".flac", ".song", ".logicx", ".reason", ".bwproject"};
inline constexpr double FS_WATCH_DEBOUNCE_SEC = 2.0;
inline constexpr double FS_WATCH_MAX_GAP_SEC = 15.0;
// How long stopping waits for the old notifier's threads.
inline constexpr double FS_WATCH_STOP_TIMEOUT_SEC = 2.0;
inline constexpr const char* FS_RESCAN_THREAD_NAME = "WrenlyFsRescan";
inline constexpr const char* FS_DEBOUNCE_THREAD_NAME = "WrenlyFsDebounce";

// True when a change to this file matters: a watched extension, not hidden, not an autosave or
// backup, not a Rendrel staging copy.
bool fs_watch_path_matters(std::string_view path);
// True when an event asks for a rescan: a file event whose source or destination matters, a folder
// that was deleted or moved (unless hidden on both ends), or an overflow. Created and modified
// folders do not count (what they hold is reported on its own).
bool fs_watch_event_matters(const platform::FsEvent& event);
// The folders to watch: the project roots and export folders that are existing directories, made
// absolute, without repeats, sorted.
std::vector<std::string> fs_watch_collect_paths(const settings::Values& values);

// One pending call at a time: arm() replaces the pending call, cancel() drops it.
class DebounceTimer {
 public:
  virtual ~DebounceTimer() = default;
  virtual void arm(double delay_seconds, std::function<void()> fn) = 0;
  virtual void cancel() = 0;
};
// A timer on a thread of its own ("WrenlyFsDebounce", started at the first arm()).
std::unique_ptr<DebounceTimer> make_thread_timer();

// What the watcher works with. Empty members take the program's own: the system clock, a thread
// timer, the platform notifier, the current settings' folders, scan_beats_incremental(true), the
// Crumbs update registered with set_fs_watch_crumbs_update, and util::spawn_thread.
struct WatcherEnv {
  util::Clock* clock = nullptr;
  std::function<std::unique_ptr<DebounceTimer>()> make_timer;
  double debounce_seconds = FS_WATCH_DEBOUNCE_SEC;
  double max_gap_seconds = FS_WATCH_MAX_GAP_SEC;
  std::function<bool()> notifier_available;
  std::function<std::unique_ptr<platform::FsNotifier>(platform::FsEventHandler)> make_notifier;
  std::function<std::vector<std::string>()> collect_paths;
  std::function<void()> rescan;
  std::function<void()> after_rescan;
  // Runs a rescan pass away from the caller (name: FS_RESCAN_THREAD_NAME).
  std::function<void(const std::string& name, std::function<void()> fn)> spawn;
};

struct WatcherStatus {
  bool watching = false;            // a notifier runs
  std::vector<std::string> paths;   // the folders it watches
  bool burst_pending = false;       // changes are waiting for their rescan
  bool running = false;             // a rescan is under way
  bool rerun = false;               // another pass was asked for meanwhile
  int64_t rescans = 0;              // rescan passes run (finished or failed)
  int64_t notifiers_started = 0;    // notifiers started so far
};

class FsWatcher {
 public:
  explicit FsWatcher(WatcherEnv env = {});
  ~FsWatcher();  // stops
  FsWatcher(const FsWatcher&) = delete;
  FsWatcher& operator=(const FsWatcher&) = delete;

  // Starts the watcher for the current folders (after a stop() too). Never throws: a failure is
  // logged as "_fs_watch_ensure_started failed: ...".
  void ensure_started();
  // Re-reads the folders; replaces the notifier when they changed or none runs. Does nothing before
  // ensure_started() and after stop(). Logs its own failures.
  void restart();
  // Stops the notifier (waiting FS_WATCH_STOP_TIMEOUT_SEC at most) and drops a pending rescan.
  void stop();

  // The receiver of the notifier's events, and the two steps behind it.
  void on_event(const platform::FsEvent& event);
  void schedule_rescan();
  void trigger_scan();

  WatcherStatus status() const;
  // Tests: waits until the notifier has watched every folder (false on time-out or without one).
  bool wait_ready(double timeout_seconds) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The process-wide watcher (created on first use, never destroyed).
FsWatcher& fs_watcher();
void fs_watch_ensure_started();
void fs_watch_restart();
void fs_watch_stop();

// The Crumbs service's part of a rescan: after every watcher rescan, when Crumbs is enabled and its
// index file exists, may_start() is asked and, when it agrees, start_build() starts a build that is
// not forced.
struct CrumbsUpdate {
  std::function<bool()> may_start;
  std::function<void()> start_build;
};
void set_fs_watch_crumbs_update(CrumbsUpdate update);

// Registers the watcher on app::Hook::Start, Shutdown and WatcherRestart. Repeated calls do nothing.
void register_watcher_hooks();

}  // namespace wrenly::scan
