// Starting the real program (the built executable) from a test.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace wrenly::test {

// The current environment without display, config-home, dev-mode and browser variables, plus
// XDG_CONFIG_HOME=config_home, BROWSER=/bin/true and the extra entries.
std::vector<std::string> program_env(const std::string& config_home, const std::vector<std::string>& extra = {});
// Starts the built wrenly with env; standard error goes to err_file.
pid_t start_program(const std::vector<std::string>& env, const std::string& err_file);
// Waits for the exit; the status, -1 for a signal, -2 after killing it at the deadline.
int wait_program(pid_t pid, double timeout_seconds);
// Waits until file holds text; answers the file's content.
std::string wait_for_text(const std::string& file, const std::string& text, double timeout_seconds);

}  // namespace wrenly::test
