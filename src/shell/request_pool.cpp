/*
 * A thread pool for HTTP requests that grows on demand up to a ceiling and shrinks back to a core
 * size. enqueue queues a job and starts a new thread only when too few threads are idle and the
 * ceiling allows it. work runs jobs, and a thread above the core size exits after idling for
 * idle_exit. shutdown refuses new jobs, lets the workers drain the queue and waits until no thread
 * is left.
 */
#include "shell/request_pool.h"

#include "util/log.h"
#include "util/thread.h"

namespace wrenly::shell {

// A ceiling below core is raised to core, so core 4 with ceiling 2 gives a ceiling of 4.
RequestPool::RequestPool(size_t core, size_t ceiling, std::chrono::milliseconds idle_exit)
    : core_(core), ceiling_(ceiling < core ? core : ceiling), idle_exit_(idle_exit) {}

RequestPool::~RequestPool() { shutdown(); }

size_t RequestPool::threads() const {
  std::lock_guard<std::mutex> l(mu_);
  return threads_;
}

void RequestPool::enqueue(std::function<void()> fn) {
  std::unique_lock<std::mutex> l(mu_);
  if (stopping_) return;
  jobs_.push_back(std::move(fn));
  // When there is an idle thread for each queued job, or the pool is full, no thread is started:
  // one waiter is woken and the job waits its turn.
  if (idle_ >= jobs_.size() || threads_ >= ceiling_) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  l.unlock();
  try {
    util::spawn_thread("WrenlyHttpRequest", [this] { work(); });
  } catch (const std::exception& e) {
    // The job stays queued for a thread that exists.
    util::log_runtime(std::string("Could not start a request thread: ") + e.what(), "warning");
    std::lock_guard<std::mutex> relock(mu_);
    --threads_;
    gone_.notify_all();
  }
}

void RequestPool::work() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    while (jobs_.empty() && !stopping_) {
      ++idle_;
      bool woke = wake_.wait_for(l, idle_exit_, [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woke && threads_ > core_) {
        --threads_;
        gone_.notify_all();
        return;
      }
    }
    if (jobs_.empty() && stopping_) break;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    l.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      util::log_runtime(std::string("Request thread failed: ") + e.what(), "error");
    } catch (...) {
      util::log_runtime("Request thread failed: unknown error", "error");
    }
    l.lock();
  }
  --threads_;
  gone_.notify_all();
}

void RequestPool::shutdown() {
  std::unique_lock<std::mutex> l(mu_);
  stopping_ = true;
  wake_.notify_all();
  gone_.wait(l, [this] { return threads_ == 0; });
}

}  // namespace wrenly::shell
