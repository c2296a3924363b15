/*
 * Starts children with CreateProcessW, letting them inherit only two NUL handles, and caches the
 * exit code read from the waitable process handle. Processes are listed from a Toolhelp snapshot,
 * with creation times as start times. taskkill ends a tree, and TerminateProcess follows as the
 * fallback, guarded by the same creation-time check.
 */
#include "platform/child_process.h"

#include "platform/process.h"
#include "platform/win_text.h"

#include <windows.h>
#include <tlhelp32.h>

#include <map>
#include <mutex>

namespace wrenly::platform {

using win::quote_arg;
using win::widen;

namespace {

class WindowsChild : public ChildProcess {
 public:
  WindowsChild(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}
  // The process handle is owned by this object and closed with it.
  ~WindowsChild() override { CloseHandle(process_); }
  int64_t pid() const override { return pid_; }
  std::optional<int> poll() override {
    std::lock_guard<std::mutex> l(mu_);
    if (status_) return status_;
    // A zero timeout only tests whether the process has ended; a failed exit-code query caches -1.
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    status_ = GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
    return status_;
  }

 private:
  HANDLE process_;
  DWORD pid_;
  std::mutex mu_;
  std::optional<int> status_;
};

// Returns the creation FILETIME as one 64-bit count of 100-nanosecond units, or 0 when the process
// cannot be opened or queried; callers treat 0 as unknown.
uint64_t creation_time(DWORD pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  uint64_t t = 0;
  if (GetProcessTimes(h, &created, &exited, &kernel, &user))
    t = (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  CloseHandle(h);
  return t;
}

// Ends one captured process directly, only while it is still the process that was captured.
void terminate_if_same(const ProcessEntry& e) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(e.pid));
  if (!h) return;
  FILETIME created{}, exited{}, kernel{}, user{};
  bool same = true;
  // With no recorded start time, or when the times cannot be read, same stays true and the process
  // is terminated.
  if (e.start_time != 0 && GetProcessTimes(h, &created, &exited, &kernel, &user))
    same = ((static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime) == e.start_time;
  if (same) TerminateProcess(h, 1);
  CloseHandle(h);
}

HANDLE open_null(DWORD access) {
  // bInheritHandle TRUE lets the child receive these handles as its standard streams.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

std::unique_ptr<ChildProcess> start_child(const std::vector<std::string>& argv, const std::string& cwd,
                                          std::string* error) {
  if (argv.empty() || argv[0].empty()) {
    if (error) *error = "empty command";
    return nullptr;
  }
  std::wstring cmd;
  // Each argument is quoted by quote_arg and joined with single spaces into one command line.
  for (size_t i = 0; i < argv.size(); ++i) cmd += (i ? L" " : L"") + quote_arg(widen(argv[i]));
  HANDLE in = open_null(GENERIC_READ), out = open_null(GENERIC_WRITE);
  // Only these two handles may be inherited, whatever else this program holds open.
  HANDLE handles[2] = {in, out};
  SIZE_T size = 0;
  // This first call only reports the buffer size needed for one attribute.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> buf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf.data());
  // Any failure here leaves ready false, so CreateProcessW is never called.
  bool ready = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
               InitializeProcThreadAttributeList(attrs, 1, 0, &size) &&
               UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                                         nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_SHOWMINNOACTIVE;  // minimised, never taking the focus
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = out;
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  std::wstring app = widen(argv[0]);
  std::wstring dir = widen(cwd);
  // cmd.data() is passed as a writable buffer because CreateProcessW may change the command line;
  // CREATE_NO_WINDOW keeps a console program without a console window.
  BOOL ok = ready && CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                    EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP,
                                    nullptr, cwd.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  // Read at once so that the cleanup calls below cannot replace the error code.
  DWORD err = GetLastError();
  if (ready) DeleteProcThreadAttributeList(attrs);
  // The child holds its own inherited copies, so the parent's handles are closed whatever the
  // outcome.
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (!ok) {
    if (error) *error = "cannot start " + argv[0] + " (error " + std::to_string(err) + ")";
    return nullptr;
  }
  // Only the process handle is kept.
  CloseHandle(pi.hThread);
  return std::make_unique<WindowsChild>(pi.hProcess, pi.dwProcessId);
}

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe)) {
    ProcessEntry e;
    e.pid = pe.th32ProcessID;
    e.parent_pid = pe.th32ParentProcessID;
    e.name = win::narrow(pe.szExeFile);
    e.start_time = creation_time(pe.th32ProcessID);
    out.push_back(std::move(e));
  }
  CloseHandle(snap);
  return out;
}

bool end_processes(const std::vector<ProcessEntry>& tree, bool force, double timeout_seconds, std::string* error) {
  if (tree.empty() || tree.front().pid <= 0) return true;
  // Only the root pid is given; /T has taskkill end its descendants as well.
  std::vector<std::string> argv = {"taskkill", "/PID", std::to_string(tree.front().pid), "/T"};
  if (force) argv.push_back("/F");
  RunResult r = run_process(argv, timeout_seconds);
  // taskkill's exit code is not looked at: any run that started and finished in time counts as
  // ran.
  bool ran = r.started && !r.timed_out;
  if (!ran && error) *error = r.error.empty() ? "taskkill did not finish" : r.error;
  // A forced end, or a polite one that could not be asked, finishes what is left directly.
  if (force || !ran)
    for (const ProcessEntry& e : tree) terminate_if_same(e);
  // False only when taskkill did not start or timed out, even if the direct termination then
  // succeeded.
  return ran;
}

void ask_to_close(const std::vector<int64_t>& pids) {
  struct Ctx {
    const std::vector<int64_t>* pids;
  } ctx{&pids};
  // The lambda captures nothing, so it converts to the callback pointer; the pid list reaches it
  // through LPARAM.
  EnumWindows(
      [](HWND hwnd, LPARAM lp) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(lp);
        if (!IsWindowVisible(hwnd)) return TRUE;
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        // A pid listed twice makes its window get WM_CLOSE twice.
        for (int64_t p : *c->pids)
          if (p == static_cast<int64_t>(pid)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
        // TRUE keeps the enumeration going over every top-level window.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ctx));
}

bool system_is_windows() { return true; }

}  // namespace wrenly::platform
