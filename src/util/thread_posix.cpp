/*
 * POSIX implementations: sets the calling thread's system name cut to 15 bytes, and lowers its
 * priority to nice value 10, returning strerror text on failure.
 */
#include "util/thread.h"

#include <cerrno>
#include <cstring>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace wrenly::util {

void detail::set_native_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string lower_current_thread_priority() {
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10) == 0) return "";
  return std::strerror(errno);
}

}  // namespace wrenly::util
