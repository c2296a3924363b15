/*
 * Runs an asynchronous log. log_runtime passes each message to an optional observer and then
 * queues it under the state mutex. One detached writer thread, started by configure_log, swaps out
 * the whole queue, writes each event to the console and the log file, and signals drained for
 * flush_log. The file is reopened when the configured path changes, and rotated into a stamped zip
 * archive once it reaches max_bytes. Before the writer starts, or after a failed file write,
 * messages go straight to the path through fallback_append, which keeps only one ".1" predecessor.
 */
#include "util/log.h"

#include "util/fs.h"
#include "util/text.h"
#include "util/thread.h"
#include "util/time.h"

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace wrenly::util {

namespace {

// When the queue holds this many events, the oldest is dropped and counted.
constexpr size_t kMaxQueued = 100000;

struct Event {
  double when;
  std::string level;
  std::string message;
};

// mu guards the queue, options, flags and dropped count. observer_mu guards only the observer, so
// calling it never holds the queue lock. writing stays true while a batch is written outside the
// lock.
struct LogState {
  std::mutex mu;
  std::condition_variable cv;
  std::condition_variable drained;
  std::deque<Event> queue;
  LogOptions options;
  bool writer_started = false;
  bool writing = false;
  size_t dropped = 0;
  std::function<void(const std::string&, const std::string&)> observer;
  std::mutex observer_mu;
  // Writer-thread only.
  FILE* file = nullptr;
  std::string open_path;
  uint64_t size = 0;
};

LogState& state() {
  static LogState* s = new LogState;  // outlives every thread; never destroyed
  return *s;
}

// Kept on the heap like the state, and held across each rotate-open-write in fallback_append.
std::mutex& fallback_lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// Once the file reaches max_bytes it replaces any existing path.1. Errors are swallowed through
// ec.
void rotate_fallback_if_large(const std::string& path, uint64_t max_bytes) {
  std::error_code ec;
  fs::path p = to_path(path);
  if (!fs::exists(p, ec)) return;
  auto sz = fs::file_size(p, ec);
  if (ec || sz < max_bytes) return;
  fs::path old = to_path(path + ".1");
  fs::remove(old, ec);
  fs::rename(p, old, ec);
}

bool zip_file(const std::string& src, const std::string& archive, const std::string& entry_name) {
  int err = 0;
  // ZIP_TRUNCATE replaces any archive already at this name.
  zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  zip_source_t* s = zip_source_file(z, src.c_str(), 0, -1);
  if (!s) {
    zip_discard(z);
    return false;
  }
  // On failure the source still belongs to the caller and is freed here. On success the archive
  // owns it.
  zip_int64_t idx = zip_file_add(z, entry_name.c_str(), s, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(s);
    zip_discard(z);
    return false;
  }
  zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 6);
  // A failed zip_close leaves the archive handle open, so it is discarded.
  if (zip_close(z) != 0) {
    zip_discard(z);
    return false;
  }
  return true;
}

// Moves the full log aside under a stamped name, zips it and keeps the newest archives.
void rotate_primary(LogState& st) {
  // The handle is closed before the rename. The next ensure_open opens a fresh file at the path.
  if (st.file) {
    std::fclose(st.file);
    st.file = nullptr;
  }
  const std::string& path = st.options.path;
  fs::path p = to_path(path);
  std::string dir = from_path(p.parent_path());
  std::string stemname = from_path(p.stem());
  std::string stamp = local_stamp(now_epoch());
  std::string base = stemname + "-" + stamp;
  std::string rotated = path_join(dir, base + ".log");
  // For example, if app-STAMP.log or its .zip already exists, app-STAMP-1.log is tried, then -2,
  // and so on.
  for (int k = 1; file_exists(rotated) || file_exists(rotated + ".zip"); ++k)
    rotated = path_join(dir, base + "-" + std::to_string(k) + ".log");
  std::error_code ec;
  fs::rename(p, to_path(rotated), ec);
  // If the rename fails, the file stays in place and ensure_open reopens it.
  if (ec) return;
  // If zipping fails, the rotated .log stays unzipped, and it is not counted in the pruning below.
  if (zip_file(rotated, rotated + ".zip", base_name(rotated))) fs::remove(to_path(rotated), ec);
  // Keep the newest archives (names sort by their stamp).
  std::vector<std::pair<fs::file_time_type, fs::path>> archives;
  for (auto& e : fs::directory_iterator(to_path(dir.empty() ? "." : dir), ec)) {
    std::string n = from_path(e.path().filename());
    if (n.rfind(stemname + "-", 0) == 0 && n.size() > 8 && n.substr(n.size() - 8) == ".log.zip")
      archives.emplace_back(e.last_write_time(ec), e.path());
  }
  std::sort(archives.begin(), archives.end(), [](auto& a, auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.filename() > b.second.filename();
  });
  // A negative keep_archives counts as 0, which removes every archive.
  for (size_t i = static_cast<size_t>(std::max(0, st.options.keep_archives)); i < archives.size(); ++i)
    fs::remove(archives[i].second, ec);
}

bool ensure_open(LogState& st) {
  // Reopens when configure_log has changed the path.
  if (st.file && st.open_path == st.options.path) return true;
  if (st.file) std::fclose(st.file);
  st.file = nullptr;
  std::error_code ec;
  fs::create_directories(to_path(st.options.path).parent_path(), ec);
  st.file = open_file(st.options.path, "ab");
  if (!st.file) return false;
  st.open_path = st.options.path;
  std::fseek(st.file, 0, SEEK_END);
  long pos = std::ftell(st.file);
  // If ftell fails and returns -1, the size counts as 0.
  st.size = pos > 0 ? static_cast<uint64_t>(pos) : 0;
  return true;
}

void write_console(const Event& ev) {
  std::string lvl = ev.level;
  const char* colour = lvl == "ERROR" ? "\033[31m" : lvl == "WARNING" ? "\033[33m" : "\033[32m";
  // Pads the level to seven columns, the length of "WARNING", so "INFO" gets three spaces.
  std::string padded = lvl + std::string(lvl.size() < 7 ? 7 - lvl.size() : 0, ' ');
  std::cerr << "[" << local_time_of_day(ev.when) << "] " << colour << padded << "\033[0m | " << ev.message << "\n";
}

void write_event(LogState& st, const Event& ev, const LogOptions& opts) {
  if (opts.console) write_console(ev);
  if (opts.path.empty()) return;
  std::string line = format_log_line(ev.when, ev.level, ev.message);
  line += '\n';
  bool ok = false;
  try {
    if (ensure_open(st)) {
      // Size is checked before writing, so the file can pass max_bytes by one line.
      if (st.size >= opts.max_bytes) {
        rotate_primary(st);
        ensure_open(st);
      }
      if (st.file && std::fwrite(line.data(), 1, line.size(), st.file) == line.size()) {
        st.size += line.size();
        ok = true;
      }
    }
  } catch (...) {
    ok = false;
  }
  // Closing the handle makes the next event try to open it again. The fallback line carries the
  // message without its level.
  if (!ok) {
    if (st.file) {
      std::fclose(st.file);
      st.file = nullptr;
    }
    fallback_append(opts.path, ev.message, opts.max_bytes);
  }
}

void writer_loop() {
  LogState& st = state();
  detail::set_native_thread_name("wrenly-log");
  std::unique_lock<std::mutex> lock(st.mu);
  while (true) {
    st.cv.wait(lock, [&] { return !st.queue.empty(); });
    std::deque<Event> batch;
    batch.swap(st.queue);
    size_t dropped = st.dropped;
    st.dropped = 0;
    // The options are copied so that configure_log can replace them while the batch is written
    // unlocked.
    LogOptions opts = st.options;
    st.writing = true;
    lock.unlock();
    try {
      // Events dropped since the last batch are reported first, as one warning.
      if (dropped)
        write_event(st, Event{now_epoch(), "WARNING", std::to_string(dropped) + " log events dropped (queue full)"},
                    opts);
      for (const Event& ev : batch) write_event(st, ev, opts);
      if (st.file) std::fflush(st.file);
    } catch (...) {
    }
    lock.lock();
    st.writing = false;
    // flush_log is woken only when nothing new has arrived. Otherwise the loop takes the next
    // batch.
    if (st.queue.empty()) st.drained.notify_all();
  }
}

}  // namespace

