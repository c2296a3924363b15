// An in-process window system for the automation tests: windows are records, input and posted
// messages are recorded as events, and each top-level window says by a script which events close
// it. Time is a virtual clock that only moves when a test or a sleep moves it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "winauto/window_system.h"

namespace wrenly::winauto::test {

class VirtualClock : public Clock {
 public:
  double now() override { return t; }
  void sleep(double seconds) override { t += seconds; }
  double t = 1.7e9;
};

// Something that happened to a window: a posted message, real keys or a click, the key sender.
struct FakeEvent {
  enum class Kind { Posted, RealKey, RealClick, KeySender };
  Kind kind = Kind::Posted;
  Hwnd target = 0;  // the window posted to, or the window the input landed on
  Message message = Message::Close;
  std::uint32_t wparam = 0;
  Point at;  // screen point of a click
};

struct FakeWindow {
  Hwnd parent = 0;
  std::uint32_t pid = 0, tid = 0;
  std::string title, cls;
  int control_id = 0;
  bool visible = true, enabled = true, iconic = false;
  bool topmost = false;  // stays in front of windows brought to the top
  Rect rect{0, 0, 400, 300};
  // Whether an event on the window or one of its descendants closes it.
  std::function<bool(const FakeEvent&)> closes_on;
};

class FakeWindowSystem : public WindowSystem {
 public:
  explicit FakeWindowSystem(VirtualClock& clock) : clock_(clock) {}

  // Scripting.
  Hwnd add(FakeWindow w);                // a top-level window, in front of the others
  Hwnd add_child(Hwnd parent, std::string cls, std::string title, int control_id = 0);
  FakeWindow& window(Hwnd h) { return windows_.at(h); }
  void close(Hwnd h);                    // hides it and its children, as a closed window reads
  std::vector<Hwnd> z_order() const { return z_; }
  std::vector<FakeEvent> events;         // everything that happened, in order
  std::vector<Hwnd> minimised, pushed_down;
  VirtualScreen screen{0, 0, 1920, 1080};
  bool user_holds_left_button = false;
  bool foreground_refused = false;       // SetForegroundWindow does not take (another program in front)
  bool fail_enumeration = false;
  std::uint32_t own_tid = 1;
  Hwnd foreground_window = 0;
  // Counts events of one kind aimed at a window or its children.
  int count(Hwnd top, FakeEvent::Kind kind, std::optional<Message> m = std::nullopt) const;

  // WindowSystem.
  std::vector<Hwnd> top_level_windows() override;
  std::vector<Hwnd> child_windows(Hwnd h) override;
  WindowOwner owner(Hwnd h) override;
  bool is_visible(Hwnd h) override;
  bool is_enabled(Hwnd h) override;
  bool is_iconic(Hwnd h) override;
  std::optional<std::string> title(Hwnd h) override;
  std::string class_name(Hwnd h) override;
  Hwnd dialog_item(Hwnd h, int control_id) override;
  Hwnd root_of(Hwnd h) override;
  Hwnd window_from_point(Point p) override;
  bool post(Hwnd h, Message m, std::uint32_t wparam) override;
  void minimize_no_activate(Hwnd h) override;
  void push_to_bottom(Hwnd h) override;
  void restore(Hwnd h) override;
  void move_to(Hwnd h, Point top_left) override;
  Rect rect(Hwnd h) override;
  VirtualScreen virtual_screen() override { return screen; }
  Hwnd foreground() override { return foreground_window; }
  void bring_to_front(Hwnd h) override;
  std::uint32_t current_thread_id() override { return own_tid; }
  bool attach_input(std::uint32_t from_tid, std::uint32_t to_tid, bool attach) override;
  void send_keys(const std::vector<KeyInput>& keys) override;
  void send_mouse(const MouseInput& input) override;
  Point cursor() override { return cursor_; }
  void set_cursor(Point p) override { cursor_ = p; }
  bool left_button_down() override { return user_holds_left_button; }

  std::vector<std::pair<std::uint32_t, bool>> attachments;  // (tid, attach) calls
  std::vector<MouseInput> mouse_inputs;
  // Records an event and closes the nearest window (the target or an ancestor) whose script says so.
  void deliver(const FakeEvent& e);

 private:
  void raise(Hwnd root);
  const FakeWindow* find(Hwnd h) const;

  VirtualClock& clock_;
  std::map<Hwnd, FakeWindow> windows_;
  std::vector<Hwnd> z_;  // top-level windows, front first
  Hwnd next_ = 0x1000;
  Point cursor_{5, 5};
};

}  // namespace wrenly::winauto::test
