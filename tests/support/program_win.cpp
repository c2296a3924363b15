// Starting the built wrenly.exe from a Windows test (also under Wine).
#include "support/program.h"

#include "platform/system.h"
#include "util/fs.h"
#include "util/win_text.h"

#include <windows.h>

#include <cstdlib>

namespace wrenly::test {

namespace {
// wrenly.exe in the build folder: the nearest folder above the test program that holds it.
std::string program_path() {
  std::string dir = util::dir_name(platform::executable_path());
  // Checks the test program's folder and up to three parents; if none holds wrenly.exe, the bare
  // name is tried relative to the current folder.
  for (int up = 0; up < 4 && !dir.empty(); ++up) {
    std::string exe = util::path_join(dir, "wrenly.exe");
    if (util::file_exists(exe)) return exe;
    dir = util::dir_name(dir);
  }
  return "wrenly.exe";
}
}  // namespace

std::vector<std::string> program_env(const std::string& config_home, const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a run of NUL-terminated strings ended by an empty one; each step skips a string
  // and its terminator.
  for (const wchar_t* e = block; e && *e; e += wcslen(e) + 1) {
    std::string kv = win::narrow(std::wstring(e));
    std::string upper = kv;
    // An upper-cased copy is compared because Windows variable names ignore case; the original
    // spelling is kept.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool drop = false;
    for (const char* name : {"APPDATA=", "WRENLY_DEV=", "BROWSER="}) drop = drop || upper.rfind(name, 0) == 0;
    if (!drop) env.push_back(kv);
  }
  if (block) FreeEnvironmentStringsW(block);
  env.push_back("APPDATA=" + config_home);
  env.push_back("BROWSER=/bin/true");
  for (auto& e : extra) env.push_back(e);
  return env;
}

pid_t start_program(const std::vector<std::string>& env, const std::string& err_file) {
  std::wstring exe = win::widen(program_path());
  std::wstring block;
  for (auto& e : env) {
    block += win::widen(e);
    block += L'\0';
  }
  // The second NUL ends the block; it is wide text, hence CREATE_UNICODE_ENVIRONMENT below.
  block += L'\0';
  // Both handles are inheritable and CreateProcessW passes TRUE for inheritance, so the child
  // receives them as its standard streams.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE err = CreateFileW(util::to_path(err_file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = nul;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets a mutable buffer.
  std::wstring cmd = win::quote_arg(exe);
  BOOL ok = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                           block.data(), nullptr, &si, &pi);
  // The child holds its own copies, so the parent's can be closed whether or not the start worked.
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!ok) return nullptr;
  CloseHandle(pi.hThread);
  // The process handle serves as pid_t; wait_program or kill_program closes it.
  return pi.hProcess;
}

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void kill_program(pid_t pid) {
  if (!pid) return;
  TerminateProcess(pid, 1);
  // Waits up to 5 s for the termination to finish before the handle is closed.
  WaitForSingleObject(pid, 5000);
  CloseHandle(pid);
}

int wait_program(pid_t pid, double timeout) {
  if (!pid) return -1;
  // Seconds become milliseconds (15 gives 15000); a timeout or a failed wait kills the process and
  // answers -2.
  if (WaitForSingleObject(pid, static_cast<DWORD>(timeout * 1000)) != WAIT_OBJECT_0) {
    kill_program(pid);
    return -2;
  }
  DWORD code = 0;
  GetExitCodeProcess(pid, &code);
  CloseHandle(pid);
  return static_cast<int>(code);
}

}  // namespace wrenly::test
