// A clean render state and context for each test, and a scripted host.
#pragma once

#include "rendrel/host.h"
#include "rendrel/state.h"
#include "support/test_app.h"

#include <functional>
#include <map>
#include <mutex>

namespace wrenly::test {

// Empties the queue, history and grant, and puts back the machine's own host with no poll cache.
inline void reset_render_state(const rendrel::RendrelTimings& timings = [] {
  rendrel::RendrelTimings t;
  t.status_poll_cache_ttl = 0;
  return t;
}()) {
  {
    std::lock_guard<std::mutex> l(rendrel::rendrel_lock());
    rendrel::rendrel_state() = rendrel::RendrelState{};
  }
  rendrel::reset_rendrel_context();
  rendrel::RendrelContext c;
  c.timings = timings;
  rendrel::configure_rendrel(c);
}

// A system whose kind, environment and process list a test writes; records what it was asked to end.
class ScriptedHost : public rendrel::FlHost {
 public:
  bool windows = true;
  std::map<std::string, std::string> vars;
  std::vector<platform::ProcessEntry> procs;
  std::function<void()> on_list;           // called on every listing
  std::function<void()> on_ask_to_close;   // what a polite close does
  std::function<void()> on_force;          // what a forced end does
  std::vector<int64_t> asked, forced;

  bool is_windows() const override { return windows; }
  std::optional<std::string> env(const std::string& name) const override {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::vector<platform::ProcessEntry> processes() const override {
    std::lock_guard<std::recursive_mutex> l(mu_);
    if (on_list) on_list();
    return procs;
  }
  bool end_processes(const std::vector<platform::ProcessEntry>& tree, bool force, double, std::string*) override {
    std::lock_guard<std::recursive_mutex> l(mu_);
    for (auto& e : tree) (force ? forced : asked).push_back(e.pid);
    if (force && on_force) on_force();
    return true;
  }
  void ask_to_close(const std::vector<int64_t>& pids) override {
    std::lock_guard<std::recursive_mutex> l(mu_);
    asked.insert(asked.end(), pids.begin(), pids.end());
    if (on_ask_to_close) on_ask_to_close();
  }

 private:
  mutable std::recursive_mutex mu_;
};

}  // namespace wrenly::test
