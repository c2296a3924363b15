// File-system change notifications on Linux through inotify (other POSIX systems have none here).
//
// inotify watches single directories, so the notifier keeps one watch per directory of each tree
// and a map from watch descriptor to the directory's current path. Folders that appear (created, or
// moved in from outside) get their watches at once and their content is reported as created, which
// also covers files written before the watch existed. A folder renamed inside the trees keeps its
// watches under the new path, and its files are reported as moved. The halves of a rename are
// paired by their cookie: a first half whose second half does not follow within a short time left
// the watched trees and is reported as deleted. When the kernel's queue ran over, one Overflow
// event goes out and the trees are walked again for folders that appeared meanwhile.
#include "platform/fs_notifier.h"

#include "platform/dir_walker.h"
#include "util/log.h"
#include "util/thread.h"

#ifdef __linux__
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>
#endif

namespace wrenly::platform {

#ifdef __linux__

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                IN_EXCL_UNLINK;

std::string errno_text(int err) { return std::strerror(err); }

bool is_hidden(std::string_view name) { return !name.empty() && name[0] == '.'; }

// True when path is dir itself or lies below it.
bool is_at_or_below(const std::string& path, const std::string& dir) {
  if (path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0) return false;
  if (path.size() == dir.size()) return true;
  return dir == "/" || path[dir.size()] == '/';
}

std::string trim_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

size_t system_watch_limit() {
  std::ifstream f("/proc/sys/fs/inotify/max_user_watches");
  size_t n = 0;
  if (f >> n) return n;
  return 0;
}

using SteadyClock = std::chrono::steady_clock;

// Everything the notifier's thread works on. Shared with the owner, so a thread that outlives a
// join time-out still has it.
struct Core {
  FsEventHandler handler;
  FsNotifierOptions options;
  int fd = -1;
  int wake = -1;
  std::string init_error;
  std::vector<std::string> roots;

  // Owned by the owner before start(), by the thread afterwards.
  std::unordered_map<int, std::string> wd_path;
  std::unordered_map<std::string, int> path_wd;
  std::atomic<size_t> watches{0};
  bool limit_logged = false;
  bool limit_hit = false;  // set by add_watch; add_tree stops on it

  struct PendingMove {
    uint32_t cookie = 0;
    std::string path;
    bool is_dir = false;
    SteadyClock::time_point deadline;
  };
  std::vector<PendingMove> pending;

  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  bool done = false;

