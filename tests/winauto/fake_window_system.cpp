/*
 * Windows live in a map keyed by handle, and the top-level handles keep a front-first z-order
 * vector. Every posted message, synthetic key or click is appended to events through deliver.
 * deliver walks from the target up the parent chain and hides the first visible window whose
 * closes_on script accepts the event, together with its descendants. Handles are handed out in
 * steps of 0x10 from a counter, so every window added gets a new handle.
 */
#include "winauto/fake_window_system.h"

#include <algorithm>

namespace wrenly::winauto::test {

Hwnd FakeWindowSystem::add(FakeWindow w) {
  // Pre-increment, so the first window added gets next_ plus 0x10.
  const Hwnd h = next_ += 0x10;
  windows_[h] = std::move(w);
  raise(h);
  return h;
}

Hwnd FakeWindowSystem::add_child(Hwnd parent, std::string cls, std::string title, int control_id) {
  const FakeWindow& p = windows_.at(parent);
  // Children take the parent's owner and rectangle. They are never put in z_, so window_from_point
  // names only top-level windows.
  FakeWindow c{.parent = parent, .pid = p.pid, .tid = p.tid, .title = std::move(title), .cls = std::move(cls),
               .control_id = control_id, .rect = p.rect};
  const Hwnd h = next_ += 0x10;
  windows_[h] = std::move(c);
  return h;
}

const FakeWindow* FakeWindowSystem::find(Hwnd h) const {
  auto it = windows_.find(h);
  return it == windows_.end() ? nullptr : &it->second;
}

// Front of the z-order, behind the topmost windows.
void FakeWindowSystem::raise(Hwnd root) {
  // Erasing first makes raising a window already listed move it rather than duplicate it.
  std::erase(z_, root);
  auto pos = z_.begin();
  // A window that is not topmost is inserted after the leading run of topmost ones.
  if (!windows_.at(root).topmost)
    while (pos != z_.end() && windows_.at(*pos).topmost) ++pos;
  z_.insert(pos, root);
}

void FakeWindowSystem::close(Hwnd h) {
  for (auto& [id, w] : windows_) {
    // Hides every window whose parent chain reaches h, including h itself.
    for (Hwnd up = id; up; up = windows_.at(up).parent)
      if (up == h) w.visible = false;
  }
  if (foreground_window == h) foreground_window = 0;
}

int FakeWindowSystem::count(Hwnd top, FakeEvent::Kind kind, std::optional<Message> m) const {
  return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const FakeEvent& e) {
    Hwnd up = e.target;
    while (up && up != top) up = find(up) ? find(up)->parent : 0;
    return up == top && e.kind == kind && (!m || e.message == *m);
  }));
}

std::vector<Hwnd> FakeWindowSystem::top_level_windows() {
  // Lets a test make enumeration throw.
  if (fail_enumeration) throw std::runtime_error("EnumWindows failed");
  return z_;
}

std::vector<Hwnd> FakeWindowSystem::child_windows(Hwnd h) {
  // All descendants, as EnumChildWindows lists them.
  std::vector<Hwnd> out;
  for (const auto& [id, w] : windows_)
    if (w.parent == h) {
      out.push_back(id);
      // Depth-first: each child is followed at once by its own descendants.
      for (Hwnd d : child_windows(id)) out.push_back(d);
    }
  return out;
}

WindowOwner FakeWindowSystem::owner(Hwnd h) {
  const FakeWindow* w = find(h);
  return w ? WindowOwner{w->pid, w->tid} : WindowOwner{};
}

bool FakeWindowSystem::is_visible(Hwnd h) {
  const FakeWindow* w = find(h);
  return w && w->visible;
}

bool FakeWindowSystem::is_enabled(Hwnd h) {
  const FakeWindow* w = find(h);
  // A hidden window reads as disabled.
  return w && w->visible && w->enabled;
}

bool FakeWindowSystem::is_iconic(Hwnd h) {
  const FakeWindow* w = find(h);
  return w && w->iconic;
}

std::optional<std::string> FakeWindowSystem::title(Hwnd h) {
  const FakeWindow* w = find(h);
  // A hidden window has no title, as a closed one would not.
  if (!w || !w->visible) return std::nullopt;
  return w->title;
}

