#include "platform/key_sender.h"

#include "platform/win_text.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace wrenly::platform {

namespace {

struct FindTarget {
  DWORD pid;
  HWND found = nullptr;
};

BOOL CALLBACK first_visible_window(HWND hwnd, LPARAM param) {
  auto* f = reinterpret_cast<FindTarget*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == f->pid && IsWindowVisible(hwnd)) {
    f->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND target_window(int64_t pid) {
  if (pid <= 0) return nullptr;
  FindTarget f{static_cast<DWORD>(pid)};
  EnumWindows(first_visible_window, reinterpret_cast<LPARAM>(&f));
  return f.found;
}

bool set_clipboard(const std::string& text) {
  std::wstring w = win::widen(text);
  if (!OpenClipboard(nullptr)) return false;
  bool ok = false;
  EmptyClipboard();
  if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (w.size() + 1) * sizeof(wchar_t))) {
    std::memcpy(GlobalLock(mem), w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(mem);
    ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
    if (!ok) GlobalFree(mem);
  }
  CloseClipboard();
  return ok;
}

void key_event(std::vector<INPUT>& in, WORD vk, WORD scan, DWORD flags) {
  INPUT i{};
  i.type = INPUT_KEYBOARD;
  i.ki.wVk = vk;
  i.ki.wScan = scan;
  i.ki.dwFlags = flags;
  in.push_back(i);
}

// Down and up events of one stroke, with its modifiers around it.
void stroke_events(std::vector<INPUT>& in, const KeyStroke& k) {
  const WORD mods[] = {static_cast<WORD>(k.shift ? VK_SHIFT : 0), static_cast<WORD>(k.ctrl ? VK_CONTROL : 0),
                       static_cast<WORD>(k.alt ? VK_MENU : 0)};
  for (WORD m : mods)
    if (m) key_event(in, m, 0, 0);
  if (k.vk) {
    key_event(in, k.vk, 0, 0);
    key_event(in, k.vk, 0, KEYEVENTF_KEYUP);
  } else {
    std::wstring units;
    if (k.ch >= 0x10000) {
      units.push_back(static_cast<wchar_t>(0xD800 + ((k.ch - 0x10000) >> 10)));
      units.push_back(static_cast<wchar_t>(0xDC00 + ((k.ch - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<wchar_t>(k.ch));
    }
    for (wchar_t u : units) {
      key_event(in, 0, u, KEYEVENTF_UNICODE);
      key_event(in, 0, u, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP);
    }
  }
  for (int m = 2; m >= 0; --m)
    if (mods[m]) key_event(in, mods[m], 0, KEYEVENTF_KEYUP);
}

}  // namespace

bool send_keys(const KeySendRequest& r) {
  std::optional<std::vector<KeyStroke>> strokes = parse_send_keys(r.keys);
  if (!strokes) return false;
  HWND previous = GetForegroundWindow();
  HWND target = target_window(r.target_pid);
  if (target) SetForegroundWindow(target);
  Sleep(180 + static_cast<DWORD>(r.delay_ms > 0 ? r.delay_ms : 0));
  if (!r.clipboard_text.empty() && !set_clipboard(r.clipboard_text)) return false;
  if (!strokes->empty()) {
    // Keys go only to the window they are meant for.
    if (!target || GetForegroundWindow() != target) return false;
    std::vector<INPUT> events;
    for (const KeyStroke& k : *strokes) stroke_events(events, k);
    if (SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT)) != events.size()) return false;
  }
  if (r.background_after && target) {
    Sleep(180);
    SetWindowPos(target, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
  }
  if (r.restore_previous) {
    Sleep(220);
    if (previous && previous != target) SetForegroundWindow(previous);
  }
  return true;
}

}  // namespace wrenly::platform
