#include "platform/notifier.h"

#include "platform/win_text.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace wrenly::platform {

using win::widen;

namespace {
HWND g_owner = nullptr;
}  // namespace

bool notifier_init(std::string* reason) {
  if (g_owner) return true;
  g_owner = CreateWindowExW(0, L"STATIC", L"WrenlyNotifier", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  if (!g_owner && reason) *reason = "could not create the notification owner window";
  return g_owner != nullptr;
}

bool notifier_show(const std::string& app_name, const std::string& title, const std::string& message,
                   int timeout_seconds, std::string* error) {
  if (!g_owner && !notifier_init(error)) return false;
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = g_owner;
  nid.uID = 1;
  nid.uFlags = NIF_INFO | NIF_TIP | NIF_ICON;
  nid.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wcsncpy_s(nid.szTip, widen(app_name).c_str(), _TRUNCATE);
  wcsncpy_s(nid.szInfoTitle, widen(title).c_str(), _TRUNCATE);
  wcsncpy_s(nid.szInfo, widen(message).c_str(), _TRUNCATE);
  nid.uTimeout = static_cast<UINT>(timeout_seconds * 1000);
  nid.dwInfoFlags = NIIF_INFO;
  Shell_NotifyIconW(NIM_DELETE, &nid);
  if (!Shell_NotifyIconW(NIM_ADD, &nid)) {
    if (error) *error = "Shell_NotifyIcon failed with error " + std::to_string(GetLastError());
    return false;
  }
  return true;
}

}  // namespace wrenly::platform
