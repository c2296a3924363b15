// Windows: the shell's "open" action for files, explorer for folders and reveal, and programs
// started detached without a console window (CREATE_NO_WINDOW | DETACHED_PROCESS through
// spawn_detached) with their standard streams discarded.
#include "platform/launcher.h"

#include "platform/process.h"
#include "platform/win_text.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

namespace wrenly::platform {

namespace {

std::string system_message(DWORD code) {
  std::string text = win::system_message(code);
  return text.empty() ? "error " + std::to_string(code) : text;
}

// The shell's "open" action; the calling thread needs COM for some handlers.
bool shell_open(const std::string& path, std::string* error) {
  HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring wpath = win::widen(path);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = wpath.c_str();
  info.nShow = SW_SHOWNORMAL;
  BOOL ok = ShellExecuteExW(&info);
  DWORD code = ok ? 0 : GetLastError();
  if (SUCCEEDED(co)) CoUninitialize();
  if (!ok) {
    if (error) *error = system_message(code) + ": '" + path + "'";
    return false;
  }
  return true;
}

// explorer does not split its command line the way the C runtime does: an unquoted comma
// separates arguments, so the path is always quoted (a Windows path cannot hold '"').
bool start_explorer(const std::vector<std::string>& argv, std::string* error) {
  std::wstring cmd = L"explorer";
  for (size_t i = 1; i < argv.size(); ++i) {
    cmd += L' ';
    if (argv[i] == "/select,") cmd += L"/select,";
    else cmd += L"\"" + win::widen(argv[i]) + L"\"";
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;  // no handles: standard input and outputs discarded
  PROCESS_INFORMATION pi{};
  // The Windows folder's explorer.exe, never one that happens to sit in the working folder.
  wchar_t windir[MAX_PATH] = {};
  UINT n = GetWindowsDirectoryW(windir, MAX_PATH);
  std::wstring exe = (n > 0 && n < MAX_PATH) ? std::wstring(windir, n) + L"\\explorer.exe" : std::wstring();
  if (!CreateProcessW(exe.empty() ? nullptr : exe.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
    if (error) *error = "cannot start explorer: " + system_message(GetLastError());
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

class WindowsLauncher : public Launcher {
 public:
  bool launch(const LaunchRequest& request, std::string* error) override {
    if (request.action == LaunchAction::Open) return shell_open(request.path, error);
    if (request.action == LaunchAction::OpenFolder || request.action == LaunchAction::Reveal)
      return start_explorer(launch_argv(request), error);
    std::vector<std::string> argv = launch_argv(request);
    if (argv.empty() || argv[0].empty()) {
      if (error) *error = "No program to open " + request.path;
      return false;
    }
    return spawn_detached(argv, error);
  }
};

}  // namespace

std::vector<std::string> launch_argv(const LaunchRequest& r) {
  switch (r.action) {
    case LaunchAction::Open: return {};
    case LaunchAction::OpenFolder: return {"explorer", r.path};
    case LaunchAction::Reveal: return {"explorer", "/select,", r.path};
    case LaunchAction::OpenWith: return {r.program, r.path};
  }
  return {};
}

Launcher& system_launcher() {
  static WindowsLauncher* l = new WindowsLauncher;
  return *l;
}

}  // namespace wrenly::platform
