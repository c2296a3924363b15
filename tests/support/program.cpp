/*
 * Polls a file every 20 ms until it contains a given text or the timeout runs out.
 */
#include "support/program.h"

#include "util/fs.h"

#include <chrono>
#include <thread>

namespace wrenly::test {

std::string wait_for_text(const std::string& file, const std::string& text, double timeout) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  while (std::chrono::steady_clock::now() < end) {
    std::string s = util::read_file(file).value_or("");
    if (s.find(text) != std::string::npos) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // At the deadline the last content is returned whether or not it holds the text, so callers must
  // check.
  return util::read_file(file).value_or("");
}

}  // namespace wrenly::test
