// What one render shares with the window automation that watches FL Studio's windows: the
// supervisor state and the two ticks the automation hands the driver for a render.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "winauto/supervisor_state.h"

namespace wrenly::rendrel {

// The record one render shares with the window automation (see winauto/supervisor_state.h).
using winauto::BlockedDialog;
using winauto::SupervisorState;

// One pass over FL Studio's windows, returning within a fraction of a second.
using AutomationTick = std::function<void()>;
// Makes the tick for one render from the FL Studio root pid and the render's state.
using AutomationTickFactory = std::function<AutomationTick(int64_t pid, std::shared_ptr<SupervisorState> state)>;

// The window automation the driver runs beside FL Studio. Unset members do nothing.
struct WindowAutomation {
  AutomationTickFactory suppress;  // keeps the windows out of the way
  AutomationTickFactory dismiss;   // answers dialogs; the only writer of the dismissal's fields
};

// The machine's window automation: winauto's two ticks where there is a window system (Windows),
// none elsewhere.
WindowAutomation system_window_automation();

}  // namespace wrenly::rendrel
