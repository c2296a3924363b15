#include "util/thread.h"

#include "util/log.h"

#include <exception>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace wrenly::util {

namespace {
thread_local std::string t_name;
}

void set_current_thread_name(const std::string& name) {
  t_name = name;
#ifndef _WIN32
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
}

std::string current_thread_name() { return t_name.empty() ? std::string("MainThread") : t_name; }

void run_guarded(const std::string& name, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log_runtime("Uncaught exception in thread '" + name + "':\n" + e.what(), "error");
  } catch (...) {
    log_runtime("Uncaught exception in thread '" + name + "':\nunknown error", "error");
  }
}

void spawn_thread(const std::string& name, std::function<void()> fn) {
  std::thread t([name, fn = std::move(fn)]() {
    set_current_thread_name(name);
    run_guarded(name, fn);
  });
  t.detach();
}

void lower_current_thread_priority() {
#ifdef _WIN32
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

}  // namespace wrenly::util
