/*
 * Runs child processes on Windows. run_process starts a program with its standard output and error
 * on pipes, reads both on two threads while it waits up to the timeout, then ends a late child and
 * reports its exit code and text. spawn_detached starts a program without waiting for it or
 * reading its output. Both build one quoted command line from argv, and find_program resolves a
 * bare name through the system search path, trying .exe.
 */
#include "platform/process.h"

#include "platform/win_text.h"

#include <windows.h>

#include <chrono>
#include <thread>

namespace wrenly::platform {

using win::narrow;
using win::quote_arg;
using win::widen;

namespace {
// CreateProcessW takes a single string, so each argument is quoted and the arguments are joined
// with single spaces; an empty argv gives an empty string.
std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring cmd;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) cmd += L' ';
    cmd += quote_arg(widen(argv[i]));
  }
  return cmd;
}

// Reads until the pipe ends: ReadFile fails or gives zero bytes once every write end is closed,
// which happens when the child exits.
void drain(HANDLE h, std::string* out) {
  char buf[8192];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out->append(buf, got);
}
}  // namespace

std::string find_program(const std::string& name) {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = SearchPathW(nullptr, widen(name).c_str(), L".exe", static_cast<DWORD>(std::size(buf)), buf, nullptr);
  return n ? narrow(std::wstring(buf, n)) : std::string();
}

RunResult run_process(const std::vector<std::string>& argv, double timeout_seconds) {
  RunResult r;
  if (argv.empty()) {
    r.error = "empty command";
    return r;
  }
  // The pipes are inheritable so the child receives the write ends; the read ends are then made
  // non-inheritable so the child holds none of them.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  CreatePipe(&out_read, &out_write, &sa, 0);
  CreatePipe(&err_read, &err_write, &sa, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = out_write;
  si.hStdError = err_write;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = command_line(argv);
  BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  // The parent closes its copies of the write ends right after the start; without this the drain
  // threads would never see the end of the pipe.
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (!ok) {
    r.error = "cannot start " + argv[0] + " (error " + std::to_string(GetLastError()) + ")";
    CloseHandle(out_read);
    CloseHandle(err_read);
    return r;
  }
  r.started = true;
  // Both pipes drain at the same time, so a child that fills one pipe's buffer cannot stall while
  // the other pipe is being read.
  std::thread t1(drain, out_read, &r.out);
  std::thread t2(drain, err_read, &r.err);
  DWORD wait = WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeout_seconds * 1000));
  if (wait == WAIT_TIMEOUT) {
    r.timed_out = true;
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  r.exit_code = static_cast<int>(code);
  t1.join();
  t2.join();
  CloseHandle(out_read);
  CloseHandle(err_read);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return r;
}

bool spawn_detached(const std::vector<std::string>& argv, std::string* error) {
  if (argv.empty()) {
    if (error) *error = "empty command";
    return false;
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = command_line(argv);
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr,
                      nullptr, &si, &pi)) {
    if (error) *error = "cannot start " + argv[0] + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

}  // namespace wrenly::platform