std::string FakeWindowSystem::class_name(Hwnd h) {
  const FakeWindow* w = find(h);
  return w ? w->cls : "";
}

Hwnd FakeWindowSystem::dialog_item(Hwnd h, int control_id) {
  for (const auto& [id, w] : windows_)
    if (w.parent == h && w.control_id == control_id && control_id != 0) return id;
  return 0;
}

Hwnd FakeWindowSystem::root_of(Hwnd h) {
  while (const FakeWindow* w = find(h)) {
    if (!w->parent) break;
    h = w->parent;
  }
  return h;
}

Hwnd FakeWindowSystem::window_from_point(Point p) {
  for (Hwnd h : z_) {
    const FakeWindow& w = windows_.at(h);
    // Hidden and minimised windows are skipped. The right and bottom edges are exclusive.
    if (w.visible && !w.iconic && p.x >= w.rect.left && p.x < w.rect.right && p.y >= w.rect.top &&
        p.y < w.rect.bottom)
      return h;
  }
  return 0;
}

void FakeWindowSystem::deliver(const FakeEvent& e) {
  events.push_back(e);
  for (Hwnd up = e.target; up; up = find(up) ? find(up)->parent : 0) {
    const FakeWindow* w = find(up);
    // The nearest window that accepts the event wins; returning the void close() ends the walk
    // there.
    if (w && w->visible && w->closes_on && w->closes_on(e)) return close(up);
  }
}

bool FakeWindowSystem::post(Hwnd h, Message m, std::uint32_t wparam) {
  const FakeWindow* w = find(h);
  // Posting to a missing or hidden window fails and records no event.
  if (!w || !w->visible) return false;
  deliver({.kind = FakeEvent::Kind::Posted, .target = h, .message = m, .wparam = wparam});
  return true;
}

void FakeWindowSystem::minimize_no_activate(Hwnd h) {
  windows_.at(h).iconic = true;
  minimised.push_back(h);
}

void FakeWindowSystem::push_to_bottom(Hwnd h) {
  std::erase(z_, h);
  z_.push_back(h);
  pushed_down.push_back(h);
}

void FakeWindowSystem::restore(Hwnd h) { windows_.at(h).iconic = false; }

void FakeWindowSystem::move_to(Hwnd h, Point p) {
  Rect& r = windows_.at(h).rect;
  // Keeps the window's width and height.
  r = {p.x, p.y, p.x + r.width(), p.y + r.height()};
}

Rect FakeWindowSystem::rect(Hwnd h) { return windows_.at(h).rect; }

void FakeWindowSystem::bring_to_front(Hwnd h) {
  const Hwnd root = root_of(h);
  raise(root);
  // The window is raised even when the foreground is refused; only the foreground handle stays
  // unchanged.
  if (!foreground_refused) foreground_window = root;
}

bool FakeWindowSystem::attach_input(std::uint32_t, std::uint32_t to_tid, bool attach) {
  attachments.emplace_back(to_tid, attach);
  return true;
}

void FakeWindowSystem::send_keys(const std::vector<KeyInput>& keys) {
  for (const KeyInput& k : keys)
    deliver({.kind = FakeEvent::Kind::RealKey, .target = foreground_window,
             .message = k.up ? Message::KeyUp : Message::KeyDown, .wparam = static_cast<std::uint32_t>(k.vk)});
}

void FakeWindowSystem::send_mouse(const MouseInput& in) {
  mouse_inputs.push_back(in);
  // Back from absolute input coordinates to the pixel they name.
  cursor_ = {screen.x + static_cast<int>((static_cast<long long>(in.abs_x) * (screen.width - 1) + 32767) / 65535),
             screen.y + static_cast<int>((static_cast<long long>(in.abs_y) * (screen.height - 1) + 32767) / 65535)};
  // Only the release delivers a click, at the point where the preceding inputs left the cursor.
  if (in.action != MouseAction::LeftUp) return;
  deliver({.kind = FakeEvent::Kind::RealClick, .target = window_from_point(cursor_), .at = cursor_});
}

}  // namespace wrenly::winauto::test
