/*
 * Runs one suppression pass over a render's process tree. The tree falls back to the root pid
 * alone when the lookup throws. Visible top-level windows owned by the tree are kept, and each one
 * is handled on its own. Ordinary windows are minimised without activation, then every kept window
 * is sent to the bottom of the z-order.
 */
#include "winauto/suppress.h"

#include <utility>

#include "winauto/classify.h"
#include "winauto/configure.h"

namespace wrenly::winauto {
namespace {

// The visible top-level windows of the tree, in enumeration order.
std::vector<Hwnd> tree_windows(WindowSystem& ws, const std::set<std::int64_t>& tree) {
  std::vector<Hwnd> kept;
  for (Hwnd h : ws.top_level_windows()) {
    try {
      // A window whose visibility or owner lookup throws is left out, instead of ending the
      // enumeration.
      if (ws.is_visible(h) && tree.contains(ws.owner(h).pid)) kept.push_back(h);
    } catch (...) {
    }
  }
  return kept;
}

void suppress_window(WindowSystem& ws, Hwnd h, const SupervisorState& state) {
  const std::string title = ws.title(h).value_or("");
  const std::string cls = ws.class_name(h);
  // The export dialog waits for its Start button until FL Studio writes: the dialog supervisor needs it.
  if (cls == RENDER_FORM_CLASS && state.last_output_seen_at() == 0) return;
  // Render and dialog windows, and windows already minimised, are not minimised, but they still go
  // to the bottom below.
  if (!is_render_or_dialog_window(title, cls) && !ws.is_iconic(h)) ws.minimize_no_activate(h);
  ws.push_to_bottom(h);
}

}  // namespace

void suppress_windows_once(WindowSystem* ws, std::int64_t root_pid, const SupervisorState& state) {
  if (!ws || root_pid == 0) return;
  std::set<std::int64_t> tree;
  try {
    tree = dependencies().pid_tree(root_pid);
  } catch (...) {
    tree = {root_pid};
  }
  std::vector<Hwnd> windows;
  try {
    windows = tree_windows(*ws, tree);
  } catch (...) {
    return;
  }
  for (Hwnd h : windows) {
    try {
      suppress_window(*ws, h, state);
    } catch (...) {
    }
  }
}

Tick make_suppress_tick(WindowSystem* ws, std::int64_t root_pid, std::shared_ptr<SupervisorState> state) {
  // A null record is replaced by a private fresh one, whose last_output_seen_at stays 0, so the
  // export dialog class is spared on every pass.
  if (!state) state = std::make_shared<SupervisorState>();
  return [ws, root_pid, state = std::move(state)] { suppress_windows_once(ws, root_pid, *state); };
}

Tick wr_windows_suppress_pid(std::int64_t root_pid, std::shared_ptr<SupervisorState> state) {
  return make_suppress_tick(system_window_system(), root_pid, std::move(state));
}

}  // namespace wrenly::winauto
