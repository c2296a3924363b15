/*
 * Implements the shared render record's accessors: each getter locks the one mutex and returns a
 * copy of its field, and each setter locks it and moves the new value in, so a lock lasts for one
 * copy only.
 */
#include "winauto/supervisor_state.h"

#include <utility>

namespace wrenly::winauto {

SupervisorState::SupervisorState(std::string render_mode) : render_mode_(std::move(render_mode)) {}

// Expands to a getter and setter pair for one field; returning by value means no caller keeps a
// reference into the record after the lock is released.
#define WRENLY_FIELD(type, getter, setter, member)          \
  type SupervisorState::getter() const {                   \
    std::lock_guard lock(mu_);                             \
    return member;                                         \
  }                                                        \
  void SupervisorState::setter(type v) {                   \
    std::lock_guard lock(mu_);                             \
    member = std::move(v);                                 \
  }

WRENLY_FIELD(std::int64_t, last_output_size, set_last_output_size, last_output_size_)
WRENLY_FIELD(double, last_output_seen_at, set_last_output_seen_at, last_output_seen_at_)
WRENLY_FIELD(std::string, render_mode, set_render_mode, render_mode_)
WRENLY_FIELD(std::optional<BlockedDialog>, blocked_dialog, set_blocked_dialog, blocked_dialog_)
WRENLY_FIELD(std::optional<bool>, awaiting_start, set_awaiting_start, awaiting_start_)
WRENLY_FIELD(BlockedByHwnd, blocked_by_hwnd, set_blocked_by_hwnd, blocked_by_hwnd_)

#undef WRENLY_FIELD

std::optional<RenderClick> SupervisorState::render_click() const {
  std::lock_guard lock(mu_);
  return render_click_;
}

// Written out by hand because the setter takes a plain RenderClick while the field is optional:
// after the first call the getter never returns empty again.
void SupervisorState::set_render_click(RenderClick c) {
  std::lock_guard lock(mu_);
  render_click_ = c;
}

}  // namespace wrenly::winauto
