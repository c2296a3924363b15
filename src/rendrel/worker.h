// The one background thread, "RendrelWorker", that drains the render queue one job at a time.
#pragma once

#include "util/json.h"

#include <condition_variable>
#include <mutex>
#include <string>

namespace wrenly::rendrel {

// An event that stays set until cleared, so a set between two waits is never missed.
class Event {
 public:
  explicit Event(bool initially_set = false) : set_(initially_set) {}
  void set();
  void clear();
  bool is_set();
  // True when set (at once if it already was), false when the time passed first.
  bool wait_for(double seconds);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_;
};

// Open while no render runs; the Crumbs build waits on it between projects.
Event& crumbs_render_gate();

// Starts the worker unless a live one runs (a worker that died is replaced).
void ensure_rendrel_worker();
void wake_rendrel_worker();
bool rendrel_worker_alive();
// Tests: the worker leaves its loop before its next job (a worker that died).
void stop_rendrel_worker_for_test();

// Adds a finished render to the beat's linked audio when it lies under an allowed audio root.
bool rendrel_link(const std::string& beat_id, const std::string& out_path);

}  // namespace wrenly::rendrel