  Core(FsEventHandler h, FsNotifierOptions o) : handler(std::move(h)), options(o) {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) init_error = "inotify_init1 failed: " + errno_text(errno);
    wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0 && init_error.empty()) init_error = "eventfd failed: " + errno_text(errno);
  }

  ~Core() {
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
  }

  void emit(FsEventKind kind, bool is_dir, std::string src, std::string dest = {}) {
    deliver_fs_event(handler, kind, is_dir, std::move(src), std::move(dest));
  }

  void log_limit(size_t limit) {
    limit_hit = true;
    if (limit_logged) return;
    limit_logged = true;
    util::log_runtime("Filesystem watcher: the limit of " + std::to_string(limit) +
                          " watched folders is reached (fs.inotify.max_user_watches); changes in the folders "
                          "left unwatched are seen by the next scan only.",
                      "warning");
  }

  // One watch on dir. False when it could not be added (error set for the caller that wants it).
  // follow: dir itself may be a link to a folder (a configured root); folders found below are never
  // links.
  bool add_watch(const std::string& dir, std::string* error = nullptr, bool follow = false) {
    if (options.max_watches > 0 && watches.load() >= options.max_watches && !path_wd.count(dir)) {
      log_limit(options.max_watches);
      if (error) *error = "watch limit reached";
      return false;
    }
    int wd = inotify_add_watch(fd, dir.c_str(), follow ? (kWatchMask & ~IN_DONT_FOLLOW) : kWatchMask);
    if (wd < 0) {
      const int err = errno;
      if (err == ENOSPC) log_limit(system_watch_limit());
      if (error) *error = errno_text(err);
      return false;
    }
    auto it = wd_path.find(wd);
    if (it == wd_path.end()) {
      wd_path.emplace(wd, dir);
      ++watches;
    } else if (it->second != dir) {
      auto old = path_wd.find(it->second);
      if (old != path_wd.end() && old->second == wd) path_wd.erase(old);
      it->second = dir;
    }
    path_wd[dir] = wd;
    return true;
  }

  // Watches top and every folder below it (hidden ones left out). With report, every entry found is
  // reported as created (top itself is reported by the caller).
  void add_tree(const std::string& top, bool report) {
    limit_hit = false;
    std::vector<std::string> stack{top};
    ListOptions no_stat;
    no_stat.want_stat = [](std::string_view) { return false; };
    while (!stack.empty() && !stopping.load()) {
      std::string dir = std::move(stack.back());
      stack.pop_back();
      if (!add_watch(dir, nullptr, is_root(dir))) {
        if (limit_hit) return;
        continue;
      }
      DirListing listing = list_directory(dir, no_stat);
      if (!listing.ok) continue;
      for (const auto& e : listing.entries) {
        std::string child = join_path(dir, e.name);
        const bool real_dir = e.is_dir && !e.is_link;
        if (real_dir && is_hidden(e.name)) continue;
        if (report) emit(FsEventKind::Created, e.is_dir, child);
        if (real_dir) stack.push_back(std::move(child));
      }
    }
  }

  // Forgets (and removes) the watches of dir and everything below it.
  void drop_tree(const std::string& dir) {
    std::vector<int> gone;
    for (const auto& [wd, p] : wd_path)
      if (is_at_or_below(p, dir)) gone.push_back(wd);
    for (int wd : gone) {
      auto it = wd_path.find(wd);
      auto pit = path_wd.find(it->second);
      if (pit != path_wd.end() && pit->second == wd) path_wd.erase(pit);
      wd_path.erase(it);
      --watches;
      inotify_rm_watch(fd, wd);  // its IN_IGNORED finds no entry any more
    }
  }

  // A watched folder renamed inside the trees: its watches follow it, its files are reported moved.
  void moved_dir(const std::string& src, const std::string& dest) {
    if (is_hidden(util_base(dest))) {
      drop_tree(src);
      return;
    }
    if (!path_wd.count(src)) {  // it was not watched (a hidden folder made visible): it is new here
      add_tree(dest, true);
      return;
    }
    std::vector<std::pair<int, std::string>> renamed;
    for (const auto& [wd, p] : wd_path)
      if (is_at_or_below(p, src)) renamed.emplace_back(wd, dest + p.substr(src.size()));
    for (auto& [wd, p] : renamed) {
      auto& cur = wd_path[wd];
      auto pit = path_wd.find(cur);
      if (pit != path_wd.end() && pit->second == wd) path_wd.erase(pit);
      cur = p;
      path_wd[p] = wd;
    }
    // Report what the folder holds under both names.
    ListOptions no_stat;
    no_stat.want_stat = [](std::string_view) { return false; };
    std::vector<std::string> stack{""};
    while (!stack.empty() && !stopping.load()) {
      std::string rel = std::move(stack.back());
      stack.pop_back();
      DirListing listing = list_directory(rel.empty() ? dest : join_path(dest, rel), no_stat);
      if (!listing.ok) continue;
      for (const auto& e : listing.entries) {
        const bool real_dir = e.is_dir && !e.is_link;
        if (real_dir && is_hidden(e.name)) continue;
        std::string child_rel = rel.empty() ? e.name : rel + "/" + e.name;
        emit(FsEventKind::Moved, e.is_dir, join_path(src, child_rel), join_path(dest, child_rel));
        if (real_dir) stack.push_back(std::move(child_rel));
      }
    }
  }

  static std::string util_base(const std::string& p) {
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
  }

  bool is_root(const std::string& p) const {
    for (const auto& r : roots)
      if (r == p) return true;
    return false;
  }

  void flush_moves(bool all) {
    const auto now = SteadyClock::now();
    for (size_t i = 0; i < pending.size();) {
      if (!all && pending[i].deadline > now) {
        ++i;
        continue;
      }
      PendingMove m = std::move(pending[i]);
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
      // Moved out of the watched trees.
      if (m.is_dir) drop_tree(m.path);
      emit(FsEventKind::Deleted, m.is_dir, m.path);
    }
  }

  void handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      // Folders that appeared while events were lost have no watch yet; they get one before the
      // overflow is reported, so that whoever looks again afterwards misses nothing new.
      for (const auto& r : roots)
        if (path_wd.count(r)) add_tree(r, false);
      emit(FsEventKind::Overflow, false, "");
      return;
    }
    auto it = wd_path.find(ev.wd);
    if (ev.mask & IN_IGNORED) {
      if (it != wd_path.end()) {
        auto pit = path_wd.find(it->second);
        if (pit != path_wd.end() && pit->second == ev.wd) path_wd.erase(pit);
        wd_path.erase(it);
        --watches;
      }
      return;
    }
    if (it == wd_path.end()) return;
    const std::string dir = it->second;
    const std::string name = ev.len > 0 ? std::string(ev.name) : std::string();
    const bool is_dir = (ev.mask & IN_ISDIR) != 0;
    if (name.empty()) {
      // About a watched folder itself: only a top folder that went away is news (the others are
      // reported by their parent's watch).
      if ((ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && is_root(dir)) {
        drop_tree(dir);
        emit(FsEventKind::Deleted, true, dir);
      }
      return;
    }
    std::string path = join_path(dir, name);
    if (ev.mask & IN_CREATE) {
      emit(FsEventKind::Created, is_dir, path);
      if (is_dir && !is_hidden(name)) add_tree(path, true);
      return;
    }
    if (ev.mask & IN_MOVED_FROM) {
      PendingMove m;
      m.cookie = ev.cookie;
      m.path = std::move(path);
      m.is_dir = is_dir;
      m.deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                            std::chrono::duration<double>(options.move_pair_seconds));
      pending.push_back(std::move(m));
      return;
    }
    if (ev.mask & IN_MOVED_TO) {
      for (size_t i = 0; i < pending.size(); ++i) {
        if (pending[i].cookie != ev.cookie) continue;
        std::string src = std::move(pending[i].path);
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        emit(FsEventKind::Moved, is_dir, src, path);
        if (is_dir) moved_dir(src, path);
        return;
      }
      // Moved in from outside the watched trees.
      emit(FsEventKind::Created, is_dir, path);
      if (is_dir && !is_hidden(name)) add_tree(path, true);
      return;
    }
    if (ev.mask & IN_DELETE) {
      emit(FsEventKind::Deleted, is_dir, path);
      return;
    }
    if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) emit(FsEventKind::Modified, is_dir, path);
  }

  void run() {
    util::set_current_thread_name("wrenly-fs-notify");
    util::lower_current_thread_priority();  // its first pass lists every folder: the window comes first
    for (const auto& r : roots) {
      if (stopping.load()) break;
      add_tree(r, false);
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      ready = true;
    }
    cv.notify_all();

    alignas(inotify_event) char buf[64 * 1024];
    while (!stopping.load()) {
      int timeout_ms = -1;
      if (!pending.empty()) {
        auto earliest = pending.front().deadline;
        for (const auto& m : pending) earliest = std::min(earliest, m.deadline);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(earliest - SteadyClock::now()).count();
        timeout_ms = static_cast<int>(std::max<int64_t>(0, left) + 1);
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      int r = ::poll(fds, 2, timeout_ms);
      if (r < 0) {
        if (errno == EINTR) continue;
        util::log_runtime("File-system notifier stopped: poll failed: " + errno_text(errno), "error");
        break;
      }
      if (fds[1].revents || stopping.load()) break;
      if (fds[0].revents & POLLIN) {
        bool failed = false;
        for (;;) {
          ssize_t n = ::read(fd, buf, sizeof(buf));
          if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
              util::log_runtime("File-system notifier stopped: read failed: " + errno_text(errno), "error");
              failed = true;
            }
            break;
          }
          if (n == 0) break;
          for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            handle(*ev);
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
          }
          if (stopping.load()) break;
        }
        if (failed) break;
      } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        util::log_runtime("File-system notifier stopped: the inotify handle failed.", "error");
        break;
      }
      flush_moves(false);
    }
    if (!stopping.load()) flush_moves(true);
    {
      std::lock_guard<std::mutex> lock(mu);
      ready = true;
      done = true;
    }
    cv.notify_all();
  }
};

