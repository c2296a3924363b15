// What window automation needs from the window system, as one interface: the Win32 implementation
// on Windows, a scripted fake in the tests. Handles are plain integers so the decision logic works
// on values and builds everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wrenly::winauto {

using Hwnd = std::uint64_t;  // 0 is "no window"

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// The virtual desktop: origin (may be negative with a monitor left of or above the main one) and size.
struct VirtualScreen {
  int x = 0, y = 0, width = 0, height = 0;
};

struct WindowOwner {
  std::uint32_t pid = 0;
  std::uint32_t tid = 0;
};

// Messages posted to a window's queue (never sent and waited for).
enum class Message { ButtonClick, Command, KeyDown, KeyUp, Close };

// Control ids of the standard buttons and the virtual keys automation uses.
constexpr int ID_OK = 1;
constexpr int ID_CANCEL = 2;
constexpr int ID_RETRY = 4;
constexpr int ID_IGNORE = 5;
constexpr int ID_YES = 6;
constexpr int ID_NO = 7;
constexpr int VK_ENTER = 0x0D;
constexpr int VK_LETTER_N = 'N';

enum class MouseAction { Move, LeftDown, LeftUp };

// Absolute input coordinates, 0..65535 over the virtual desktop.
struct MouseInput {
  int abs_x = 0, abs_y = 0;
  MouseAction action = MouseAction::Move;
};

struct KeyInput {
  int vk = 0;
  bool up = false;
};

// Every call may throw std::runtime_error when the system refuses it; callers decide what an
// error skips. A window that no longer exists reads as invisible, untitled and disabled.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Enumeration: top-level windows in z-order; all descendants of a window.
  virtual std::vector<Hwnd> top_level_windows() = 0;
  virtual std::vector<Hwnd> child_windows(Hwnd h) = 0;

  virtual WindowOwner owner(Hwnd h) = 0;
  virtual bool is_visible(Hwnd h) = 0;
  virtual bool is_enabled(Hwnd h) = 0;
  virtual bool is_iconic(Hwnd h) = 0;
  // The title, or nothing when its length cannot be read (the window is gone).
  virtual std::optional<std::string> title(Hwnd h) = 0;
  virtual std::string class_name(Hwnd h) = 0;
  // The child control with this id, or 0.
  virtual Hwnd dialog_item(Hwnd h, int control_id) = 0;
  // The top-level window a window belongs to (itself for a top-level window).
  virtual Hwnd root_of(Hwnd h) = 0;
  // The window under a screen point, or 0.
  virtual Hwnd window_from_point(Point p) = 0;

  // Queues a message; false when it could not be posted.
  virtual bool post(Hwnd h, Message m, std::uint32_t wparam = 0) = 0;

  // Placement: minimise without activating; to the bottom of the z-order without moving, sizing,
  // activating or waiting for the window's thread; restore; move (size and z-order kept) and show.
  virtual void minimize_no_activate(Hwnd h) = 0;
  virtual void push_to_bottom(Hwnd h) = 0;
  virtual void restore(Hwnd h) = 0;
  virtual void move_to(Hwnd h, Point top_left) = 0;
  virtual Rect rect(Hwnd h) = 0;
  virtual VirtualScreen virtual_screen() = 0;

  // Focus: the foreground window; top, foreground and keyboard focus for a window; input attachment.
  virtual Hwnd foreground() = 0;
  virtual void bring_to_front(Hwnd h) = 0;
  virtual std::uint32_t current_thread_id() = 0;
  virtual bool attach_input(std::uint32_t from_tid, std::uint32_t to_tid, bool attach) = 0;

  // Synthetic input through the system's input queue.
  virtual void send_keys(const std::vector<KeyInput>& keys) = 0;
  virtual void send_mouse(const MouseInput& input) = 0;
  virtual Point cursor() = 0;
  virtual void set_cursor(Point p) = 0;
  virtual bool left_button_down() = 0;
};

// The machine's window system: the Win32 one on Windows; none elsewhere (automation does nothing).
WindowSystem* system_window_system();

// Time for automation: seconds since the epoch, and waiting. Tests use a virtual clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() = 0;
  virtual void sleep(double seconds) = 0;
};

Clock& system_clock();

}  // namespace wrenly::winauto
