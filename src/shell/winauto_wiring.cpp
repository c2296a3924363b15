/*
 * Hands window automation four callbacks: the runtime log writer, the render process tree, a key
 * sender and a settings reader. The key sender forwards each KeyRequest field to the render
 * driver's PowerShell sendkeys call, and the settings reader builds a fresh Settings with the
 * render mode on every call.
 */
#include "shell/winauto_wiring.h"

#include "rendrel/driver.h"
#include "rendrel/fl_control.h"
#include "settings/settings.h"
#include "util/log.h"
#include "winauto/configure.h"

namespace wrenly::shell {

void configure_window_automation() {
  winauto::configure([](const std::string& message, const std::string& level) { util::log_runtime(message, level); },
                     rendrel::rendrel_pid_tree,
                     [](const winauto::KeyRequest& k) {
                       // Fields pass through in order; the driver's return value goes straight
                       // back to automation.
                       return rendrel::rendrel_powershell_sendkeys(k.keys, k.clipboard_text, k.delay_ms, k.target_pid,
                                                                   k.restore_previous, k.background_after);
                     },
                     [] {
                       // The only setting automation reads.
                       return winauto::Settings{{"rendrel_render_mode", settings::rendrel_config_defaults().rendrel_render_mode}};
                     });
}

}  // namespace wrenly::shell
