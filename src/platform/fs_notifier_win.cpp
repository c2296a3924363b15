// File-system change notifications on Windows through ReadDirectoryChangesW.
//
// Each watched folder is opened once and read with its whole subtree, on a thread of its own, by
// overlapped I/O that a stop event can interrupt. The system reports names relative to the folder
// and does not say whether a removed entry was a directory, so each thread keeps the set of folders
// below its root (filled by one walk at start and kept up to date from the events). A buffer that
// ran over (zero bytes returned, or ERROR_NOTIFY_ENUM_DIR) becomes one Overflow event and a fresh
// walk. Folders that appear with content (moved in from elsewhere on the volume) have their files
// reported as created, and a folder renamed inside the tree has its files reported as moved, as the
// Linux notifier does. Entries inside hidden folders (name starting with ".") are not reported.
#include "platform/fs_notifier.h"

#include "platform/dir_walker.h"
#include "util/log.h"
#include "util/thread.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// After windows.h, so that the lean, min/max-free form above is the one included.
#include "platform/win_text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace wrenly::platform {

namespace {

constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_CREATION;
// 64 KiB: the largest buffer a network share accepts.
constexpr DWORD kBufferBytes = 64 * 1024;

using win::error_text;
using win::narrow;
using win::widen;

// An absolute extended-length ("\\?\") path, so deep folders can be opened.
std::wstring extended_path(const std::string& path) {
  std::wstring w = widen(path);
  if (w.empty()) return w;
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  if (w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0) return w;
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(static_cast<size_t>(n), L'\0');
  DWORD m = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (m == 0 || m >= n) return w;
  full.resize(m);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The comparison key of a relative name: lower-cased as the file system compares names.
std::string name_key(std::wstring rel) {
  for (auto& c : rel)
    if (c == L'/') c = L'\\';
  if (!rel.empty()) CharLowerBuffW(rel.data(), static_cast<DWORD>(rel.size()));
  return narrow(rel);
}

bool is_hidden(std::string_view name) { return !name.empty() && name[0] == '.'; }

// True when a folder part of rel (every component but the last) is hidden.
bool inside_hidden_folder(const std::wstring& rel) {
  size_t start = 0;
  while (true) {
    size_t sep = rel.find(L'\\', start);
    if (sep == std::wstring::npos) return false;
    if (sep > start && rel[start] == L'.') return true;
    start = sep + 1;
  }
}

bool last_component_hidden(const std::wstring& rel) {
  const size_t sep = rel.find_last_of(L'\\');
  const size_t start = sep == std::wstring::npos ? 0 : sep + 1;
  return start < rel.size() && rel[start] == L'.';
}

bool key_at_or_below(const std::string& key, const std::string& dir) {
  if (key.size() < dir.size() || key.compare(0, dir.size(), dir) != 0) return false;
  return key.size() == dir.size() || key[dir.size()] == '\\';
}

// A directory that is not a link (links are never followed by the walk or reported into).
bool is_plain_directory(const std::string& path) {
  DWORD attrs = GetFileAttributesW(extended_path(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

struct RootWatch {
  std::string root;
  HANDLE dir = INVALID_HANDLE_VALUE;
  std::unordered_set<std::string> dirs;  // name_key of every folder below root
  bool ready = false;                    // the first walk is done (guarded by Core::mu)
};

struct Core {
  FsEventHandler handler;
  FsNotifierOptions options;
  HANDLE stop_event = nullptr;
  std::vector<std::unique_ptr<RootWatch>> roots;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::condition_variable cv;
  size_t ready = 0;
  size_t done = 0;

  Core(FsEventHandler h, FsNotifierOptions o) : handler(std::move(h)), options(o) {
    stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }

  ~Core() {
    for (auto& r : roots)
      if (r->dir != INVALID_HANDLE_VALUE) CloseHandle(r->dir);
    if (stop_event) CloseHandle(stop_event);
  }

  void emit(FsEventKind kind, bool is_dir, std::string src, std::string dest = {}) {
    deliver_fs_event(handler, kind, is_dir, std::move(src), std::move(dest));
  }

  static std::wstring relative_of(const std::string& root, const std::string& path) {
    std::wstring r = widen(root), p = widen(path);
    if (p.size() <= r.size()) return {};
    size_t skip = r.size();
    if (p[skip] == L'\\' || p[skip] == L'/') ++skip;
    return p.substr(skip);
  }

  // Walks folder (a path below or at the root) and records its folders; with report, its entries
  // are reported as created (report_moved_from: as moved from that old folder instead).
  void learn_tree(RootWatch& w, const std::string& folder, bool report, const std::string* moved_from = nullptr) {
    ListOptions no_stat;
    no_stat.want_stat = [](std::string_view) { return false; };
    walk_tree(
        folder,
        [&](WalkDir& d) {
          if (stopping.load()) {
            d.descend.clear();
            return;
          }
          std::vector<std::string> keep;
          for (auto& name : d.descend)
            if (!is_hidden(name)) keep.push_back(std::move(name));
          d.descend = std::move(keep);
          for (const auto& e : d.entries) {
            if (e.is_dir && !e.is_link && is_hidden(e.name)) continue;
            const std::string child = join_path(d.path, e.name);
            if (e.is_dir && !e.is_link) w.dirs.insert(name_key(relative_of(w.root, child)));
            if (!report) continue;
            if (moved_from) {
              std::wstring rel = relative_of(folder, child);
              emit(FsEventKind::Moved, e.is_dir, join_path(*moved_from, narrow(rel)), child);
            } else {
              emit(FsEventKind::Created, e.is_dir, child);
            }
          }
        },
        no_stat);
  }

  void forget_tree(RootWatch& w, const std::string& key) {
    for (auto it = w.dirs.begin(); it != w.dirs.end();) {
      if (key_at_or_below(*it, key))
        it = w.dirs.erase(it);
      else
        ++it;
    }
  }

  void rename_tree(RootWatch& w, const std::string& old_key, const std::string& new_key) {
    std::vector<std::string> moved;
    for (auto it = w.dirs.begin(); it != w.dirs.end();) {
      if (key_at_or_below(*it, old_key)) {
        moved.push_back(new_key + it->substr(old_key.size()));
        it = w.dirs.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& k : moved) w.dirs.insert(std::move(k));
  }

  void handle(RootWatch& w, DWORD action, const std::wstring& rel, std::wstring& old_rel, bool& has_old) {
    const std::string path = join_path(w.root, narrow(rel));
    const std::string key = name_key(rel);
    if (has_old && action != FILE_ACTION_RENAMED_NEW_NAME) {
      // The first half of a rename without its second: moved out of the tree.
      has_old = false;
      const std::string old_key = name_key(old_rel);
      const bool was_dir = w.dirs.count(old_key) > 0;
      if (was_dir) forget_tree(w, old_key);
      if (!inside_hidden_folder(old_rel)) emit(FsEventKind::Deleted, was_dir, join_path(w.root, narrow(old_rel)));
    }
    switch (action) {
      case FILE_ACTION_ADDED: {
        if (inside_hidden_folder(rel)) return;
        const bool is_dir = is_plain_directory(path);
        emit(FsEventKind::Created, is_dir, path);
        if (is_dir) {
          w.dirs.insert(key);
          if (!last_component_hidden(rel)) learn_tree(w, path, true);
        }
        return;
      }
      case FILE_ACTION_REMOVED: {
        const bool was_dir = w.dirs.count(key) > 0;
        if (was_dir) forget_tree(w, key);
        if (!inside_hidden_folder(rel)) emit(FsEventKind::Deleted, was_dir, path);
        return;
      }
      case FILE_ACTION_MODIFIED: {
        if (inside_hidden_folder(rel)) return;
        emit(FsEventKind::Modified, w.dirs.count(key) > 0, path);
        return;
      }
      case FILE_ACTION_RENAMED_OLD_NAME:
        old_rel = rel;
        has_old = true;
        return;
      case FILE_ACTION_RENAMED_NEW_NAME: {
        if (!has_old) {  // moved in without its first half: new here
          if (inside_hidden_folder(rel)) return;
          const bool is_dir = is_plain_directory(path);
          emit(FsEventKind::Created, is_dir, path);
          if (is_dir) {
            w.dirs.insert(key);
            if (!last_component_hidden(rel)) learn_tree(w, path, true);
          }
          return;
        }
        has_old = false;
        const std::string old_path = join_path(w.root, narrow(old_rel));
        const std::string old_key = name_key(old_rel);
        const bool is_dir = w.dirs.count(old_key) > 0 || is_plain_directory(path);
        const bool old_hidden = inside_hidden_folder(old_rel);
        const bool new_hidden = inside_hidden_folder(rel);
        if (is_dir) rename_tree(w, old_key, key);
        const bool new_last_hidden = last_component_hidden(rel);
        if (old_hidden && new_hidden) return;
        if (new_hidden) {
          emit(FsEventKind::Deleted, is_dir, old_path);
          return;
        }
        if (old_hidden || (is_dir && last_component_hidden(old_rel) && !new_last_hidden)) {
          // Out of a hidden folder (or a hidden folder made visible): new here.
          if (old_hidden) emit(FsEventKind::Created, is_dir, path);
          else emit(FsEventKind::Moved, is_dir, old_path, path);
          if (is_dir) learn_tree(w, path, true);
          return;
        }
        emit(FsEventKind::Moved, is_dir, old_path, path);
        if (is_dir && !new_last_hidden) learn_tree(w, path, true, &old_path);
        return;
      }
      default:
        return;
    }
  }

  void mark_ready(RootWatch& w) {
    std::lock_guard<std::mutex> lock(mu);
    if (w.ready) return;
    w.ready = true;
    ++ready;
    cv.notify_all();
  }

  void run(RootWatch& w) {
    util::set_current_thread_name("wrenly-fs-notify");
    util::lower_current_thread_priority();  // its first pass lists every folder: the window comes first
    learn_tree(w, w.root, false);
    mark_ready(w);

    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) {
      util::log_runtime("File-system notifier: could not create an event for " + w.root + ": " +
                            error_text(GetLastError()),
                        "error");
      return;
    }
    // DWORD-aligned, as ReadDirectoryChangesW requires.
    std::vector<DWORD> buffer(kBufferBytes / sizeof(DWORD));
    std::wstring old_rel;
    bool has_old = false;
    while (!stopping.load()) {
      ResetEvent(ov.hEvent);
      if (!ReadDirectoryChangesW(w.dir, buffer.data(), kBufferBytes, TRUE, kNotifyFilter, nullptr, &ov, nullptr)) {
        const DWORD err = GetLastError();
        util::log_runtime("File-system notifier stopped watching " + w.root + ": " + error_text(err), "warning");
        emit(FsEventKind::Deleted, true, w.root);
        break;
      }
      HANDLE waits[2] = {stop_event, ov.hEvent};
      const DWORD r = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (r != WAIT_OBJECT_0 + 1) {
        // Stopping (or the wait failed): cancel the read and let it finish before the buffer goes.
        CancelIoEx(w.dir, &ov);
        DWORD ignored = 0;
        GetOverlappedResult(w.dir, &ov, &ignored, TRUE);
        break;
      }
      DWORD bytes = 0;
      if (!GetOverlappedResult(w.dir, &ov, &bytes, FALSE)) {
        const DWORD err = GetLastError();
        if (err == ERROR_OPERATION_ABORTED) break;
        if (err == ERROR_NOTIFY_ENUM_DIR) {
          w.dirs.clear();
          learn_tree(w, w.root, false);
          emit(FsEventKind::Overflow, false, "");
          has_old = false;
          continue;
        }
        // The folder went away (deleted, renamed, share disconnected).
        util::log_runtime("File-system notifier stopped watching " + w.root + ": " + error_text(err), "warning");
        emit(FsEventKind::Deleted, true, w.root);
        break;
      }
      if (bytes == 0) {  // more changes than the buffer held
        w.dirs.clear();
        learn_tree(w, w.root, false);
        emit(FsEventKind::Overflow, false, "");
        has_old = false;
        continue;
      }
      const char* base = reinterpret_cast<const char*>(buffer.data());
      size_t offset = 0;
      while (offset + sizeof(FILE_NOTIFY_INFORMATION) <= bytes) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
        const size_t chars = info->FileNameLength / sizeof(wchar_t);
        if (offset + offsetof(FILE_NOTIFY_INFORMATION, FileName) + info->FileNameLength > bytes) break;
        std::wstring rel(info->FileName, chars);
        handle(w, info->Action, rel, old_rel, has_old);
        if (info->NextEntryOffset == 0) break;
        offset += info->NextEntryOffset;
      }
    }
    CloseHandle(ov.hEvent);
  }
};

class WinNotifier final : public FsNotifier {
 public:
  WinNotifier(FsEventHandler handler, const FsNotifierOptions& options)
      : core_(std::make_shared<Core>(std::move(handler), options)) {}

  ~WinNotifier() override {
    stop();
    if (!join(2.0))
      for (auto& t : threads_)
        if (t.joinable()) t.detach();  // they share the core and end on their own
  }

  bool available() const override { return true; }

  bool watch(const std::string& folder, std::string* error) override {
    if (started_) {
      if (error) *error = "the notifier is already running";
      return false;
    }
    if (core_->options.max_watches > 0 && core_->roots.size() >= core_->options.max_watches) {
      if (error) *error = "watch limit reached";
      return false;
    }
    std::string root = folder;
    while (root.size() > 3 && (root.back() == '\\' || root.back() == '/')) root.pop_back();
    DWORD attrs = GetFileAttributesW(extended_path(root).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      if (error) *error = "not a folder: " + root;
      return false;
    }
    HANDLE h = CreateFileW(extended_path(root).c_str(), FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (error) *error = error_text(GetLastError());
      return false;
    }
    auto w = std::make_unique<RootWatch>();
    w->root = root;
    w->dir = h;
    core_->roots.push_back(std::move(w));
    return true;
  }

  bool start(std::string* error) override {
    if (started_) return true;
    if (!core_->stop_event) {
      if (error) *error = "could not create the stop event";
      return false;
    }
    std::shared_ptr<Core> core = core_;
    for (auto& w : core_->roots) {
      RootWatch* rw = w.get();
      try {
        threads_.emplace_back([core, rw] {
          util::run_guarded("wrenly-fs-notify", [&] { core->run(*rw); });
          core->mark_ready(*rw);
          std::lock_guard<std::mutex> lock(core->mu);
          ++core->done;
          core->cv.notify_all();
        });
      } catch (const std::exception& e) {
        stop();
        join(2.0);
        if (error) *error = e.what();
        return false;
      }
    }
    started_ = true;
    return true;
  }

  void stop() override {
    if (core_->stopping.exchange(true)) return;
    if (core_->stop_event) SetEvent(core_->stop_event);
  }

  bool join(double timeout_seconds) override {
    {
      std::unique_lock<std::mutex> lock(core_->mu);
      const size_t n = threads_.size();
      core_->cv.wait_for(lock, std::chrono::duration<double>(std::max(0.0, timeout_seconds)),
                         [&] { return core_->done >= n; });
      if (core_->done < n) return false;
    }
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    return true;
  }

  bool wait_ready(double timeout_seconds) override {
    if (!started_) return false;
    std::unique_lock<std::mutex> lock(core_->mu);
    const size_t n = threads_.size();
    return core_->cv.wait_for(lock, std::chrono::duration<double>(std::max(0.0, timeout_seconds)),
                              [&] { return core_->ready >= n; });
  }

  size_t watch_count() const override { return core_->roots.size(); }

 private:
  std::shared_ptr<Core> core_;
  std::vector<std::thread> threads_;
  bool started_ = false;
};

}  // namespace

bool fs_notifier_available() { return true; }

std::unique_ptr<FsNotifier> make_fs_notifier(FsEventHandler handler, const FsNotifierOptions& options) {
  return std::make_unique<WinNotifier>(std::move(handler), options);
}

}  // namespace wrenly::platform
