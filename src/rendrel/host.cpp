/*
 * Provides the default FlHost, which forwards each call to the matching platform function, and
 * keeps one process-wide RendrelContext. The context is an immutable shared record replaced whole
 * under a mutex: configure_rendrel copies the current record, or the defaults, overrides the set
 * members and publishes the result. A caller holding an earlier pointer keeps a consistent
 * snapshot. rendrel_context builds the defaults on first use.
 */
#include "rendrel/host.h"

#include "rendrel/driver.h"

#include <cstdlib>
#include <mutex>

namespace wrenly::rendrel {

bool FlHost::is_windows() const { return platform::system_is_windows(); }

std::optional<std::string> FlHost::env(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::vector<platform::ProcessEntry> FlHost::processes() const { return platform::list_processes(); }

std::unique_ptr<platform::ChildProcess> FlHost::start(const std::vector<std::string>& argv, const std::string& cwd,
                                                      std::string* error) {
  return platform::start_child(argv, cwd, error);
}

bool FlHost::end_processes(const std::vector<platform::ProcessEntry>& tree, bool force, double timeout_seconds,
                           std::string* error) {
  return platform::end_processes(tree, force, timeout_seconds, error);
}

void FlHost::ask_to_close(const std::vector<int64_t>& pids) { platform::ask_to_close(pids); }

namespace {

std::mutex& context_mutex() {
  // The mutex and the pointer are allocated with new and never deleted, so they stay usable during
  // static destruction.
  static std::mutex* m = new std::mutex;
  return *m;
}

std::shared_ptr<const RendrelContext>& current() {
  static auto* c = new std::shared_ptr<const RendrelContext>;
  return *c;
}

// Starts with allowed_audio_roots unset; every other member is filled in.
RendrelContext defaults() {
  RendrelContext c;
  c.host = std::make_shared<FlHost>();
  c.driver = fl_studio_driver();
  c.automation = std::make_shared<const WindowAutomation>(system_window_automation());
  c.timings = RendrelTimings{};
  c.clock = &util::system_clock();
  return c;
}

}  // namespace

void configure_rendrel(const RendrelContext& changes) {
  std::lock_guard<std::mutex> l(context_mutex());
  // Unset members of changes (null pointers, an empty optional, an empty function) keep the
  // current value, so a member cannot be cleared through this call.
  RendrelContext next = current() ? *current() : defaults();
  if (changes.host) next.host = changes.host;
  if (changes.driver) next.driver = changes.driver;
  if (changes.automation) next.automation = changes.automation;
  if (changes.timings) next.timings = changes.timings;
  if (changes.clock) next.clock = changes.clock;
  if (changes.allowed_audio_roots) next.allowed_audio_roots = changes.allowed_audio_roots;
  current() = std::make_shared<const RendrelContext>(std::move(next));
}

void reset_rendrel_context() {
  std::lock_guard<std::mutex> l(context_mutex());
  RendrelContext next = defaults();
  // Only the audio roots survive a reset; every other member returns to its default.
  if (current()) next.allowed_audio_roots = current()->allowed_audio_roots;
  current() = std::make_shared<const RendrelContext>(std::move(next));
}

std::shared_ptr<const RendrelContext> rendrel_context() {
  std::lock_guard<std::mutex> l(context_mutex());
  // Builds the defaults when nothing has been configured yet.
  if (!current()) current() = std::make_shared<const RendrelContext>(defaults());
  return current();
}

}  // namespace wrenly::rendrel
