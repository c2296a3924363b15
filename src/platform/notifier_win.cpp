/*
 * Shows notifications on Windows as a balloon from a notification-area icon owned by a hidden
 * message-only window. notifier_init creates that window once and keeps it in g_owner, and
 * notifier_show creates it on demand when needed. Each show fills a NOTIFYICONDATAW with the icon,
 * the tip and the balloon text, each cut to its fixed field. It then replaces the icon of any
 * earlier call that used the same id.
 */
#include "platform/notifier.h"

#include "platform/win_text.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace wrenly::platform {

using win::widen;

namespace {
HWND g_owner = nullptr;

// Copies text into a fixed field, cut to fit with its terminating zero.
template <size_t N>
void copy_field(wchar_t (&field)[N], const std::string& text) {
  std::wstring w = widen(text);
  // Leaves room for the terminator: with N = 64, a 100-character text copies 63 characters and
  // field[63] gets the zero.
  size_t n = w.size() < N - 1 ? w.size() : N - 1;
  w.copy(field, n);
  field[n] = L'\0';
}
}  // namespace

bool notifier_init(std::string* reason) {
  if (g_owner) return true;
  // HWND_MESSAGE makes a message-only window that is never shown and only anchors the icon.
  g_owner = CreateWindowExW(0, L"STATIC", L"WrenlyNotifier", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  if (!g_owner && reason) *reason = "could not create the notification owner window";
  return g_owner != nullptr;
}

bool notifier_show(const std::string& app_name, const std::string& title, const std::string& message,
                   int timeout_seconds, std::string* error) {
  // When the window cannot be created, init's reason lands in *error.
  if (!g_owner && !notifier_init(error)) return false;
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = g_owner;
  // uID 1 together with g_owner names the icon, so every call addresses the same icon.
  nid.uID = 1;
  nid.uFlags = NIF_INFO | NIF_TIP | NIF_ICON;
  // Tries the executable's own icon resource with id 1 first.
  nid.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  if (!nid.hIcon) nid.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // the system's application icon
  copy_field(nid.szTip, app_name);
  copy_field(nid.szInfoTitle, title);
  copy_field(nid.szInfo, message);
  nid.uTimeout = static_cast<UINT>(timeout_seconds * 1000);
  nid.dwInfoFlags = NIIF_INFO;
  // Removes the icon of the previous call first, so NIM_ADD adds a fresh icon each time. Its
  // result is ignored because no icon exists on the first call.
  Shell_NotifyIconW(NIM_DELETE, &nid);
  if (!Shell_NotifyIconW(NIM_ADD, &nid)) {
    if (error) *error = "Shell_NotifyIcon failed with error " + std::to_string(GetLastError());
    return false;
  }
  return true;
}

}  // namespace wrenly::platform