class InotifyNotifier final : public FsNotifier {
 public:
  InotifyNotifier(FsEventHandler handler, const FsNotifierOptions& options)
      : core_(std::make_shared<Core>(std::move(handler), options)) {}

  ~InotifyNotifier() override {
    stop();
    // A thread that does not end in time is left to finish on its own; it shares the core.
    if (!join(2.0) && thread_.joinable()) thread_.detach();
  }

  bool available() const override { return true; }

  bool watch(const std::string& folder, std::string* error) override {
    if (started_) {
      if (error) *error = "the notifier is already running";
      return false;
    }
    if (!core_->init_error.empty()) {
      if (error) *error = core_->init_error;
      return false;
    }
    std::string dir = trim_trailing_slashes(folder);
    if (dir.empty()) {
      if (error) *error = "empty folder name";
      return false;
    }
    std::string why;
    if (!core_->add_watch(dir, &why, true)) {
      if (error) *error = why;
      return false;
    }
    core_->roots.push_back(dir);
    return true;
  }

  bool start(std::string* error) override {
    if (started_) return true;
    if (!core_->init_error.empty()) {
      if (error) *error = core_->init_error;
      return false;
    }
    std::shared_ptr<Core> core = core_;
    try {
      thread_ = std::thread([core] {
        util::run_guarded("wrenly-fs-notify", [&] { core->run(); });
        std::lock_guard<std::mutex> lock(core->mu);
        core->ready = true;
        core->done = true;
        core->cv.notify_all();
      });
    } catch (const std::exception& e) {
      if (error) *error = e.what();
      return false;
    }
    started_ = true;
    return true;
  }

