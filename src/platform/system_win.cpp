/*
 * Windows versions of the process services. A named mutex, kept in a file-level handle, tells
 * whether another instance is running. Window focus finds a window by its title, DPI awareness
 * falls back to the system-wide call, and the version text comes from ntdll's RtlGetVersion.
 */
#include "platform/system.h"

#include "platform/win_text.h"

#include <windows.h>
#include <shellscalingapi.h>
#include <shobjidl.h>

#include <cstdlib>
#include <string>

namespace wrenly::platform {

using win::narrow;
using win::widen;

namespace {
HANDLE g_instance_mutex = nullptr;  // held for the life of the process, never released
}  // namespace

InstanceClaim acquire_single_instance(const std::string& name, std::string* error) {
  // GetLastError is read right after CreateMutexW: ERROR_ALREADY_EXISTS together with a valid
  // handle means another process created the mutex first. The handle is stored even then, so it
  // stays open.
  HANDLE h = CreateMutexW(nullptr, TRUE, widen(name).c_str());
  DWORD last = GetLastError();
  g_instance_mutex = h;
  if (!h) {
    if (error) *error = "CreateMutexW failed with error " + std::to_string(last);
    return InstanceClaim::CheckFailed;
  }
  return last == ERROR_ALREADY_EXISTS ? InstanceClaim::AlreadyRunning : InstanceClaim::Alone;
}

void focus_window_titled(const std::string& title) {
  HWND w = FindWindowW(nullptr, widen(title).c_str());
  if (w) {
    ShowWindow(w, SW_RESTORE);
    SetForegroundWindow(w);
  }
}

void set_dpi_awareness() {
  // Per-monitor awareness is tried first; if that call fails, the older system-wide awareness is
  // set.
  if (FAILED(SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE))) SetProcessDPIAware();
}

long set_app_user_model_id(const std::string& id, std::string*) {
  return static_cast<long>(SetCurrentProcessExplicitAppUserModelID(widen(id).c_str()));
}

std::string executable_path() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // GetModuleFileNameW returns the number of characters written, so the resize trims the unused
  // part of the buffer.
  buf.resize(n);
  return narrow(buf);
}

void quick_exit_process(int code) { ExitProcess(static_cast<UINT>(code)); }

}  // namespace wrenly::platform

namespace wrenly::platform {

std::string os_description() {
  // GetVersionEx answers what the manifest declares; RtlGetVersion the system's own numbers.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                  : nullptr;
  // If RtlGetVersion cannot be found or its call fails, the text is just "Windows".
  if (!fn || fn(&info) != 0) return "Windows";
  return "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + " (build " +
         std::to_string(info.dwBuildNumber) + ")";
}

}  // namespace wrenly::platform
