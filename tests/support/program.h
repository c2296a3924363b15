// Starting the real program (the built executable) from a test.
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
namespace wrenly::test {
using pid_t = void*;  // the process handle
}
#else
#include <sys/types.h>
#endif

namespace wrenly::test {

// The current environment without display, config-home, dev-mode and browser variables, plus the
// user-data base (XDG_CONFIG_HOME, on Windows APPDATA) = config_home, BROWSER=/bin/true (under Wine
// the default browser is started through the host's xdg-open, which honours it) and the extra entries.
std::vector<std::string> program_env(const std::string& config_home, const std::vector<std::string>& extra = {});
// Starts the built wrenly with env; standard error goes to err_file. Invalid (-1, null) on failure.
pid_t start_program(const std::vector<std::string>& env, const std::string& err_file);
// Waits for the exit; the status, -1 for a signal, -2 after killing it at the deadline.
int wait_program(pid_t pid, double timeout_seconds);
// Ends the program at once and reaps it.
void kill_program(pid_t pid);
// True when the tests run as Windows programs under Wine (whose emulation of some calls differs).
bool running_under_wine();
// Waits until file holds text; answers the file's content.
std::string wait_for_text(const std::string& file, const std::string& text, double timeout_seconds);

}  // namespace wrenly::test
