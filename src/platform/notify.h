// Best-effort desktop notifications under the application's name.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace wrenly::platform {

// Shows title and message (cut to 64 and 240 characters) for timeout_sec seconds. Never fails and never
// blocks for more than a few seconds; an undelivered notification is logged once.
void wrenly_notify(const std::string& title, const std::string& message, bool quiet = false, int timeout_sec = 5);

// Loads the notification service once and remembers the outcome.
bool ensure_notifier();

// The command-line fallback of this desktop ("notify-send" on Linux, osascript on macOS); empty when none.
std::vector<std::string> notify_fallback_command(const std::string& title, const std::string& message, int timeout_sec);

// Tests: replace the service and the command runner.
struct NotifyBackend {
  std::function<bool(std::string* reason)> init;
  std::function<bool(const std::string& title, const std::string& message, int timeout, std::string* error)> show;
  // Runs a command with a timeout; answers an error text, empty on success.
  std::function<std::string(const std::vector<std::string>& argv, double timeout)> run;
};
void set_notify_backend_for_tests(const NotifyBackend* backend);

}  // namespace wrenly::platform
