/*
 * Non-Windows versions of the process services: the single-instance, focus, DPI and identity calls
 * do nothing, the executable path comes from /proc/self/exe, and the system text comes from uname.
 */
#include "platform/system.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace wrenly::platform {

InstanceClaim acquire_single_instance(const std::string&, std::string*) { return InstanceClaim::Alone; }
void focus_window_titled(const std::string&) {}
void set_dpi_awareness() {}

long set_app_user_model_id(const std::string&, std::string*) { return -1; }

std::string executable_path() {
  char buf[PATH_MAX];
  // readlink adds no NUL, so its returned length bounds the string; one byte of the buffer is kept
  // spare.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

void quick_exit_process(int code) { std::_Exit(code); }

}  // namespace wrenly::platform

#include <sys/utsname.h>

namespace wrenly::platform {

std::string os_description() {
  struct utsname u;
  if (::uname(&u) != 0) return "unknown";
  return std::string(u.sysname) + " " + u.release + " " + u.version;
}

}  // namespace wrenly::platform
