// Child processes, started with an argument list (never through a shell).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wrenly::platform {

struct RunResult {
  bool started = false;      // false: the program could not be started (error says why)
  bool timed_out = false;
  int exit_code = -1;
  std::string out;
  std::string err;
  std::string error;
};

// Runs argv[0] with the arguments, captures its output, waits at most timeout_seconds
// (the child is killed after that).
RunResult run_process(const std::vector<std::string>& argv, double timeout_seconds);

// Starts argv detached: no waiting, standard streams discarded, no zombie left behind.
bool spawn_detached(const std::vector<std::string>& argv, std::string* error);

// Looks a program up on PATH; empty when not found.
std::string find_program(const std::string& name);

}  // namespace wrenly::platform
