// Keeps the windows of a render's FL Studio process tree out of the producer's way: ordinary
// windows are minimised without activation, every window is pushed to the bottom of the z-order,
// the export dialog is left alone until FL Studio has started writing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "winauto/supervisor_state.h"
#include "winauto/window_system.h"

namespace wrenly::winauto {

using Tick = std::function<void()>;

// One pass over the windows of the tree of root_pid. Does nothing without a window system or for
// pid 0. Errors on one window skip it; an enumeration error ends the pass.
void suppress_windows_once(WindowSystem* ws, std::int64_t root_pid, const SupervisorState& state);

// The suppression tick of one render, on the given window system.
Tick make_suppress_tick(WindowSystem* ws, std::int64_t root_pid, std::shared_ptr<SupervisorState> state);

// The suppression tick on the machine's window system (nothing happens on systems other than Windows).
Tick wr_windows_suppress_pid(std::int64_t root_pid, std::shared_ptr<SupervisorState> state);

}  // namespace wrenly::winauto
