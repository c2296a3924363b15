// File-system change notifications for whole folder trees.
//
// A notifier watches several folders, each with everything below it, and hands every change to one
// handler on a thread of its own: created, modified, moved (source and destination) and deleted
// entries, each flagged when it concerns a directory. When the system dropped events (its queue ran
// over) the handler gets one Overflow event instead: something changed, look again.
//
// Linux uses inotify: one watch per directory, added for every folder that appears or moves in
// while the notifier runs (its files are reported as created, so nothing written before the watch
// existed is lost); the two halves of a rename are paired by their cookie; a rename out of the
// watched trees is reported as a deletion and one into them as a creation. Hidden folders (name
// starting with ".") below a watched folder are not watched. When the system's limit of watches is
// reached the notifier logs it once, with the limit, and carries on with the folders it has.
// Windows uses ReadDirectoryChangesW on each folder with its subtree. Elsewhere there is no
// notifier (available() is false and nothing is ever reported).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace wrenly::platform {

enum class FsEventKind { Created, Modified, Moved, Deleted, Overflow };

struct FsEvent {
  FsEventKind kind = FsEventKind::Modified;
  bool is_directory = false;
  std::string src_path;   // the entry (for moves: where it was); empty for Overflow
  std::string dest_path;  // moves only: where it is now
};

// Called on the notifier's thread; it should return quickly. Anything it throws is logged and
// dropped.
using FsEventHandler = std::function<void(const FsEvent&)>;

struct FsNotifierOptions {
  // Watches this notifier may hold at most (0: only the system's limit). Lets tests and small
  // machines meet the limit on purpose.
  size_t max_watches = 0;
  // How long the first half of a rename waits for its second half before it counts as a move out
  // of the watched folders (seconds).
  double move_pair_seconds = 0.05;
};

class FsNotifier {
 public:
  virtual ~FsNotifier() = default;
  // False for the null notifier.
  virtual bool available() const = 0;
  // Watches folder and everything below it. Call before start(). False, with the reason in error,
  // when the folder cannot be watched.
  virtual bool watch(const std::string& folder, std::string* error) = 0;
  // Starts the notifier's thread(s). False, with the reason in error, when it could not start.
  virtual bool start(std::string* error) = 0;
  // Asks the threads to end; returns at once. Safe to call more than once, and before start().
  virtual void stop() = 0;
  // Waits at most timeout seconds for the threads to end; true when they have (or never ran).
  virtual bool join(double timeout_seconds) = 0;
  // Waits at most timeout seconds until every folder below the watched ones has its watch (the
  // first walk of the trees runs on the notifier's thread); true when it has.
  virtual bool wait_ready(double timeout_seconds) = 0;
  // Directories watched now (diagnostics and tests; the folder count on Windows).
  virtual size_t watch_count() const = 0;
};

// The notifier of a platform without one.
class NullFsNotifier final : public FsNotifier {
 public:
  bool available() const override { return false; }
  bool watch(const std::string&, std::string* error) override {
    if (error) *error = "no file-system change notifier on this platform";
    return false;
  }
  bool start(std::string* error) override {
    if (error) *error = "no file-system change notifier on this platform";
    return false;
  }
  void stop() override {}
  bool join(double) override { return true; }
  bool wait_ready(double) override { return true; }
  size_t watch_count() const override { return 0; }
};

// True when this platform has a change notifier.
bool fs_notifier_available();
// Hands one event to a notifier's handler; what the handler throws is logged, never passed on.
void deliver_fs_event(const FsEventHandler& handler, FsEventKind kind, bool is_dir, std::string src,
                      std::string dest = {});
// The platform's notifier (never null; the null notifier where there is none). The notifier stops
// and joins its threads (2 seconds at most) when destroyed.
std::unique_ptr<FsNotifier> make_fs_notifier(FsEventHandler handler, const FsNotifierOptions& options = {});

}  // namespace wrenly::platform
