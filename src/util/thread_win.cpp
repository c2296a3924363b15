/*
 * Windows implementations: names the calling thread through SetThreadDescription when kernel32
 * exports it, and lowers its priority to below normal, returning a message with the GetLastError
 * code on failure.
 */
#include "util/thread.h"

#include "util/win_text.h"

#include <windows.h>

namespace wrenly::util {

namespace {
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// SetThreadDescription exists from Windows 10 1607 on; older systems simply keep unnamed threads.
SetDescription set_description() {
  // Looked up once, since the static's initializer runs a single time even with concurrent
  // callers; a null result makes naming a no-op.
  static SetDescription fn = [] {
    HMODULE k = GetModuleHandleW(L"kernel32.dll");
    return k ? reinterpret_cast<SetDescription>(reinterpret_cast<void*>(GetProcAddress(k, "SetThreadDescription")))
             : nullptr;
  }();
  return fn;
}
}  // namespace

void detail::set_native_thread_name(const std::string& name) {
  if (auto fn = set_description()) fn(GetCurrentThread(), win::widen(name).c_str());
}

std::string lower_current_thread_priority() {
  if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL)) return "";
  return "SetThreadPriority failed with error " + std::to_string(GetLastError());
}

}  // namespace wrenly::util
