// The four outside operations window automation uses, injected by the program at start-up.
// Until then: logging does nothing, a pid's tree is that pid alone, key sending does nothing and
// answers false, and the settings are an empty record.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace wrenly::winauto {

// "info", "warning" or "error".
using LogFn = std::function<void(const std::string& message, const std::string& level)>;
// The root pid and all its descendants.
using PidTreeFn = std::function<std::set<std::int64_t>(std::int64_t root_pid)>;

struct KeyRequest {
  std::string keys;            // e.g. "{ENTER}"
  std::string clipboard_text;  // empty: the clipboard is left alone
  int delay_ms = 250;
  std::int64_t target_pid = 0;
  bool restore_previous = true;
  bool background_after = false;
};
using SendKeysFn = std::function<bool(const KeyRequest& request)>;

// The Rendrel settings as text values by key (only `rendrel_render_mode` is read). May throw.
using Settings = std::map<std::string, std::string>;
using SettingsFn = std::function<Settings()>;

struct Dependencies {
  LogFn log_runtime;
  PidTreeFn pid_tree;
  SendKeysFn powershell_sendkeys;
  SettingsFn config_defaults;
};

// Replaces the dependencies; an empty one keeps the current operation.
void configure(LogFn log_runtime, PidTreeFn pid_tree, SendKeysFn powershell_sendkeys, SettingsFn config_defaults);
// Back to the defaults (tests).
void reset_configuration();
// A copy of the operations in force, never empty.
Dependencies dependencies();

}  // namespace wrenly::winauto
