/*
 * Holds the process-wide set of injected operations behind one mutex. configure overwrites entries
 * one at a time, reset_configuration restores the no-op defaults, and dependencies hands out a
 * copy. Callers therefore run the operations without holding the lock.
 */
#include "winauto/configure.h"

#include <mutex>
#include <utility>

namespace wrenly::winauto {
namespace {

Dependencies defaults() {
  return {
      .log_runtime = [](const std::string&, const std::string&) {},
      .pid_tree = [](std::int64_t root) { return std::set<std::int64_t>{root}; },
      .powershell_sendkeys = [](const KeyRequest&) { return false; },
      .config_defaults = [] { return Settings{}; },
  };
}

std::mutex& deps_mutex() {
  static std::mutex mu;
  return mu;
}

Dependencies& current() {
  // Built on first use. Every shown access goes through deps_mutex.
  static Dependencies deps = defaults();
  return deps;
}

}  // namespace

void configure(LogFn log_runtime, PidTreeFn pid_tree, SendKeysFn powershell_sendkeys, SettingsFn config_defaults) {
  std::lock_guard lock(deps_mutex());
  Dependencies& d = current();
  // An empty function is skipped, so a partial call keeps the other operations and no entry ever
  // becomes empty.
  if (log_runtime) d.log_runtime = std::move(log_runtime);
  if (pid_tree) d.pid_tree = std::move(pid_tree);
  if (powershell_sendkeys) d.powershell_sendkeys = std::move(powershell_sendkeys);
  if (config_defaults) d.config_defaults = std::move(config_defaults);
}

void reset_configuration() {
  std::lock_guard lock(deps_mutex());
  current() = defaults();
}

Dependencies dependencies() {
  std::lock_guard lock(deps_mutex());
  return current();
}

}  // namespace wrenly::winauto
