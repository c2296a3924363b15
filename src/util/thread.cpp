#include "util/thread.h"

#include "util/log.h"

#include <exception>
#include <thread>

namespace wrenly::util {

namespace {
thread_local std::string t_name;
}

void set_current_thread_name(const std::string& name) {
  t_name = name;
  detail::set_native_thread_name(name);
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

}  // namespace wrenly::util
