// The threads that serve connections. A connection holds its thread while the server waits for its
// next request (keep-alive) and while a slow client trickles its headers in, so a fixed handful of
// threads lets a few stalled connections starve the page. This pool keeps a small core of threads
// and adds more while every thread is busy, up to a ceiling; threads beyond the core leave again
// after a while without work.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace wrenly::shell {

class RequestPool : public httplib::TaskQueue {
 public:
  RequestPool(size_t core, size_t ceiling, std::chrono::milliseconds idle_exit);
  ~RequestPool() override;

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

  size_t threads() const;

 private:
  void work();

  const size_t core_;
  const size_t ceiling_;
  const std::chrono::milliseconds idle_exit_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace wrenly::shell
