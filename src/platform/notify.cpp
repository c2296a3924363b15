/*
 * Delivers a notification through the platform notifier first. When that notifier is unavailable
 * or fails, it runs the desktop's command-line tool instead, and logs one warning with every
 * reason if neither gets through. Whether the notifier loaded is decided once and cached in a
 * mutex-guarded NotifierState. A backend installed with set_notify_backend_for_tests replaces
 * init, show and the command runner independently, and also resets that cache.
 */
#include "platform/notify.h"

#include "platform/notifier.h"
#include "platform/process.h"
#include "util/log.h"
#include "util/text.h"

#include <atomic>
#include <mutex>

namespace wrenly::platform {

namespace {

const NotifyBackend*& test_backend() {
  static const NotifyBackend* b = nullptr;
  return b;
}

struct NotifierState {
  std::mutex mu;
  bool tried = false;
  bool available = false;
  std::string reason;
};

NotifierState& notifier_state() {
  // Heap-allocated and never freed, so the state is never destroyed during program exit.
  static NotifierState* s = new NotifierState;
  return *s;
}

// Answers an empty string on success, otherwise a one-line reason naming argv[0], such as
// "notify-send exited 1: " followed by trimmed stderr; argv must not be empty.
std::string run_command(const std::vector<std::string>& argv, double timeout) {
  if (test_backend() && test_backend()->run) return test_backend()->run(argv, timeout);
  RunResult r = run_process(argv, timeout);
  if (!r.started) return r.error.empty() ? "could not start " + argv[0] : r.error;
  if (r.timed_out) return argv[0] + " timed out";
  if (r.exit_code != 0) return argv[0] + " exited " + std::to_string(r.exit_code) + ": " + util::trim(r.err);
  return {};
}

#if defined(__APPLE__)
std::string applescript_quote(const std::string& s) {
  return "\"" + util::replace_all(util::replace_all(s, "\\", "\\\\"), "\"", "\\\"") + "\"";
}
#endif

}  // namespace

void set_notify_backend_for_tests(const NotifyBackend* backend) {
  test_backend() = backend;
  std::lock_guard<std::mutex> l(notifier_state().mu);
  // Clearing tried makes the next ensure_notifier run init again, against the new backend.
  notifier_state().tried = false;
}

bool ensure_notifier() {
  auto& st = notifier_state();
  std::lock_guard<std::mutex> l(st.mu);
  // Once tried, the first outcome is kept for good, even a failure; later calls never retry.
  if (st.tried) return st.available;
  std::string reason;
  // Only a backend with init set replaces notifier_init; one that sets just show or run still
  // loads the real service here.
  st.available = (test_backend() && test_backend()->init) ? test_backend()->init(&reason) : notifier_init(&reason);
  st.reason = reason;
  st.tried = true;
  return st.available;
}

std::vector<std::string> notify_fallback_command(const std::string& title, const std::string& message, int timeout_sec) {
#if defined(__APPLE__)
  (void)timeout_sec;
  return {"osascript", "-e",
          "display notification " + applescript_quote(message) + " with title " + applescript_quote(title)};
#elif defined(_WIN32)
  (void)title;
  (void)message;
  (void)timeout_sec;
  return {};
#else
  // "--" ends the options: a title beginning with "-" is never read as one.
  return {"notify-send", "-a", "Wrenly", "-t", std::to_string(timeout_sec * 1000), "--", title, message};
#endif
}

void wrenly_notify(const std::string& title_in, const std::string& message_in, bool, int timeout_sec) {
  try {
    std::string title = util::utf8_truncate(title_in, 64);
    std::string message = util::utf8_truncate(message_in, 240);
    // When both texts are empty after cutting there is nothing to show, and nothing is logged.
    if (title.empty() && message.empty()) return;
    std::vector<std::string> reasons;
    // A failed show is not cached: the next notification tries the service again.
    if (ensure_notifier()) {
      std::string error;
      bool shown = (test_backend() && test_backend()->show)
                       ? test_backend()->show(title, message, timeout_sec, &error)
                       : notifier_show("Wrenly", title, message, timeout_sec, &error);
      if (shown) return;
      reasons.push_back("notification service failed: " + error);
    } else {
      // The reason is read under the lock because ensure_notifier writes it under the same lock.
      std::lock_guard<std::mutex> l(notifier_state().mu);
      reasons.push_back("notification service unavailable: " + notifier_state().reason);
    }
    // On Windows the fallback command is empty, so a failed balloon goes straight to the log.
    std::vector<std::string> cmd = notify_fallback_command(title, message, timeout_sec);
    if (!cmd.empty()) {
      // The three-second limit keeps a hung tool from holding up the caller for long.
      std::string err = run_command(cmd, 3.0);
      if (err.empty()) return;
      reasons.push_back(err);
    }
    // The reasons are joined with "; ", for example "notification service unavailable: ...;
    // notify-send timed out".
    util::log_runtime("Wrenly notification not delivered (title='" + title + "'): " + util::join(reasons, "; "),
                      "warning");
  } catch (...) {
  }
}

}  // namespace wrenly::platform