std::string normalise_log_level(std::string_view level) {
  std::string l = to_lower_ascii(level);
  // Case does not matter, and any other value, empty included, gives INFO.
  if (l == "warning") return "WARNING";
  if (l == "error") return "ERROR";
  return "INFO";
}

std::string format_log_line(double epoch, std::string_view level, std::string_view message) {
  std::string lvl = normalise_log_level(level);
  std::string out = "[" + local_datetime(epoch) + "] " + lvl;
  if (lvl.size() < 7) out.append(7 - lvl.size(), ' ');
  out += " | ";
  out += message;
  return out;
}

void fallback_append(const std::string& path, std::string_view message, uint64_t max_bytes) {
  try {
    std::lock_guard<std::mutex> g(fallback_lock());
    rotate_fallback_if_large(path, max_bytes);
    FILE* f = open_file(path, "ab");
    if (!f) return;
    std::string line = "[" + local_now_datetime() + "] " + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  } catch (...) {
  }
}

void configure_log(const LogOptions& options) {
  try {
    LogState& st = state();
    std::lock_guard<std::mutex> l(st.mu);
    st.options = options;
    if (!st.writer_started) {
      // The writer is started only once. Later calls only replace the options.
      std::thread(writer_loop).detach();
      st.writer_started = true;
    }
  } catch (...) {
  }
}

void log_runtime(std::string_view message, std::string_view level) {
  try {
    LogState& st = state();
    std::string lvl = normalise_log_level(level);
    std::string msg(message);
    {
      std::lock_guard<std::mutex> g(st.observer_mu);
      // The observer runs on the caller's thread while observer_mu is held, before the event is
      // queued. It must therefore not log or set the observer itself.
      if (st.observer) st.observer(lvl, msg);
    }
    std::unique_lock<std::mutex> l(st.mu);
    if (!st.writer_started) {
      // Before configure_log has run, messages are written directly to the configured path, or
      // nowhere when it is empty.
      std::string path = st.options.path;
      l.unlock();
      if (!path.empty()) fallback_append(path, msg, st.options.max_bytes);
      return;
    }
    if (st.queue.size() >= kMaxQueued) {
      st.queue.pop_front();
      ++st.dropped;
    }
    st.queue.push_back(Event{now_epoch(), std::move(lvl), std::move(msg)});
    st.cv.notify_one();
  } catch (...) {
  }
}

void flush_log(double timeout_seconds) {
  try {
    LogState& st = state();
    std::unique_lock<std::mutex> l(st.mu);
    if (!st.writer_started) return;
    // Waits at most the timeout until the queue is empty and the writer is idle, then returns
    // without reporting whether that happened.
    st.drained.wait_for(l, std::chrono::duration<double>(timeout_seconds),
                        [&] { return st.queue.empty() && !st.writing; });
  } catch (...) {
  }
}

void set_log_observer(std::function<void(const std::string&, const std::string&)> observer) {
  LogState& st = state();
  std::lock_guard<std::mutex> g(st.observer_mu);
  // An empty function removes the observer.
  st.observer = std::move(observer);
}

}  // namespace wrenly::util
