// Named background threads that never let an error escape.
#pragma once

#include <functional>
#include <string>

namespace wrenly::util {

// Starts a detached thread with this name (the OS name is cut to 15 characters; logs use the full
// name). Anything thrown by fn is caught and logged as "Uncaught exception in thread '<name>':".
void spawn_thread(const std::string& name, std::function<void()> fn);

// Runs fn on the calling thread with the same catch-and-log guard (for joinable threads).
void run_guarded(const std::string& name, const std::function<void()>& fn);

// Calls fn(i, worker) for every i below n on up to `workers` threads (the calling thread is one of
// them), items handed out one at a time in order; returns when all are done. The first exception
// thrown by fn is rethrown here after the others finished.
void parallel_for(size_t n, size_t workers, const std::function<void(size_t i, size_t worker)>& fn);
// The number of threads worth running at once here (at least 1).
size_t hardware_threads();

void set_current_thread_name(const std::string& name);
std::string current_thread_name();

// Lowers the calling thread's scheduling priority (background work); answers why it could not
// (empty when it did).
std::string lower_current_thread_priority();

namespace detail {
// The system's name of the calling thread (thread_posix.cpp, thread_win.cpp).
void set_native_thread_name(const std::string& name);
}  // namespace detail

}  // namespace wrenly::util
