/*
 * Gives threads names, kept per thread and passed to the system, runs work under a guard that logs
 * anything thrown instead of letting it escape, and spreads indexed work over plain threads.
 * spawn_thread names the new thread first and then runs its function through run_guarded.
 */
#include "util/thread.h"

#include "util/log.h"

#include <exception>
#include <thread>
#include <algorithm>
#include <vector>
#include <mutex>
#include <atomic>

namespace wrenly::util {

namespace {
thread_local std::string t_name;
}

void set_current_thread_name(const std::string& name) {
  t_name = name;
  detail::set_native_thread_name(name);
}

// A thread with no name set, the main one included, reports "MainThread".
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

size_t hardware_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

void parallel_for(size_t n, size_t workers, const std::function<void(size_t, size_t)>& fn) {
  // Clamped to 1..n: n=3 with 8 workers starts 3 threads, and n=0 still runs worker 0, which finds
  // no item.
  workers = std::max<size_t>(1, std::min(workers, n));
  std::atomic<size_t> next{0};
  std::exception_ptr first_error;
  std::mutex error_mu;
  auto work = [&](size_t worker) {
    for (size_t i; (i = next.fetch_add(1)) < n;) {
      try {
        fn(i, worker);
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mu);
        if (!first_error) first_error = std::current_exception();
        // Pushing the counter to n stops every worker from taking new items; items already running
        // still finish.
        next = n;
      }
    }
  };
  std::vector<std::thread> helpers;
  for (size_t w = 1; w < workers; ++w) helpers.emplace_back(work, w);
  work(0);
  // Joined before rethrowing because the workers use this frame's locals by reference.
  for (auto& t : helpers) t.join();
  if (first_error) std::rethrow_exception(first_error);
}

void spawn_thread(const std::string& name, std::function<void()> fn) {
  std::thread t([name, fn = std::move(fn)]() {
    set_current_thread_name(name);
    run_guarded(name, fn);
  });
  t.detach();
}

}  // namespace wrenly::util
