// What one render shares with the window automation that watches FL Studio's windows: the
// supervisor state (each read or write atomic under the record's own small mutex, never held
// across a system call or a sleep) and the two ticks the automation hands the driver for a render.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace wrenly::rendrel {

// A dialog automation stopped trying to dismiss.
struct BlockedDialog {
  int64_t hwnd = 0;
  std::string title;
  std::string class_name;
  std::string text;  // at most 500 characters
  double since = 0;  // first seen, seconds since the epoch
};

struct SupervisorFields {
  std::optional<BlockedDialog> blocked_dialog;  // the oldest one; written by the dialog dismissal
  int64_t last_output_size = 0;                 // the driver: size of the render file when last seen
  double last_output_seen_at = 0;               // the driver: 0 until FL Studio starts writing
  std::string render_mode = "auto";             // "auto" or "manual", the setting at launch
  std::optional<bool> awaiting_start;           // the dismissal: the export dialog waits for the user
  struct Click {
    int n = 0;
    double at = 0;
  } render_click;                               // the dismissal: Start clicks so far
  std::map<int64_t, BlockedDialog> blocked_by_hwnd;  // the dismissal: every dialog it gave up on
};

class SupervisorState {
 public:
  // Runs f on the fields under the record's mutex and answers what f answers.
  template <class F>
  auto with(F&& f) {
    std::lock_guard<std::mutex> l(mu_);
    return f(fields_);
  }

 private:
  std::mutex mu_;
  SupervisorFields fields_;
};

// One pass over FL Studio's windows, returning within a fraction of a second.
using AutomationTick = std::function<void()>;
// Makes the tick for one render from the FL Studio root pid and the render's state.
using AutomationTickFactory = std::function<AutomationTick(int64_t pid, std::shared_ptr<SupervisorState> state)>;

// The window automation the driver runs beside FL Studio. Unset members do nothing.
struct WindowAutomation {
  AutomationTickFactory suppress;  // keeps the windows out of the way
  AutomationTickFactory dismiss;   // answers dialogs; the only writer of the dismissal's fields
};

}  // namespace wrenly::rendrel
