// The runtime log: one line per event, written by a background thread, rotated into zip archives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace wrenly::util {

struct LogOptions {
  std::string path;                      // the log file; empty disables the file sink
  bool console = false;                  // development run: also write to the console
  uint64_t max_bytes = 5242880;          // rotate when the file has reached this size
  int keep_archives = 3;                 // rotated zip archives kept
};

// Sets up (or re-targets) the writer. Safe to call more than once.
void configure_log(const LogOptions& options);

// Appends one event. level is "info", "warning" or "error" (any case; anything else is info).
// Never throws and never waits for the disk.
void log_runtime(std::string_view message, std::string_view level = "info");

// Waits (at most timeout seconds) until every queued event is on disk.
void flush_log(double timeout_seconds = 2.0);

// "[2026-09-03 12:34:56] WARNING | message"
std::string format_log_line(double epoch_seconds, std::string_view level, std::string_view message);
// "INFO", "WARNING" or "ERROR".
std::string normalise_log_level(std::string_view level);

// The fallback appender: rotates to "<log>.1" when large, then appends "[date time] message".
void fallback_append(const std::string& path, std::string_view message, uint64_t max_bytes = 5242880);

// Tests: every event is also handed to this observer (on the caller's thread). Empty clears it.
void set_log_observer(std::function<void(const std::string& level, const std::string& message)> observer);

}  // namespace wrenly::util
