// The window system of Windows: user32 calls behind the WindowSystem interface.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "winauto/window_system.h"

namespace wrenly::winauto {
namespace {

// Handles travel as integers through uintptr_t and back, so a null HWND becomes the 0 that the
// interface reads as no window.
HWND to_hwnd(Hwnd h) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h)); }
Hwnd from_hwnd(HWND h) { return static_cast<Hwnd>(reinterpret_cast<std::uintptr_t>(h)); }

// Converts exactly len UTF-16 units. The first call sizes the output and the second fills it. A
// length of 0 or less, or a failed sizing call, gives an empty string.
std::string utf8(const wchar_t* w, int len) {
  if (len <= 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  return out;
}

// Builds the std::runtime_error that the interface promises, naming the call and the thread's last
// error code.
[[noreturn]] void fail(const char* call) {
  throw std::runtime_error(std::string(call) + " failed (error " + std::to_string(GetLastError()) + ")");
}

// EnumWindows callback: the LPARAM carries the output vector, and returning TRUE keeps the
// enumeration going to the last window.
BOOL CALLBACK collect(HWND h, LPARAM out) {
  reinterpret_cast<std::vector<Hwnd>*>(out)->push_back(from_hwnd(h));
  return TRUE;
}

UINT message_id(Message m) {
  switch (m) {
    case Message::ButtonClick: return BM_CLICK;
    case Message::Command: return WM_COMMAND;
    case Message::KeyDown: return WM_KEYDOWN;
    case Message::KeyUp: return WM_KEYUP;
    case Message::Close: return WM_CLOSE;
  }
  return WM_NULL;
}

class Win32WindowSystem : public WindowSystem {
 public:
  std::vector<Hwnd> top_level_windows() override {
    std::vector<Hwnd> out;
    if (!EnumWindows(collect, reinterpret_cast<LPARAM>(&out))) fail("EnumWindows");
    return out;
  }

  std::vector<Hwnd> child_windows(Hwnd h) override {
    std::vector<Hwnd> out;
    // The result is not checked, so a gone or childless window yields an empty list.
    EnumChildWindows(to_hwnd(h), collect, reinterpret_cast<LPARAM>(&out));
    return out;
  }

  WindowOwner owner(Hwnd h) override {
    DWORD pid = 0;
    const DWORD tid = GetWindowThreadProcessId(to_hwnd(h), &pid);
    return {pid, tid};
  }

  bool is_visible(Hwnd h) override { return IsWindowVisible(to_hwnd(h)) != FALSE; }
  bool is_enabled(Hwnd h) override { return IsWindowEnabled(to_hwnd(h)) != FALSE; }
  bool is_iconic(Hwnd h) override { return IsIconic(to_hwnd(h)) != FALSE; }

  std::optional<std::string> title(Hwnd h) override {
    HWND w = to_hwnd(h);
    // A gone window gives nothing. Because the last error is cleared first, a length of 0 with no
    // error is read as an empty title, not as a failure.
    if (!IsWindow(w)) return std::nullopt;
    SetLastError(0);
    const int len = GetWindowTextLengthW(w);
    if (len == 0 && GetLastError() != 0) return std::nullopt;
    // One extra unit leaves room for the terminator, and only the n units reported are converted.
    std::wstring buf(static_cast<std::size_t>(len) + 1, L'\0');
    const int n = GetWindowTextW(w, buf.data(), len + 1);
    return utf8(buf.data(), n);
  }

  std::string class_name(Hwnd h) override {
    wchar_t buf[256];
    // The fixed buffer cuts class names at 255 units; a failed call returns 0 and so an empty
    // string.
    const int n = GetClassNameW(to_hwnd(h), buf, 256);
    return utf8(buf, n);
  }

  Hwnd dialog_item(Hwnd h, int control_id) override { return from_hwnd(GetDlgItem(to_hwnd(h), control_id)); }
  Hwnd root_of(Hwnd h) override { return from_hwnd(GetAncestor(to_hwnd(h), GA_ROOT)); }
  Hwnd window_from_point(Point p) override { return from_hwnd(WindowFromPoint(POINT{p.x, p.y})); }

  bool post(Hwnd h, Message m, std::uint32_t wparam) override {
    LPARAM lparam = 0;
    // An lParam of 1 gives a key-down a repeat count of one; the key-up value also sets the
    // previous-state and transition bits that mark a release.
    if (m == Message::KeyDown) lparam = 1;
    if (m == Message::KeyUp) lparam = static_cast<LPARAM>(0xC0000001u);
    return PostMessageW(to_hwnd(h), message_id(m), wparam, lparam) != FALSE;
  }

  // ShowWindow reports earlier visibility rather than success, so this call and restore are never
  // treated as failed.
  void minimize_no_activate(Hwnd h) override { ShowWindow(to_hwnd(h), SW_SHOWMINNOACTIVE); }

  void push_to_bottom(Hwnd h) override {
    // SWP_ASYNCWINDOWPOS hands the request to the window's own thread, so a hung render process
    // cannot stall the calling tick.
    if (!SetWindowPos(to_hwnd(h), HWND_BOTTOM, 0, 0, 0, 0,
                      SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS))
      fail("SetWindowPos");
  }

  void restore(Hwnd h) override { ShowWindow(to_hwnd(h), SW_RESTORE); }

  void move_to(Hwnd h, Point p) override {
    // Null insert-after together with SWP_NOZORDER keeps the stacking order; SWP_NOSIZE keeps the
    // size.
    if (!SetWindowPos(to_hwnd(h), nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW))
      fail("SetWindowPos");
  }

  Rect rect(Hwnd h) override {
    RECT r{};
    if (!GetWindowRect(to_hwnd(h), &r)) fail("GetWindowRect");
    return {r.left, r.top, r.right, r.bottom};
  }

  VirtualScreen virtual_screen() override {
    return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
            GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  }

  Hwnd foreground() override { return from_hwnd(GetForegroundWindow()); }

  void bring_to_front(Hwnd h) override {
    HWND w = to_hwnd(h);
    // All three results are ignored because Windows may refuse the foreground change; callers
    // check foreground() or the window under the point before sending input.
    BringWindowToTop(w);
    SetForegroundWindow(w);
    SetFocus(w);
  }

  std::uint32_t current_thread_id() override { return GetCurrentThreadId(); }

  bool attach_input(std::uint32_t from_tid, std::uint32_t to_tid, bool attach) override {
    return AttachThreadInput(from_tid, to_tid, attach ? TRUE : FALSE) != FALSE;
  }

  void send_keys(const std::vector<KeyInput>& keys) override {
    std::vector<INPUT> inputs;
    for (const KeyInput& k : keys) {
      INPUT in{};
      in.type = INPUT_KEYBOARD;
      in.ki.wVk = static_cast<WORD>(k.vk);
      in.ki.dwFlags = k.up ? KEYEVENTF_KEYUP : 0;
      inputs.push_back(in);
    }
    // SendInput returns how many events it inserted; anything short of all of them becomes an
    // error.
    if (SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) != inputs.size()) fail("SendInput");
  }

  void send_mouse(const MouseInput& m) override {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = m.abs_x;
    in.mi.dy = m.abs_y;
    // The move flag is set on every event, so a press also lands at the given point. ABSOLUTE with
    // VIRTUALDESK maps 0..65535 over all monitors, the scale click_start computes.
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    if (m.action == MouseAction::LeftDown) in.mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
    if (m.action == MouseAction::LeftUp) in.mi.dwFlags |= MOUSEEVENTF_LEFTUP;
    if (SendInput(1, &in, sizeof(INPUT)) != 1) fail("SendInput");
  }

  Point cursor() override {
    POINT p{};
    if (!GetCursorPos(&p)) fail("GetCursorPos");
    return {p.x, p.y};
  }

  void set_cursor(Point p) override {
    if (!SetCursorPos(p.x, p.y)) fail("SetCursorPos");
  }

  // The high bit of GetAsyncKeyState is set while the button is down at the moment of the call.
  bool left_button_down() override { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; }
};

}  // namespace

WindowSystem* system_window_system() {
  // A function-local static: one instance, built on first use with thread-safe initialisation, is
  // shared by every caller.
  static Win32WindowSystem ws;
  return &ws;
}

}  // namespace wrenly::winauto
