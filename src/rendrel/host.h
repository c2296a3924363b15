// What the render code needs from the outside world, gathered in one replaceable record: the system
// it runs on (a capability, not a compile-time switch), its processes, the clock, the time limits,
// the render driver and the audio roots a render may be linked from.
#pragma once

#include "platform/child_process.h"
#include "rendrel/supervisor.h"
#include "util/clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wrenly::rendrel {

class RenderDriver;

// Every waiting time and time limit of the queue and of FL Studio control, in seconds.
struct RendrelTimings {
  double worker_idle_wait = 5.0;         // longest sleep of the worker on an empty queue
  double status_poll_cache_ttl = 4.0;    // how long a status poll reuses the FL Studio lookup and listing
  double close_grace = 6.0;              // closing FL Studio: how long to wait after asking politely
  double close_min_grace = 1.0;          // the shortest grace a caller may ask for
  double close_poll = 0.35;              // checks during the grace
  double close_force_wait = 5.0;         // after forcing: how long to wait for the processes to go
  double close_force_poll = 0.25;        // checks during that wait
  double taskkill_timeout = 10.0;        // ending the owned process tree
  double taskkill_close_timeout = 8.0;   // ending one producer's FL Studio after the grace
  double wait_fl_closed_poll = 5.0;      // a job waiting for the producer to close FL Studio
  double owned_end_grace = 5.0;          // ending the owned tree: polite, then forced after this
  double render_poll = 0.5;              // checks of a running render (exit, cancel, time limit)
  double blocked_poll = 0.4;             // checks of a running render while a dialog blocks it
  double dialog_limit = 75.0;            // longest a blocked dialog may stay up
  double exit_grace = 1.2;               // Windows: after FL Studio has gone, before automation stops
  double monitor_search = 1.0;           // each pass's look for the render file while FL Studio runs
  double output_search = 75.0;           // the look for the render file after FL Studio has exited
  double output_search_poll = 0.75;      // between two looks
  double unlock_wait = 45.0;             // how long a render may take to settle and be let go
  double unlock_poll = 0.35;             // between two readings of its size and time
  double min_wait = 1.0;                 // the shortest look or settle wait a caller may ask for
};

// The system as the render code sees it. The default answers for the machine it runs on.
class FlHost {
 public:
  virtual ~FlHost() = default;
  virtual bool is_windows() const;
  virtual std::optional<std::string> env(const std::string& name) const;
  virtual std::vector<platform::ProcessEntry> processes() const;
  virtual std::unique_ptr<platform::ChildProcess> start(const std::vector<std::string>& argv, const std::string& cwd,
                                                        std::string* error);
  virtual bool end_processes(const std::vector<platform::ProcessEntry>& tree, bool force, double timeout_seconds,
                             std::string* error);
  virtual void ask_to_close(const std::vector<int64_t>& pids);
};

struct RendrelContext {
  std::shared_ptr<FlHost> host;
  std::shared_ptr<RenderDriver> driver;
  // The window automation of each render; unset: none (the ticks do nothing).
  std::shared_ptr<const WindowAutomation> automation;
  std::optional<RendrelTimings> timings;
  util::Clock* clock = nullptr;
  // The folders a finished render may be linked from; unset: nothing is linked.
  std::function<std::vector<std::string>()> allowed_audio_roots;
};

// Replaces the members that are set; the others keep their current value.
void configure_rendrel(const RendrelContext& changes);
// Back to the machine's own host, the FL Studio driver, no window automation, the default timings and the system clock
// (the audio roots stay).
void reset_rendrel_context();
// The current context, every member set except possibly allowed_audio_roots.
std::shared_ptr<const RendrelContext> rendrel_context();

}  // namespace wrenly::rendrel