  void stop() override {
    if (core_->stopping.exchange(true)) return;
    if (core_->wake >= 0) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(core_->wake, &one, sizeof(one));
    }
  }

  bool join(double timeout_seconds) override {
    if (!thread_.joinable()) return true;
    {
      std::unique_lock<std::mutex> lock(core_->mu);
      core_->cv.wait_for(lock, std::chrono::duration<double>(std::max(0.0, timeout_seconds)),
                         [&] { return core_->done; });
      if (!core_->done) return false;
    }
    thread_.join();
    return true;
  }

  bool wait_ready(double timeout_seconds) override {
    if (!started_) return false;
    std::unique_lock<std::mutex> lock(core_->mu);
    return core_->cv.wait_for(lock, std::chrono::duration<double>(std::max(0.0, timeout_seconds)),
                              [&] { return core_->ready; });
  }

  size_t watch_count() const override { return core_->watches.load(); }

 private:
  std::shared_ptr<Core> core_;
  std::thread thread_;
  bool started_ = false;
};

}  // namespace

bool fs_notifier_available() { return true; }

std::unique_ptr<FsNotifier> make_fs_notifier(FsEventHandler handler, const FsNotifierOptions& options) {
  return std::make_unique<InotifyNotifier>(std::move(handler), options);
}

#else  // POSIX without inotify

bool fs_notifier_available() { return false; }

std::unique_ptr<FsNotifier> make_fs_notifier(FsEventHandler, const FsNotifierOptions&) {
  return std::make_unique<NullFsNotifier>();
}

#endif

}  // namespace wrenly::platform
